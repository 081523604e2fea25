// The trace event JSON of a profile report, read back as JSON.
#include <tarn_package/render.hpp>
#include <tarn_package/report_views.hpp>

#include <algorithm>
#include <limits>
#include <map>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "views/report_fixtures.hpp"

namespace tarn_package {
namespace {

using nlohmann::json;
using testing::report_cases;
using testing::tile_profile;

// Renders the report and parses the text. json::parse throws on invalid output, which fails the
// test.
json trace_of(const ProfileReport& report) {
    const std::string text = render_chrome_trace(report);
    return json::parse(text);
}

/// The events of `trace` whose "ph" is `phase`, and, for complete events, whose "cat" is or is
/// not the exchange activity category.
std::vector<json> events(const json& trace, std::string_view phase, bool activities = false) {
    std::vector<json> found;
    for (const json& event : trace.at("traceEvents")) {
        // Events without a "cat" count as non-activities. The activity filter applies only to "X"
        // events, so for other phases the flag is ignored.
        const bool activity = event.value("cat", "") == "exchange_activity";
        if (event.at("ph") == phase && (phase != "X" || activity == activities)) {
            found.push_back(event);
        }
    }
    return found;
}

// Converts cycles to microseconds at clock_hz, or keeps them as cycles when the clock is unknown
// (0); for example, 300 cycles at 2 GHz give 300 × 1e6 / 2e9 = 0.15.
double micros_or_cycles(std::uint64_t cycles, std::uint64_t clock_hz) {
    return clock_hz == 0 ? static_cast<double>(cycles)
                         : static_cast<double>(cycles) * 1e6 / static_cast<double>(clock_hz);
}

TEST(ChromeTrace, HasOneThreadPerTileAndOneContiguousEventPerSample) {
    // Each case carries cycles, the expected length of every sample per tile, which the durations
    // are checked against.
    for (const auto& [name, report, cycles] : report_cases()) {
        SCOPED_TRACE(name);
        const json trace = trace_of(report);
        const bool timed = report.clock_hz != 0;
        EXPECT_EQ(trace.at("otherData").at("time_unit"), timed ? "microseconds" : "cycles");
        EXPECT_EQ(trace.at("otherData").at("clock_hz"), report.clock_hz);
        EXPECT_EQ(trace.at("otherData").at("origin_ts"), 1);
        EXPECT_TRUE(trace.at("displayTimeUnit") == "ns" || trace.at("displayTimeUnit") == "ms");
        const auto metadata = events(trace, "M");
        ASSERT_FALSE(metadata.empty());
        EXPECT_EQ(metadata.front().at("name"), "process_name");

        std::vector<json> thread_names;
        std::ranges::copy_if(metadata, std::back_inserter(thread_names),
                             [](const json& event) { return event.at("name") == "thread_name"; });
        ASSERT_EQ(thread_names.size(), report.tiles.size());
        // origin is the earliest first-sample start over all tiles. It stays at UINT64_MAX when no
        // tile has samples, and is then never read.
        std::uint64_t origin = UINT64_MAX;
        for (const TileProfile& tile : report.tiles) {
            if (!tile.samples.empty()) {
                origin = std::min<std::uint64_t>(origin, tile.samples.front().start_cycle);
            }
        }
        // Steps are grouped by thread id, the physical tile number, keeping their order in the
        // trace.
        std::map<std::uint32_t, std::vector<json>> steps_by_tid;
        for (const json& event : events(trace, "X")) {
            steps_by_tid[event.at("tid").get<std::uint32_t>()].push_back(event);
        }
        for (std::size_t t = 0; t < report.tiles.size(); ++t) {
            const TileProfile& tile = report.tiles[t];
            SCOPED_TRACE("tile " + std::to_string(tile.physical_tile));
            // Thread names come in tile order, one per tile, even for a tile with no samples.
            EXPECT_EQ(thread_names[t].at("tid"), tile.physical_tile);
            EXPECT_EQ(thread_names[t].at("args").at("name"), "tile " + std::to_string(tile.physical_tile));
            const auto& steps = steps_by_tid[tile.physical_tile];
            ASSERT_EQ(steps.size(), tile.samples.size());
            // The earliest reading lies at ts 1: viewers leave events at ts 0 out of the trace.
            double expected_ts =
                tile.samples.empty()
                    ? 0
                    : 1 + micros_or_cycles(tile.samples.front().start_cycle - origin, report.clock_hz);
            for (std::size_t s = 0; s < steps.size(); ++s) {
                const ProfileStep& step = tile.samples[s].step;
                EXPECT_EQ(steps[s].at("name"), step.operation);
                EXPECT_EQ(steps[s].at("cat"), to_string(step.kind));
                EXPECT_EQ(steps[s].at("pid"), 1);
                // Steps follow each other without gap or overlap, across counter wraps too.
                EXPECT_DOUBLE_EQ(steps[s].at("ts").get<double>(), expected_ts) << "step " << s;
                EXPECT_DOUBLE_EQ(steps[s].at("dur").get<double>(),
                                 micros_or_cycles(cycles[t][s], report.clock_hz))
                    << "step " << s;
                // Each duration is added onto the running ts, so a gap or overlap anywhere shifts
                // every later step and fails the test.
                expected_ts += steps[s].at("dur").get<double>();
            }
        }
        if (!events(trace, "X").empty()) {
            EXPECT_DOUBLE_EQ(std::ranges::min(events(trace, "X"), {},
                                              [](const json& event) { return event.at("ts").get<double>(); })
                                 .at("ts")
                                 .get<double>(),
                             1);
        }
        // The number of step events must equal the number of expected cycle entries across tiles,
        // so no extra steps appear.
        EXPECT_EQ(events(trace, "X").size(),
                  std::accumulate(cycles.begin(), cycles.end(), std::size_t{0},
                                  [](std::size_t n, const auto& tile) { return n + tile.size(); }));
    }
}

// Durations are written once per length and then copied; lengths that repeat, and lengths that
// share a slot of that store (5, 69 and 133 cycles), must each keep their own time.
TEST(ChromeTrace, RepeatedLengthsKeepTheirOwnDurations) {
    const std::uint32_t lengths[] = {5, 69, 5, 133, 69, 5, 1};
    TileProfile tile{.physical_tile = 0, .samples = {}};
    // Samples start at 1000 and each begins where the previous one ended, so only the lengths
    // differ.
    std::uint32_t start = 1000;
    for (const std::uint32_t length : lengths) {
        ProfileStep step;
        step.local_index = static_cast<std::uint32_t>(tile.samples.size());
        tile.samples.push_back(CycleSample{.step = step, .start_cycle = start, .end_cycle = start + length});
        start += length;
    }
    for (const std::uint64_t clock_hz : {std::uint64_t{0}, std::uint64_t{1500000000}}) {
        SCOPED_TRACE(clock_hz);
        const std::vector<json> steps =
            events(trace_of(ProfileReport{.clock_hz = clock_hz, .tiles = {tile}}), "X");
        ASSERT_EQ(steps.size(), std::size(lengths));
        for (std::size_t i = 0; i < steps.size(); ++i) {
            const json expected =
                clock_hz == 0 ? json(lengths[i]) : json(micros_or_cycles(lengths[i], clock_hz));
            // Comparing dump text pins the written form. At clock 0 a duration must be the integer
            // length. At 1.5 GHz it must be the exact double the conversion gives, e.g. 5 × 1e6 /
            // 1.5e9 ≈ 0.0033.
            EXPECT_EQ(steps[i].at("dur").dump(), expected.dump()) << i;
        }
    }
}

TEST(ChromeTrace, SaysWhenTimesAreCycles) {
    ProfileReport report = testing::report_case("one tile").report;
    report.clock_hz = 0;
    const json cycles = trace_of(report);
    EXPECT_EQ(events(cycles, "M").front().at("args").at("name"),
              "profile report (clock unknown, times in cycles)");
    // Only the cycle-timed trace carries a note in otherData.
    EXPECT_TRUE(cycles.at("otherData").contains("note"));
    report.clock_hz = 2000000000;
    const json timed = trace_of(report);
    EXPECT_EQ(events(timed, "M").front().at("args").at("name"), "profile report");
    EXPECT_FALSE(timed.at("otherData").contains("note"));
    EXPECT_DOUBLE_EQ(events(timed, "X").front().at("dur").get<double>(), 0.15); // 300 cycles at 2 GHz
}

TEST(ChromeTrace, CarriesTheStepFieldsInArgs) {
    ProfileReport report{.clock_hz = 0,
                         .tiles = {tile_profile(7, 4294967290, {{ProfileStepKind::Compute, "op", 6}})}};
    ProfileStep& step = report.tiles[0].samples[0].step;
    step.phase = 4;
    step.epoch = 2;
    step.exchange_event_cycles = 13;
    step.metadata = {{"reason", "OperatorKernel"}, {"layer", "3"}, {"reason", "Fused"}, {"reason", "Tail"}};
    const json args = events(trace_of(report), "X").front().at("args");
    EXPECT_EQ(args.at("kernel"), "kernel.op");
    EXPECT_EQ(args.at("local_index"), 0);
    EXPECT_EQ(args.at("phase"), 4);
    EXPECT_EQ(args.at("epoch"), 2);
    EXPECT_EQ(args.at("exchange_event_cycles"), 13);
    // start_cycle and end_cycle keep the raw readings, while cycles is the wrapped difference.
    EXPECT_EQ(args.at("start_cycle"), 4294967290u);
    EXPECT_EQ(args.at("end_cycle"), 6);
    EXPECT_EQ(args.at("cycles"), 12);
    // A name given more than once keeps all its values, in order.
    EXPECT_EQ(args.at("metadata"),
              json::parse(R"({"reason":["OperatorKernel","Fused","Tail"],"layer":"3"})"));
}

TEST(ChromeTrace, NestsExchangeActivitiesInTheirStep) {
    using enum ProfileExchangeActivityKind;
    struct Case {
        const char* name;
        ProfileExchangeActivity activity;
        std::uint64_t expected_offset;
        std::uint64_t expected_cycles;
    };
    // The step starts at cycle 1000 (ts 11, 10 cycles after the first reading) and lasts 20
    // cycles.
    const std::vector<Case> cases{
        {"inside the step", {Receive, 3, 11}, 3, 8},    {"up to the step's end", {PartnerBusy, 0, 20}, 0, 20},
        {"end past the step", {Send, 15, 9999}, 15, 5}, {"wholly past the step", {Send, 50, 60}, 20, 0},
        {"end before start", {Receive, 10, 5}, 10, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProfileReport report{
            .clock_hz = 0,
            .tiles = {tile_profile(
                0, 990, {{ProfileStepKind::Idle, "idle", 1000}, {ProfileStepKind::Exchange, "x", 1020}})}};
        // Activity cycles count from the step's start and are clipped to its 20 cycles. For
        // example, Send 15..9999 gives offset 15 and 5 cycles; Send 50..60 gives offset 20 and 0
        // cycles.
        report.tiles[0].samples[1].step.exchange_activities = {c.activity};
        const json trace = trace_of(report);
        const auto steps = events(trace, "X");
        const auto activities = events(trace, "X", true);
        ASSERT_EQ(steps.size(), 2u);
        ASSERT_EQ(activities.size(), 1u);
        const json& activity = activities.front();
        EXPECT_EQ(activity.at("name"), to_string(c.activity.kind));
        EXPECT_EQ(activity.at("tid"), 0);
        EXPECT_EQ(activity.at("ts"), 11 + c.expected_offset);
        EXPECT_EQ(activity.at("dur"), c.expected_cycles);
        // The args keep the activity's unclipped cycles, even when the end comes before the start.
        EXPECT_EQ(activity.at("args").at("start_cycle"), c.activity.start_cycle);
        EXPECT_EQ(activity.at("args").at("end_cycle"), c.activity.end_cycle);
        const double step_end = steps[1].at("ts").get<double>() + steps[1].at("dur").get<double>();
        EXPECT_GE(activity.at("ts").get<double>(), steps[1].at("ts").get<double>());
        EXPECT_LE(activity.at("ts").get<double>() + activity.at("dur").get<double>(), step_end);
    }
}

TEST(ChromeTrace, StaysValidJsonForAnyText) {
    ProfileReport report{.clock_hz = 0, .tiles = {tile_profile(0, 0, {{ProfileStepKind::Compute, "", 1}})}};
    ProfileStep& step = report.tiles[0].samples[0].step;
    step.operation = std::string("bad \xff\xfe utf-8, \"quotes\", \\ and \x01 control", 40);
    step.kernel = std::string("nul\0inside", 10);
    step.metadata = {{"\xc3", "\x80\x80"}};
    // Invalid UTF-8, quotes, a backslash, a control character and an embedded NUL must still yield
    // parseable JSON, with the readable parts and the NUL coming through intact.
    const json trace = trace_of(report);
    const json event = events(trace, "X").front();
    EXPECT_EQ(event.at("name").get<std::string>().substr(0, 4), "bad ");
    EXPECT_NE(event.at("name").get<std::string>().find("\"quotes\", \\ and \x01 control"), std::string::npos);
    EXPECT_EQ(event.at("args").at("kernel"), std::string("nul\0inside", 10));
}

// The trace is written a value at a time; each event line must be what the JSON library's compact
// dump of that event gives, numbers and escapes included, at clocks whose times need every form
// of number and with texts that need escaping or repair.
TEST(ChromeTrace, EveryEventIsTheJsonLibrarysDumpOfIt) {
    using namespace std::string_literals;
    std::vector<ProfileReport> reports;
    for (const testing::ReportCase& c : report_cases()) {
        reports.push_back(c.report);
    }
    ProfileReport odd{.clock_hz = 0,
                      .tiles = {tile_profile(7, 4294967000, {{ProfileStepKind::Exchange, "", 90}})}};
    ProfileStep& step = odd.tiles[0].samples[0].step;
    step.operation = "bad \xff\xfe, \"quotes\", \\, \x01 and \x7f"s;
    step.kernel = "nul\0inside \xc3\xa9"s;
    step.metadata = {{"a", "1"}, {"\xc3", "\x80\x80"}, {"a", "2"}, {"b", ""}, {"a", "3"}};
    step.exchange_activities = {{ProfileExchangeActivityKind::Send, 0, 4294967295},
                                {ProfileExchangeActivityKind::Receive, 50, 10}};
    reports.push_back(odd);
    step.metadata.pop_back();
    // Dropping the last "a" and then the second one leaves the names a, the lone byte and b, so
    // the second added report has no repeated name.
    step.metadata.erase(step.metadata.begin() + 2); // distinct names: written without the library
    reports.push_back(odd);
    for (ProfileReport report : reports) {
        for (const std::uint64_t clock_hz :
             {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{3}, std::uint64_t{1500000000},
              std::numeric_limits<std::uint64_t>::max()}) {
            report.clock_hz = clock_hz;
            const std::string text = render_chrome_trace(report);
            std::istringstream lines(text);
            std::string line;
            std::getline(lines, line); // the header
            std::size_t checked = 0;
            // Events follow one per line, each but the last ending in a comma, until the closing
            // "]}" line.
            while (std::getline(lines, line) && line != "]}") {
                const std::string event = line.ends_with(',') ? line.substr(0, line.size() - 1) : line;
                SCOPED_TRACE(event);
                // ordered_json keeps key order and the replace handler substitutes invalid UTF-8,
                // so a line passes only if the renderer wrote exactly that compact form.
                EXPECT_EQ(
                    nlohmann::ordered_json::parse(event).dump(-1, ' ', false, json::error_handler_t::replace),
                    event);
                ++checked;
            }
            // checked equals the event count, so every event sat on a line of its own.
            EXPECT_EQ(checked, trace_of(report).at("traceEvents").size());
        }
    }
}

TEST(ChromeTrace, LargeReportStaysOneEventPerLine) {
    const ProfileReport report = testing::generated_report(1500, 8, 1500000000);
    const std::string text = render_chrome_trace(report);
    const json trace = json::parse(text);
    // One process name, a name and a sort index per tile, a step per sample and the activities
    // of the exchange steps (two each, a quarter of the steps).
    EXPECT_EQ(trace.at("traceEvents").size(), 1 + 1500 * 2 + 1500 * 8 + 1500 * 2 * 2);
    // Two more newlines than events: one for the header line and one for the closing line.
    EXPECT_EQ(static_cast<std::size_t>(std::ranges::count(text, '\n')), trace.at("traceEvents").size() + 2);
}

} // namespace
} // namespace tarn_package
