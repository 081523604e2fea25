// Peak memory of the views on a report of many empty samples, the shape a small hostile message
// can take: writing a view may add only a fraction of the records' own size, whatever the size
// of the text it writes. Its own executable, because it replaces the global allocator.
#include <tarn_package/json.hpp>
#include <tarn_package/report_views.hpp>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <malloc.h>
#include <new>
#include <ostream>
#include <streambuf>

#include <gtest/gtest.h>

// The replacements below pair malloc with free; the compiler cannot see that through inlining.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {
std::atomic<std::size_t> live_bytes{0};
std::atomic<std::size_t> peak_bytes{0};
} // namespace

void* operator new(std::size_t size) {
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    const std::size_t now = live_bytes += malloc_usable_size(block);
    std::size_t peak = peak_bytes.load();
    while (now > peak && !peak_bytes.compare_exchange_weak(peak, now)) {
    }
    return block;
}

void operator delete(void* block) noexcept {
    if (block != nullptr) {
        live_bytes -= malloc_usable_size(block);
        std::free(block);
    }
}

void operator delete(void* block, std::size_t) noexcept {
    operator delete(block);
}

// The standard library asks for some buffers (stable_sort's) without exceptions; they must come
// from the same counted heap as the rest, or their release would not match their allocation.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return operator new(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void operator delete(void* block, const std::nothrow_t&) noexcept {
    operator delete(block);
}

namespace tarn_package {
namespace {

/// A stream buffer that counts what is written to it and keeps nothing.
class CountingBuffer : public std::streambuf {
  public:
    std::size_t count = 0;

  protected:
    int_type overflow(int_type c) override {
        count += traits_type::eq_int_type(c, traits_type::eof()) ? 0U : 1U;
        return traits_type::not_eof(c);
    }
    std::streamsize xsputn(const char*, std::streamsize n) override {
        count += static_cast<std::size_t>(n);
        return n;
    }
};

/// `tiles` tiles of `samples` default samples each.
ProfileReport empty_samples(std::uint32_t tiles, std::size_t samples) {
    ProfileReport report{.clock_hz = 1500000000, .tiles = {}};
    for (std::uint32_t t = 0; t < tiles; ++t) {
        report.tiles.push_back(TileProfile{.physical_tile = t, .samples = std::vector<CycleSample>(samples)});
    }
    return report;
}

TEST(ViewMemory, StaysWithinAFractionOfTheRecordsForAnyOutputSize) {
    constexpr std::uint32_t tiles = 200;
    constexpr std::size_t samples_per_tile = 250;
    const std::size_t before = live_bytes.load();
    const ProfileReport report = empty_samples(tiles, samples_per_tile);
    const std::size_t records = live_bytes.load() - before;
    // The views keep a few words per sample (its place on the timeline, a rank among the
    // longest steps) beside one line or element of output; the records are far larger.
    const std::size_t bound = records / 2 + (std::size_t{1} << 20);
    const struct {
        const char* name;
        bool larger_than_records; // building such a text whole would break the bound
        std::function<void(std::ostream&)> write;
    } views[] = {
        {"table", false, [&](std::ostream& out) { write_report_table(out, report); }},
        {"json", true, [&](std::ostream& out) { ASSERT_TRUE(write_profile_report_json(out, report)); }},
        {"chrome trace", true, [&](std::ostream& out) { write_chrome_trace(out, report); }},
        {"svg", false, [&](std::ostream& out) { write_report_svg(out, report); }},
    };
    for (const auto& view : views) {
        SCOPED_TRACE(view.name);
        CountingBuffer sink;
        std::ostream out(&sink);
        const std::size_t base = live_bytes.load();
        peak_bytes.store(base);
        view.write(out);
        const std::size_t added = peak_bytes.load() - base;
        EXPECT_LE(added, bound) << "records " << records << ", output " << sink.count;
        EXPECT_EQ(live_bytes.load(), base);
        if (view.larger_than_records) {
            EXPECT_GT(sink.count, records);
        }
    }
}

} // namespace
} // namespace tarn_package
