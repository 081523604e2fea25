// Two profile reports compared: the run, each operation and each tile, as text and as JSON.
#include <tarn_package/report_views.hpp>

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "views/report_fixtures.hpp"

namespace tarn_package {
namespace {

using enum ProfileStepKind;
using testing::tile_profile;

// Tile 1 gets slower in B; operation "mm" runs on both tiles, "add" only in B.
ProfileReport report_a() {
    // Both tiles run "mm" from cycle 0 to 100, so A's span is 100 cycles and its busy time 200
    // (100 on each tile), the left side of every overall line below.
    return {
        .clock_hz = 0,
        .tiles = {tile_profile(0, 0, {{Compute, "mm", 100}}), tile_profile(1, 0, {{Compute, "mm", 100}})}};
}

// Tile 1's "mm" step now ends at 400 and an Idle "add" step follows to 410, so B's span is 410,
// its busy time 100 + 400 + 10 = 510, and "mm" totals 100 + 400 = 500 against A's 200.
ProfileReport report_b() {
    return {.clock_hz = 0,
            .tiles = {tile_profile(0, 0, {{Compute, "mm", 100}}),
                      tile_profile(1, 0, {{Compute, "mm", 400}, {Idle, "add", 410}})}};
}

// Defaulted options let tests render a diff that was computed without any.
std::string text_of(const ReportDiff& diff, const ReportDiffOptions& options = {}) {
    std::ostringstream out;
    write_report_diff_text(out, diff, options);
    return out.str();
}

TEST(ReportDiff, ShowsTheRunThenOperationsThenTiles) {
    const struct {
        const char* name;
        std::size_t top;        // 0: every row
        const char* tiles_list; // nullptr: every tile
        std::string text;
    } cases[] = {
        {"every change", 0, nullptr,
         "overall: span 100 -> 410 cycles (+310, +310.0%), busy 200 -> 510 cycles (+310, +155.0%)\n"
         "\n"
         "operations changed (2 of 2, largest change first)\n"
         "operation  occurrence  a_cycles  b_cycles  change  change_%\n"
         "mm                  1       200       500    +300   +150.0%\n"
         "add                 1         0        10     +10       new\n"
         "\n"
         "tiles changed (1 of 1, largest change first)\n"
         "tile  a_cycles  b_cycles  change  change_%\n"
         "   1       100       410    +310   +310.0%\n"},
        {"top", 1, nullptr,
         "overall: span 100 -> 410 cycles (+310, +310.0%), busy 200 -> 510 cycles (+310, +155.0%)\n"
         "\n"
         "operations changed (1 of 2, largest change first)\n"
         "operation  occurrence  a_cycles  b_cycles  change  change_%\n"
         "mm                  1       200       500    +300   +150.0%\n"
         "\n"
         "tiles changed (1 of 1, largest change first)\n"
         "tile  a_cycles  b_cycles  change  change_%\n"
         "   1       100       410    +310   +310.0%\n"},
        {"an unchanged tile compares equal", 0, "0", ""},
    };
    // One options object feeds both diff_reports and the text writer, so the diff and its
    // rendering share a single top limit and tile selection.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ReportDiffOptions options;
        if (c.top != 0) {
            options.top = c.top;
        }
        // With tile 0 alone, whose step runs 0 to 100 in both reports, the third case expects
        // empty text.
        if (c.tiles_list != nullptr) {
            options.tiles = *TileSelection::parse(c.tiles_list);
        }
        EXPECT_EQ(text_of(diff_reports(report_a(), report_b(), options), options), c.text);
    }
    // Identical reports render as nothing at all, not even the overall line.
    EXPECT_EQ(text_of(diff_reports(report_a(), report_a())), "");
}

TEST(ReportDiff, ThresholdDecidesWhatCountsAsDifferent) {
    const struct {
        std::optional<double> threshold;
        bool different;
    } cases[] = {{std::nullopt, true}, {1000.0, true}, {0.0, true}};
    // Even 1000 percent, above the largest percentage here (310 on the span and on tile 1), leaves
    // A and B different.
    for (const auto& c : cases) {
        EXPECT_EQ(diff_reports(report_a(), report_b(), {.top = {}, .tiles = {}, .threshold = c.threshold})
                      .different,
                  c.different);
    }
    // 100 -> 104 cycles on one tile: a 4% change.
    const ProfileReport slower{.clock_hz = 0, .tiles = {tile_profile(0, 0, {{Compute, "mm", 104}})}};
    const ProfileReport base{.clock_hz = 0, .tiles = {tile_profile(0, 0, {{Compute, "mm", 100}})}};
    const struct {
        std::optional<double> threshold;
        bool different;
    } small[] = {{std::nullopt, true}, {5.0, false}, {4.0, false}, {3.9, true}, {0.0, true}};
    // The 4 percent change counts only when it exceeds the threshold: 5 and 4 leave the reports
    // equal, 3.9 and 0 do not, and no threshold at all counts it.
    for (const auto& c : small) {
        // -1 labels the case that has no threshold.
        SCOPED_TRACE(c.threshold.value_or(-1));
        EXPECT_EQ(diff_reports(base, slower, {.top = {}, .tiles = {}, .threshold = c.threshold}).different,
                  c.different);
    }
    // Equal reports are never different; fields other than cycles count only without a threshold.
    EXPECT_FALSE(diff_reports(base, base, {.top = {}, .tiles = {}, .threshold = 0.0}).different);
    // Only the kernel text changes here; every start and end cycle stays the same.
    ProfileReport renamed_kernel = base;
    renamed_kernel.tiles[0].samples[0].step.kernel = "other";
    // Without a threshold a changed field makes the reports different; with a threshold, even 0,
    // only cycles are compared.
    EXPECT_TRUE(diff_reports(base, renamed_kernel).different);
    EXPECT_FALSE(diff_reports(base, renamed_kernel, {.top = {}, .tiles = {}, .threshold = 0.0}).different);
    // The cycle totals stay the same, so the text gives the overall line and then says the
    // difference lies in the steps' fields.
    EXPECT_EQ(text_of(diff_reports(base, renamed_kernel)),
              "overall: span 100 -> 100 cycles (same), busy 100 -> 100 cycles (same)\n"
              "the reports differ in their steps' fields, not in cycles\n");
}

TEST(ReportDiff, JsonGivesEachNumberAsANumber) {
    // A threshold of 200 percent is above mm's 150 percent change, yet the JSON below still lists
    // both operations and tile 1 and calls the reports different.
    const ReportDiffOptions options{.top = std::nullopt, .tiles = std::nullopt, .threshold = 200.0};
    std::ostringstream out;
    write_report_diff_json(out, diff_reports(report_a(), report_b(), options), options);
    const auto json = nlohmann::json::parse(out.str());
    EXPECT_EQ(json["equal"], false);
    EXPECT_EQ(json["different"], true);
    EXPECT_EQ(json["threshold_percent"], 200.0);
    // Each report's clock appears separately, under "a" and "b".
    EXPECT_EQ(json["clock_hz"], nlohmann::json({{"a", 0}, {"b", 0}}));
    EXPECT_EQ(json["span"], nlohmann::json({{"a", 100}, {"b", 410}, {"change", 310}, {"percent", 310.0}}));
    EXPECT_EQ(json["operations"][0], nlohmann::json({{"name", "mm"},
                                                     {"occurrence", 1},
                                                     {"a", 200},
                                                     {"b", 500},
                                                     {"change", 300},
                                                     {"percent", 150.0}}));
    // A change from nothing has no percentage.
    EXPECT_TRUE(json["operations"][1]["percent"].is_null());
    EXPECT_EQ(json["tiles"][0],
              nlohmann::json({{"tile", 1}, {"a", 100}, {"b", 410}, {"change", 310}, {"percent", 310.0}}));
    // These counts match the rows that the text view lists: two operations and one tile.
    EXPECT_EQ(json["operations_changed"], 2);
    EXPECT_EQ(json["tiles_changed"], 1);
}

TEST(ReportDiff, ChangesSaturateAtTheEndsOfTheirRange) {
    const std::uint64_t most = std::numeric_limits<std::uint64_t>::max();
    const struct {
        std::uint64_t a;
        std::uint64_t b;
        std::int64_t change;
    } cases[] = {
        {0, most, std::numeric_limits<std::int64_t>::max()},
        {most, 0, std::numeric_limits<std::int64_t>::min()},
        {5, 3, -2},
        {3, 5, 2},
    };
    for (const auto& c : cases) {
        // change() gives b minus a as a signed 64-bit count; 0 to the largest uint64 clamps to the
        // int64 maximum, the reverse clamps to its minimum, and small values subtract exactly, so
        // 5 to 3 gives -2.
        const CycleChange change{.group = "tile", .name = {}, .occurrence = 0, .tile = 0, .a = c.a, .b = c.b};
        EXPECT_EQ(change.change(), c.change);
    }
}

} // namespace
} // namespace tarn_package
