// The library's operations from several threads at once, and the event subscriber changed while
// they run. Meant to be run under ThreadSanitizer too (make tsan), which turns a data race into
// a failure.
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <latch>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "fixtures.hpp"
#include "sample_package.hpp"

namespace tarn_package {
namespace {

using Bytes = std::vector<std::uint8_t>;

/// A subscriber that counts its events in a counter it does not own.
struct CountingSubscriber {
    std::atomic<std::size_t>* count;
    void operator()(const Event&) const { count->fetch_add(1, std::memory_order_relaxed); }
};

// Two threads set the subscriber at once, one installing a counter and one removing it. Whatever
// order they land in, the subscriber left installed receives events, and the counter is handed
// back by exactly one of the later setters. The threads live across trials and meet at a
// barrier, so that the two calls overlap as often as the machine allows.
TEST(EventSubscriber, ConcurrentSettersLeaveTheLastOneReceiving) {
    constexpr int trials = 2000;
    const Application app = testing::minimal_application();
    std::atomic<std::size_t> count{0};
    EventSubscriber installer_previous;
    EventSubscriber remover_previous;
    std::barrier meet(3);
    const auto setter = [&](EventSubscriber& previous, const EventSubscriber& next) {
        for (int trial = 0; trial < trials; ++trial) {
            meet.arrive_and_wait();
            previous = set_event_subscriber(next);
            meet.arrive_and_wait();
            meet.arrive_and_wait(); // the check of this trial
        }
    };
    std::thread installer(setter, std::ref(installer_previous), EventSubscriber(CountingSubscriber{&count}));
    std::thread remover(setter, std::ref(remover_previous), EventSubscriber{});
    int lost = 0;
    int wrong_hand_back = 0;
    for (int trial = 0; trial < trials; ++trial) {
        count = 0;
        meet.arrive_and_wait();
        meet.arrive_and_wait();
        const bool emitted = app.tile_image(0).has_value();
        const EventSubscriber last = set_event_subscriber({});
        // Either the remover ran last and took the counter back, or the counter stayed
        // installed and must have received the image's event.
        lost += (emitted && last && count.load() != 1) ? 1 : 0;
        wrong_hand_back +=
            (installer_previous || static_cast<bool>(remover_previous) == static_cast<bool>(last)) ? 1 : 0;
        meet.arrive_and_wait();
    }
    installer.join();
    remover.join();
    EXPECT_EQ(lost, 0);
    EXPECT_EQ(wrong_hand_back, 0);
}

TEST(EventSubscriber, ReturnsThePreviousOneAndAnEmptyFunctionRemoves) {
    std::atomic<std::size_t> first{0};
    std::atomic<std::size_t> second{0};
    EXPECT_FALSE(set_event_subscriber(CountingSubscriber{&first}));
    const EventSubscriber previous = set_event_subscriber(CountingSubscriber{&second});
    ASSERT_TRUE(previous);
    ASSERT_NE(previous.target<CountingSubscriber>(), nullptr);
    EXPECT_EQ(previous.target<CountingSubscriber>()->count, &first);
    const Application app = testing::minimal_application();
    ASSERT_TRUE(app.tile_image(0));
    EXPECT_EQ(first.load(), 0u);
    EXPECT_EQ(second.load(), 1u);
    const EventSubscriber removed = set_event_subscriber({});
    ASSERT_NE(removed.target<CountingSubscriber>(), nullptr);
    EXPECT_EQ(removed.target<CountingSubscriber>()->count, &second);
    ASSERT_TRUE(app.tile_image(0));
    EXPECT_EQ(second.load(), 1u);
}

// A subscriber may change the subscriber from inside its own call; the event in flight finishes
// with the subscriber that received it.
TEST(EventSubscriber, SubscriberMayReplaceItself) {
    std::atomic<std::size_t> count{0};
    std::atomic<std::size_t> calls{0};
    set_event_subscriber([&](const Event&) {
        calls.fetch_add(1);
        set_event_subscriber(CountingSubscriber{&count});
    });
    const Application app = testing::minimal_application();
    ASSERT_TRUE(app.tile_image(0));
    ASSERT_TRUE(app.tile_image(0));
    set_event_subscriber({});
    EXPECT_EQ(calls.load(), 1u);
    EXPECT_EQ(count.load(), 1u);
}

/// What one worker does with the package's bytes: read, validate, build every image, decode the
/// profile and write the report back and forth. Any difference from the single-threaded results
/// counts as a failure.
struct Expected {
    Application app;
    std::vector<Bytes> images;
    ProfileReport report;
    Bytes report_bytes;
};

bool run_once(const Bytes& package, const Bytes& run_output, const Expected& expected) {
    const auto app = Application::read(package);
    if (!app || *app != expected.app || !app->validate()) {
        return false;
    }
    for (std::size_t i = 0; i < app->tiles.size(); ++i) {
        const auto image = app->tile_image(app->tiles[i].physical_tile);
        if (!image || *image != expected.images[i]) {
            return false;
        }
    }
    const auto report = app->profile_report(run_output, 1500000000);
    Bytes report_bytes;
    if (!report || *report != expected.report || !report->write(report_bytes) ||
        report_bytes != expected.report_bytes) {
        return false;
    }
    const auto report_back = ProfileReport::read(report_bytes);
    return report_back && *report_back == expected.report;
}

TEST(Concurrency, OperationsRunWhileTheSubscriberChanges) {
    const Application app = sample::profiled_sample_application();
    const Bytes run_output = sample::sample_run_output(app);
    Bytes package;
    ASSERT_TRUE(app.write(package));
    Expected expected{app, {}, {}, {}};
    for (const auto& tile : app.tiles) {
        expected.images.push_back(*app.tile_image(tile.physical_tile));
    }
    expected.report = *app.profile_report(run_output, 1500000000);
    ASSERT_EQ(expected.report.tiles.size(), 1u);
    ASSERT_TRUE(expected.report.write(expected.report_bytes));

    constexpr int workers = 4;
    constexpr int rounds = 1000;
    std::atomic<int> failures{0};
    std::atomic<int> running{workers};
    std::atomic<std::size_t> unknown_events{0};
    // Each event's message is copied and compared, so a view that outlived its call, or an event
    // delivered half-built, would show (under a sanitizer, or as an unknown message).
    const EventSubscriber recording = [&](const Event& event) {
        static const std::set<std::string, std::less<>> known = {
            "writing application package", "application package written", "reading application package",
            "application package read", "reconstructing tile image"};
        if (!known.contains(std::string(event.message))) {
            unknown_events.fetch_add(1, std::memory_order_relaxed);
        }
    };
    std::thread swapper([&] {
        for (bool on = true; running.load() > 0; on = !on) {
            set_event_subscriber(on ? recording : EventSubscriber{});
            std::this_thread::yield();
        }
        set_event_subscriber({});
    });
    std::vector<std::thread> threads;
    for (int w = 0; w < workers; ++w) {
        threads.emplace_back([&] {
            for (int round = 0; round < rounds; ++round) {
                if (!run_once(package, run_output, expected)) {
                    failures.fetch_add(1);
                }
            }
            running.fetch_sub(1);
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    swapper.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(unknown_events.load(), 0u);
}

} // namespace
} // namespace tarn_package
