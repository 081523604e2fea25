// The fixed-width text summary of a profile report.
#include <tarn_package/report_views.hpp>

#include <algorithm>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "views/report_fixtures.hpp"

namespace tarn_package {
namespace {

using Row = std::vector<std::string>;
using testing::tile_profile;

// Splits the text at each '\n' with std::getline, so a final newline adds no trailing element but
// a blank line inside the text yields an empty string, which section() treats as the end of a
// section.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// Splits on any run of whitespace, so column padding disappears and rows compare cell by cell; a
// cell that itself holds a space would come back as several words.
Row words(const std::string& line) {
    Row found;
    std::istringstream in(line);
    for (std::string word; in >> word;) {
        found.push_back(word);
    }
    return found;
}

/// The rows, split into words, of the section whose title line is `title`: its column header
/// first, up to the next empty line.
std::vector<Row> section(const std::string& text, const std::string& title) {
    const auto lines = lines_of(text);
    std::vector<Row> rows;
    // Only an exact match counts, so a title that carries counts such as "(10 of 12)" also checks
    // those counts.
    auto line = std::ranges::find(lines, title);
    if (line == lines.end()) {
        // Records a non-fatal failure and returns no rows; callers then stop on their
        // ASSERT_FALSE(empty) or size check instead of indexing an empty vector.
        ADD_FAILURE() << "no section '" << title << "' in\n" << text;
        return rows;
    }
    // Starts on the line after the title, so the first row is the column header, and stops at the
    // first empty line or at the end of the text.
    for (++line; line != lines.end() && !line->empty(); ++line) {
        rows.push_back(words(*line));
    }
    return rows;
}

// Each case gives the expected data rows of the two sections; shares in the kinds section are of
// the report total, e.g. 300 of 1000 cycles is "30.0%", and 50 of 130 rounds to "38.5%". Shares in
// a tile row are of that tile's own cycles, e.g. 200 of 600 is "33.3%" while the kinds section
// shows 200 of 606 as "33.0%". A tile with no cycles (tile 9) shows "-" for every share, and the
// fourth tile column is not the cycle sum (tile 4: 6 cycles, 301).
TEST(ReportTable, SumsCyclesAndSharesPerTileAndKind) {
    struct Case {
        const char* name;
        ProfileReport report;
        std::vector<Row> kinds; // without the header
        std::vector<Row> tiles; // without the header
    };
    using enum ProfileStepKind;
    // The timed case adds one column: 3000 cycles at 1.5 GHz are 2 microseconds, printed as
    // "2.000".
    const std::vector<Case> cases{
        {"one tile",
         testing::report_case("one tile").report,
         {{"Exchange", "1", "300", "30.0%"},
          {"Compute", "1", "600", "60.0%"},
          {"Synchronization", "0", "0", "0.0%"},
          {"Idle", "1", "100", "10.0%"},
          {"all", "3", "1000", "100.0%"}},
         {{"5", "3", "1000", "1000", "300", "30.0%", "600", "60.0%", "0", "0.0%", "100", "10.0%"}}},
        {"several tiles with an empty one",
         testing::report_case("several tiles").report,
         {{"Exchange", "1", "50", "38.5%"},
          {"Compute", "1", "50", "38.5%"},
          {"Synchronization", "1", "10", "7.7%"},
          {"Idle", "1", "20", "15.4%"},
          {"all", "4", "130", "100.0%"}},
         {{"0", "2", "60", "60", "0", "0.0%", "50", "83.3%", "10", "16.7%", "0", "0.0%"},
          {"3", "2", "70", "90", "50", "71.4%", "0", "0.0%", "0", "0.0%", "20", "28.6%"},
          {"9", "0", "0", "0", "0", "-", "0", "-", "0", "-", "0", "-"}}},
        {"wrapped counter",
         testing::report_case("wrapped counter").report,
         {{"Exchange", "1", "200", "33.0%"},
          {"Compute", "2", "205", "33.8%"},
          {"Synchronization", "1", "200", "33.0%"},
          {"Idle", "1", "1", "0.2%"},
          {"all", "5", "606", "100.0%"}},
         {{"2", "3", "600", "600", "200", "33.3%", "200", "33.3%", "200", "33.3%", "0", "0.0%"},
          {"4", "2", "6", "301", "0", "0.0%", "5", "83.3%", "0", "0.0%", "1", "16.7%"}}},
        {"microseconds at 1.5 GHz",
         testing::report_case("one tile at 1.5 GHz").report,
         {{"Exchange", "1", "3000", "66.7%", "2.000"},
          {"Compute", "1", "1500", "33.3%", "1.000"},
          {"Synchronization", "0", "0", "0.0%", "0.000"},
          {"Idle", "0", "0", "0.0%", "0.000"},
          {"all", "2", "4500", "100.0%", "3.000"}},
         {{"1", "2", "4500", "4500", "3.000", "3000", "66.7%", "1500", "33.3%", "0", "0.0%", "0", "0.0%"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = render_report_table(c.report);
        // A clock of zero means times are unknown, so neither section gets a time column.
        const bool timed = c.report.clock_hz != 0;
        auto kinds = section(text, "step kinds, cycles summed over tiles");
        // Fatal here because front() on an empty vector would be undefined.
        ASSERT_FALSE(kinds.empty());
        EXPECT_EQ(kinds.front(), timed ? Row({"kind", "steps", "cycles", "share", "tile_time_us"})
                                       : Row({"kind", "steps", "cycles", "share"}));
        EXPECT_EQ(std::vector<Row>(kinds.begin() + 1, kinds.end()), c.kinds);
        auto tiles = section(text, "per tile: cycles and share of each step kind");
        ASSERT_FALSE(tiles.empty());
        // Only the width of the tile header is checked: 12 words, or 13 with the time column.
        EXPECT_EQ(tiles.front().size(), timed ? 13u : 12u);
        EXPECT_EQ(std::vector<Row>(tiles.begin() + 1, tiles.end()), c.tiles);
    }
}

// The span of the run and the time summed over tiles are different numbers, each named.
TEST(ReportTable, HeadingKeepsSpanApartFromTileTime) {
    // In this case span and tile time agree (4500 cycles); the wrapped-counter case below shows
    // them apart.
    const auto timed = lines_of(render_report_table(testing::report_case("one tile at 1.5 GHz").report));
    EXPECT_EQ(std::vector<std::string>(timed.begin(), timed.begin() + 5),
              (std::vector<std::string>{
                  "profile report: 1 tile, 2 steps", "clock: 1500000000 Hz (1.5 GHz)",
                  "span: 4500 cycles (3.000 us), from the first start to the last end",
                  "tile time: 4500 cycles (3.000 us), summed over the tiles' steps",
                  "busy cycles per tile: min 4500 (tile 1), median 4500, max 4500 (tile 1)"}));
    // Tile 2 starts first and, one wrap later, ends last; tile 4 is busy for 6 cycles only.
    const auto untimed = lines_of(render_report_table(testing::report_case("wrapped counter").report));
    // Span 600 against tile time 606 = 600 + 6; with two tiles busy for 6 and 600 cycles the
    // median is reported as 6, the lower of the two middle values.
    EXPECT_EQ(
        std::vector<std::string>(untimed.begin(), untimed.begin() + 5),
        (std::vector<std::string>{"profile report: 2 tiles, 5 steps", "clock: unknown, times in cycles only",
                                  "span: 600 cycles, from the first start to the last end",
                                  "tile time: 606 cycles, summed over the tiles' steps",
                                  "busy cycles per tile: min 6 (tile 4), median 6, max 600 (tile 2)"}));
}

// The third value of each step is an end cycle, so lengths are differences: a0..a5 last 10, 20,
// 30, 40, 50, 70 and b0..b5 last 70, 80, 90, 100, 110, 2. The two shortest (b5 with 2, a0 with 10)
// fall out of the ten; a5 and b0 tie at 70 and a5 ranks first because tile 8 comes first in the
// report's tile list. Index is the step's position within its tile, and each kernel is the
// operation name prefixed by "kernel.".
TEST(ReportTable, ListsTheTenLongestStepsInReportOrderOnTies) {
    using enum ProfileStepKind;
    // Twelve steps on two tiles; lengths 10, 20, ..., with a tie of 70 between the tiles.
    ProfileReport report{.clock_hz = 0,
                         .tiles = {tile_profile(8, 0,
                                                {{Compute, "a0", 10},
                                                 {Idle, "a1", 30},
                                                 {Compute, "a2", 60},
                                                 {Exchange, "a3", 100},
                                                 {Compute, "a4", 150},
                                                 {Synchronization, "a5", 220}}),
                                   tile_profile(6, 0,
                                                {{Compute, "b0", 70},
                                                 {Idle, "b1", 150},
                                                 {Compute, "b2", 240},
                                                 {Compute, "b3", 340},
                                                 {Exchange, "b4", 450},
                                                 {Compute, "b5", 452}})}};
    // The title itself states how many of all steps are listed.
    const auto rows = section(render_report_table(report), "longest steps (10 of 12)");
    const std::vector<Row> expected{
        {"rank", "tile", "index", "kind", "cycles", "operation", "kernel"},
        {"1", "6", "4", "Exchange", "110", "b4", "kernel.b4"},
        {"2", "6", "3", "Compute", "100", "b3", "kernel.b3"},
        {"3", "6", "2", "Compute", "90", "b2", "kernel.b2"},
        {"4", "6", "1", "Idle", "80", "b1", "kernel.b1"},
        {"5", "8", "5", "Synchronization", "70", "a5", "kernel.a5"},
        {"6", "6", "0", "Compute", "70", "b0", "kernel.b0"},
        {"7", "8", "4", "Compute", "50", "a4", "kernel.a4"},
        {"8", "8", "3", "Exchange", "40", "a3", "kernel.a3"},
        {"9", "8", "2", "Compute", "30", "a2", "kernel.a2"},
        {"10", "8", "1", "Idle", "20", "a1", "kernel.a1"},
    };
    EXPECT_EQ(rows, expected);
}

// Repeats a two-byte character, so the byte length is twice the count while the column width
// equals the count.
std::string e_acute(std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        text += "\xc3\xa9";
    }
    return text;
}

TEST(ReportTable, KeepsNamesOnOneLineAndColumnsAligned) {
    using enum ProfileStepKind;
    ProfileReport report{
        .clock_hz = 0,
        .tiles = {tile_profile(0, 0, {{Compute, e_acute(45), 10}, {Compute, std::string(60, 'o'), 30}})}};
    // Puts a newline, a tab and a lone 0xff byte into the first sample's kernel; they must come
    // out as the escapes checked below.
    report.tiles[0].samples[0].step.kernel = "two\nlines\tand \xff";
    report.tiles[0].samples[1].step.kernel = "\xc3\xa9t\xc3\xa9"; // "été": three columns wide
    const std::string text = render_report_table(report);
    const auto lines = lines_of(text);
    const auto title = std::ranges::find(lines, "longest steps (2 of 2)");
    ASSERT_NE(title, lines.end());
    // The title must be followed by the header and both data rows.
    ASSERT_GE(lines.end() - title, 4);
    // Rows are ranked by length: the second sample (10 to 30, 20 cycles) comes first, so `first`
    // holds the 60-'o' name and the second kernel, and `second` holds the 45-character name and
    // the escaped kernel.
    const std::string& header = title[1];
    const std::string& first = title[2];
    const std::string& second = title[3];
    // Long operation names are cut to 40 columns; control characters and bad UTF-8 are escaped.
    EXPECT_NE(first.find(std::string(37, 'o') + "...  \xc3\xa9t\xc3\xa9"), std::string::npos) << first;
    EXPECT_NE(second.find("two\\nlines\\tand \\xff"), std::string::npos) << second;
    // The first row is ASCII up to its kernel, so the byte offsets of the header and the cell line
    // up.
    EXPECT_EQ(header.find("kernel"), first.find("\xc3\xa9t\xc3\xa9"));
    // Widths count characters, not bytes: the cut operation of the second line is 40 characters
    // wide but 37 bytes longer.
    EXPECT_NE(second.find(e_acute(37) + "...  two\\n"), std::string::npos) << second;
    // Each of the 37 kept characters is two bytes, so the second row's kernel sits 37 bytes
    // further right than the header's while still in the same column.
    EXPECT_EQ(header.find("kernel") + 37, second.find("two\\n"));
}

// With no tiles, the heading and clock lines are followed by a blank line and "no samples"; no
// span, tile time or section lines appear.
TEST(ReportTable, SaysWhenThereIsNothingToShow) {
    const auto lines = lines_of(render_report_table(ProfileReport{.clock_hz = 1500000000, .tiles = {}}));
    EXPECT_EQ(lines, (std::vector<std::string>{"profile report: 0 tiles, 0 steps",
                                               "clock: 1500000000 Hz (1.5 GHz)", "", "no samples"}));
}

} // namespace
} // namespace tarn_package

namespace tarn_package {
namespace {

using enum ProfileStepKind;

/// Operation "a" twice on tiles 0 and 1, "b" once on every tile; kernels follow the names.
ProfileReport repeated_operations() {
    // Step lengths: tile 0 has a 10, b 20, a 30; tile 1 has a 5, b 40, a 50; tile 2 starts at 100
    // and has b for 7 cycles, 162 cycles in all. The first "a" on a tile is occurrence 1 and the
    // second is occurrence 2.
    return ProfileReport{
        .clock_hz = 0,
        .tiles = {tile_profile(0, 0, {{Compute, "a", 10}, {Exchange, "b", 30}, {Compute, "a", 60}}),
                  tile_profile(1, 0, {{Compute, "a", 5}, {Exchange, "b", 45}, {Compute, "a", 95}}),
                  tile_profile(2, 100, {{Idle, "b", 107}})}};
}

TEST(ReportGroups, MatchOperationsByNameAndOccurrenceAndKernelsByName) {
    struct Case {
        const char* name;
        ReportGrouping by;
        std::string csv;
    };
    const std::vector<Case> cases{
        {"operations", ReportGrouping::Operation,
         "operation,occurrence,tiles,steps,cycles,share_percent,min_cycles,median_cycles,max_cycles,slowest_"
         "tile\n"
         "a,2,2,2,80,49.382716049382715,30,30,50,1\n"
         "b,1,3,3,67,41.358024691358025,7,20,40,1\n"
         "a,1,2,2,15,9.25925925925926,5,5,10,0\n"},
        {"kernels", ReportGrouping::Kernel,
         "kernel,tiles,steps,cycles,share_percent,min_cycles,median_cycles,max_cycles,slowest_tile\n"
         "kernel.a,2,4,95,58.641975308641975,40,40,55,1\n"
         "kernel.b,3,3,67,41.358024691358025,7,20,40,1\n"},
        {"kinds", ReportGrouping::Kind,
         "kind,steps,cycles,share_percent\nExchange,2,60,37.03703703703704\nCompute,4,95,58.641975308641975\n"
         "Synchronization,0,0,0\nIdle,1,7,4.320987654320987\n"},
        {"tiles, busiest first", ReportGrouping::Tile,
         "tile,steps,cycles,last_end,Exchange_cycles,Exchange_share_percent,Compute_cycles,"
         "Compute_share_percent,Synchronization_cycles,Synchronization_share_percent,Idle_cycles,"
         "Idle_share_percent\n"
         "1,3,95,95,40,42.10526315789474,55,57.89473684210526,0,0,0,0\n"
         "0,3,60,60,20,33.333333333333336,40,66.66666666666667,0,0,0,0\n"
         "2,1,7,107,0,0,0,0,0,0,7,100\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh report per case, so no view can depend on state left by another.
        EXPECT_EQ(render_report_csv(repeated_operations(), c.by), c.csv);
    }
}

TEST(ReportGroups, TopKeepsTheLargestRows) {
    // With top 1 only the largest row, a/2 with 80 cycles, is kept.
    ReportViewOptions options{.by = ReportGrouping::Operation, .top = 1, .tiles = std::nullopt};
    EXPECT_EQ(render_report_csv(repeated_operations(), ReportGrouping::Operation, options),
              "operation,occurrence,tiles,steps,cycles,share_percent,min_cycles,median_cycles,max_cycles,"
              "slowest_tile\na,2,2,2,80,49.382716049382715,30,30,50,1\n");
    // The overview shows ten rows of its ranked sections unless told otherwise.
    options.by.reset();
    const std::string text = render_report_table(repeated_operations(), options);
    // Header plus the one kept row; the title counts the three operation rows in all.
    EXPECT_EQ(section(text, "operations, cycles summed over tiles and spread across tiles (1 of 3)").size(),
              2u);
    EXPECT_EQ(section(text, "longest steps (1 of 7)").size(), 2u);
    // By default up to ten rows are kept, so all seven steps plus the header appear.
    EXPECT_EQ(section(render_report_table(repeated_operations()), "longest steps (7 of 7)").size(), 8u);
}

TEST(ReportGroups, SelectedTilesAreTheOnlyOnesCounted) {
    // parse succeeds here; dereferencing assumes it does.
    const ReportViewOptions options{
        .by = std::nullopt, .top = std::nullopt, .tiles = *TileSelection::parse("1-2")};
    const auto lines = lines_of(render_report_table(repeated_operations(), options));
    ASSERT_GE(lines.size(), 5u);
    // Only tiles 1 and 2 are counted: 3 + 1 = 4 steps.
    EXPECT_EQ(lines[0], "profile report: 2 of 3 tiles (selected 1-2), 4 steps");
    // Tile 1 starts at 0 and tile 2 ends at 107.
    EXPECT_EQ(lines[2], "span: 107 cycles, from the first start to the last end");
    // 95 cycles on tile 1 plus 7 on tile 2.
    EXPECT_EQ(lines[3], "tile time: 102 cycles, summed over the tiles' steps");
    const auto tiles = section(render_report_table(repeated_operations(), options),
                               "per tile: cycles and share of each step kind");
    // Header plus one row for each selected tile, in report order.
    ASSERT_EQ(tiles.size(), 3u);
    EXPECT_EQ(tiles[1].front(), "1");
    EXPECT_EQ(tiles[2].front(), "2");
}

// CSV is data: names keep every byte, with fields quoted as RFC 4180 has it.
TEST(ReportGroups, CsvQuotesTextsThatNeedItAndKeepsThemExact) {
    // The operation name holds a comma, quotes and a newline, so the field is quoted and each
    // quote doubled; the kernel's leading space also gets it quoted. A whole share is printed as
    // "100", with no decimals.
    ProfileReport report{.clock_hz = 0, .tiles = {tile_profile(0, 0, {{Compute, "a, \"b\"\nc", 10}})}};
    report.tiles[0].samples[0].step.kernel = " padded";
    EXPECT_EQ(render_report_csv(report, ReportGrouping::Operation),
              "operation,occurrence,tiles,steps,cycles,share_percent,min_cycles,median_cycles,max_cycles,"
              "slowest_tile\n\"a, \"\"b\"\"\nc\",1,1,1,10,100,10,10,10,0\n");
    EXPECT_EQ(render_report_csv(report, ReportGrouping::Kernel),
              "kernel,tiles,steps,cycles,share_percent,min_cycles,median_cycles,max_cycles,slowest_tile\n"
              "\" padded\",1,1,10,100,10,10,10,0\n");
}

// text() gives the normal form: pieces sorted, adjacent numbers merged ("3,4,5" becomes "3-5") and
// "9-9" shortened to "9". The full 32-bit range is accepted, one past it is refused, and an empty
// piece, a missing bound and a leading '-' all report an empty piece. Reversed ranges get their
// own message.
TEST(TileSelection, ParsesListsOfNumbersAndRanges) {
    struct Case {
        const char* text;
        std::string normal; // or the error
        std::vector<std::uint32_t> in;
        std::vector<std::uint32_t> out;
    };
    const std::vector<Case> cases{
        {"0-63,128", "0-63,128", {0, 63, 128}, {64, 127, 129}},
        {"5,3,4,9-9", "3-5,9", {3, 5, 9}, {2, 6, 8, 10}},
        {"0-4294967295", "0-4294967295", {0, 4294967295}, {}},
        {"", "Invalid: tile list \"\": \"\" is not a tile number or a range like 0-63", {}, {}},
        {"1,,2", "Invalid: tile list \"1,,2\": \"\" is not a tile number or a range like 0-63", {}, {}},
        {"1-", "Invalid: tile list \"1-\": \"\" is not a tile number or a range like 0-63", {}, {}},
        {"x", "Invalid: tile list \"x\": \"x\" is not a tile number or a range like 0-63", {}, {}},
        {"-1", "Invalid: tile list \"-1\": \"\" is not a tile number or a range like 0-63", {}, {}},
        {"4294967296",
         "Invalid: tile list \"4294967296\": \"4294967296\" is not a tile number or a range like 0-63",
         {},
         {}},
        {"7-3", "Invalid: tile list \"7-3\": range \"7-3\" ends before it starts", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto selection = TileSelection::parse(c.text);
        // On failure the message of the error is compared, which carries the "Invalid: " prefix.
        EXPECT_EQ(selection ? selection->text() : selection.error().what(), c.normal);
        for (const std::uint32_t tile : c.in) {
            // The `selection &&` makes a failed parse fail these checks instead of dereferencing;
            // failing cases list no tiles.
            EXPECT_TRUE(selection && selection->contains(tile)) << tile;
        }
        for (const std::uint32_t tile : c.out) {
            EXPECT_TRUE(selection && !selection->contains(tile)) << tile;
        }
    }
}

} // namespace
} // namespace tarn_package

namespace tarn_package {
namespace {

using testing::report_case;

// Cycles count from the first start among the tiles written, so selecting tile 4 alone shifts its
// 295 to 0. With a clock the two time columns are added: 1500 cycles at 1.5 GHz are 1 microsecond.
// A report without samples still gets its header line.
TEST(ReportCsv, WritesOneRowPerSampleOnTheUnwrappedTimeline) {
    struct Case {
        const char* name;
        ProfileReport report;
        std::optional<std::string> tiles;
        std::string csv;
    };
    // Header without start_us and duration_us, as written when the clock is zero.
    const std::string untimed =
        "tile,sample,step_index,operation,kernel,kind,phase,epoch,start_cycle,end_cycle,"
        "cycles\n";
    const std::vector<Case> cases{
        {"times in microseconds with a clock", report_case("one tile at 1.5 GHz").report, std::nullopt,
         "tile,sample,step_index,operation,kernel,kind,phase,epoch,start_cycle,end_cycle,cycles,start_us,"
         "duration_us\n"
         "1,0,0,c,kernel.c,Compute,0,0,0,1500,1500,0,1\n"
         "1,1,1,e,kernel.e,Exchange,0,0,1500,4500,3000,1,2\n"},
        // Cycles count from the run's first start; tile 4's counter wraps inside its first step.
        {"wrapped counter", report_case("wrapped counter").report, std::nullopt,
         untimed + "2,0,0,before,kernel.before,Compute,0,0,0,200,200\n"
                   "2,1,1,across,kernel.across,Exchange,0,0,200,400,200\n"
                   "2,2,2,after,kernel.after,Synchronization,0,0,400,600,200\n"
                   "4,0,0,edge,kernel.edge,Idle,0,0,295,296,1\n"
                   "4,1,1,small,kernel.small,Compute,0,0,296,301,5\n"},
        {"selected tiles start the run", report_case("wrapped counter").report, "4",
         untimed + "4,0,0,edge,kernel.edge,Idle,0,0,0,1,1\n4,1,1,small,kernel.small,Compute,0,0,1,6,5\n"},
        {"no samples", report_case("empty report").report, std::nullopt,
         "tile,sample,step_index,operation,kernel,kind,phase,epoch,start_cycle,end_cycle,cycles,start_us,"
         "duration_us\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Default options: every tile, no grouping, no limit.
        ReportViewOptions options;
        if (c.tiles) {
            // The texts of these cases are valid, so the parse result is dereferenced directly.
            options.tiles = *TileSelection::parse(*c.tiles);
        }
        EXPECT_EQ(render_report_csv(c.report, options), c.csv);
    }
}

// Every field comes out raw: the operation keeps its non-ASCII and invalid bytes and is quoted
// only for its comma and quotes; the kernel is quoted for its CR LF. step_index is the step's
// local_index (12), and start and end stay 0 and 9.
TEST(ReportCsv, KeepsEveryFieldOfASampleExact) {
    using enum ProfileStepKind;
    ProfileReport report{.clock_hz = 0,
                         .tiles = {tile_profile(7, 0, {{Idle, "op\xe2\x80\xae\xff,\"x\"", 9}})}};
    report.tiles[0].samples[0].step.phase = 3;
    report.tiles[0].samples[0].step.epoch = 4;
    report.tiles[0].samples[0].step.local_index = 12;
    report.tiles[0].samples[0].step.kernel = "k\r\n";
    const std::string csv = render_report_csv(report);
    // Only the data row is compared; the header is dropped up to its first newline.
    EXPECT_EQ(csv.substr(csv.find('\n') + 1),
              "7,0,12,\"op\xe2\x80\xae\xff,\"\"x\"\"\",\"k\r\n\",Idle,3,4,0,9,9\n");
}

// Texts of a report that would move the cursor, recolour a terminal or reorder the line are
// written as the package summary writes them, in every view meant for people.
TEST(ReportViews, EscapeControlAndBidirectionalCharactersInText) {
    using enum ProfileStepKind;
    const std::string hostile = "op\xe2\x80\xae"
                                "evil\xc2\x9b[31m\x1b]0;x\x07";
    // The form each hostile sequence must take, as the package summary writes it.
    const std::string escaped = "op\\u202eevil\\u009b[31m\\x1b]0;x\\x07";
    ProfileReport report{.clock_hz = 0, .tiles = {tile_profile(0, 0, {{Compute, hostile, 500}})}};
    report.tiles[0].samples[0].step.kernel = hostile;
    // A copy that differs only in one end cycle, so the diff has a changed step to print.
    ProfileReport other = report;
    other.tiles[0].samples[0].end_cycle = 900;
    std::ostringstream diff;
    write_report_diff_text(diff, diff_reports(report, other));
    const struct {
        const char* view;
        std::string text;
    } views[] = {
        {"overview", render_report_table(report)},
        {"by operation",
         render_report_table(report, {.by = ReportGrouping::Operation, .top = {}, .tiles = {}})},
        {"by kernel", render_report_table(report, {.by = ReportGrouping::Kernel, .top = {}, .tiles = {}})},
        {"svg", render_report_svg(report)},
        {"diff", diff.str()},
    };
    for (const auto& view : views) {
        SCOPED_TRACE(view.view);
        // None of these raw sequences may survive in any view.
        for (const char* raw : {"\xe2\x80\xae", "\xc2\x9b", "\x1b", "\x07"}) {
            EXPECT_EQ(view.text.find(raw), std::string::npos) << view.text;
        }
        // Only the first 30 characters of the escaped form are required, up to the "x"; the final
        // "\x07" escape is left unchecked.
        EXPECT_NE(view.text.find(escaped.substr(0, 30)), std::string::npos) << view.text;
    }
}

TEST(ReportTable, TopRanksTheOverviewsTilesToo) {
    // With top 5 the tiles section is ranked and its title says how many of the 30 tiles are
    // shown.
    const ProfileReport report = testing::generated_report(30, 4, 0);
    const std::string text =
        render_report_table(report, {.by = std::nullopt, .top = 5, .tiles = std::nullopt});
    const auto tiles = section(text, "per tile: cycles and share of each step kind (5 of 30, busiest first)");
    // Header plus the five kept tiles.
    ASSERT_EQ(tiles.size(), 6u);
    // Busiest first: each row's cycles are at least the next one's.
    for (std::size_t row = 2; row < tiles.size(); ++row) {
        EXPECT_GE(std::stoull(tiles[row - 1][2]), std::stoull(tiles[row][2]));
    }
    // Without --top every tile is listed in report order.
    EXPECT_EQ(section(render_report_table(report), "per tile: cycles and share of each step kind").size(),
              31u);
}

// Table accepts every option; CSV takes --top only with --by; JSON refuses --by and --top; SVG
// refuses --by; chrome-trace refuses --top; every format takes a tile selection.
TEST(ReportOptions, EachFormatTakesOnlyTheOptionsThatApply) {
    const ReportViewOptions none{};
    const ReportViewOptions by{.by = ReportGrouping::Kind, .top = std::nullopt, .tiles = std::nullopt};
    const ReportViewOptions top{.by = std::nullopt, .top = 3, .tiles = std::nullopt};
    const ReportViewOptions by_top{.by = ReportGrouping::Tile, .top = 3, .tiles = std::nullopt};
    const ReportViewOptions tiles{
        .by = std::nullopt, .top = std::nullopt, .tiles = *TileSelection::parse("5")};
    const struct {
        ReportFormat format;
        // Refers to the named option objects above, which outlive the array.
        const ReportViewOptions& options;
        std::string refusal; // the start of it; empty when the options apply
    } cases[] = {
        {ReportFormat::Table, by_top, ""},
        {ReportFormat::Table, tiles, ""},
        {ReportFormat::Csv, none, ""},
        {ReportFormat::Csv, by_top, ""},
        {ReportFormat::Csv, top, "--top does not apply to --format csv without --by"},
        {ReportFormat::JsonForm, tiles, ""},
        {ReportFormat::JsonForm, by, "--by does not apply to --format json"},
        {ReportFormat::JsonForm, by_top, "--by does not apply to --format json"},
        {ReportFormat::JsonForm, top, "--top does not apply to --format json"},
        {ReportFormat::Svg, by, "--by does not apply to --format svg"},
        {ReportFormat::Svg, tiles, ""},
        {ReportFormat::ChromeTrace, top, "--top does not apply to --format chrome-trace"},
        {ReportFormat::ChromeTrace, tiles, ""},
    };
    const ProfileReport report = report_case("one tile").report;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(to_string(c.format)) + " " + c.refusal);
        // The refusal message that write_report itself reports as an "Invalid: " error.
        const auto refusal = report_options_refusal(c.format, c.options);
        std::ostringstream out;
        const auto written = write_report(out, report, c.format, c.options);
        if (c.refusal.empty()) {
            // The message is streamed only when the check fails, that is only when a refusal is
            // present.
            EXPECT_FALSE(refusal) << *refusal;
            EXPECT_TRUE(written) << written.error().what();
            EXPECT_FALSE(out.str().empty());
        } else {
            ASSERT_TRUE(refusal);
            EXPECT_TRUE(refusal->starts_with(c.refusal)) << *refusal;
            // A refused write must write nothing to the stream.
            ASSERT_FALSE(written);
            EXPECT_EQ(written.error().what(), "Invalid: " + *refusal);
            EXPECT_EQ(out.str(), "");
        }
    }
    std::ostringstream out;
    // Tiles 6 to 9 match no tile of this report; write_report fails and writes nothing, even
    // though the options apply to the format.
    const auto outside =
        write_report(out, report, ReportFormat::Table,
                     {.by = std::nullopt, .top = std::nullopt, .tiles = *TileSelection::parse("6-9")});
    ASSERT_FALSE(outside);
    EXPECT_EQ(outside.error().what(), std::string("Invalid: no tile of the report is in the selection 6-9"));
    EXPECT_EQ(out.str(), "");
}

} // namespace
} // namespace tarn_package
