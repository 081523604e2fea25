// The report command's tables, selections and CSV, driven as a user drives the tool.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tool_fixture.hpp"
#include "views/report_fixtures.hpp"

namespace tarn_package::testing {
namespace {

// Every test reads the one run.report written by SetUp: three tiles at 1 GHz, so one cycle is
// 0.001 µs.
class ReportViewsTest : public ToolTest {
  protected:
    void SetUp() override {
        // Operation "a" twice on tiles 0 and 1, "b" once on every tile.
        using enum ProfileStepKind;
        // As the expected CSV rows bear out, each triple's number is the cycle its step ends at,
        // and each step starts where the one before ended. tile_profile's second argument is where
        // the first step starts: tile 1 runs 0-5, 5-45, 45-95, and tile 2 runs 100-107. The name
        // with a comma and quotes exercises CSV quoting.
        const ProfileReport report{
            .clock_hz = 1000000000,
            .tiles = {
                tile_profile(0, 0, {{Compute, "a", 10}, {Exchange, "b, \"quoted\"", 30}, {Compute, "a", 60}}),
                tile_profile(1, 0, {{Compute, "a", 5}, {Exchange, "b, \"quoted\"", 45}, {Compute, "a", 95}}),
                tile_profile(2, 100, {{Idle, "b, \"quoted\"", 107}})}};
        std::vector<std::uint8_t> bytes;
        ASSERT_TRUE(report.write(bytes));
        write("run.report", std::string(bytes.begin(), bytes.end()));
    }

    /// Runs a Python script on the file `name` of the working folder; returns what it prints.
    std::string python(const std::string& script, std::string_view name) const {
        const auto result = run_process(PYTHON3_EXECUTABLE, {"-c", script, path(name)}, {}, path(""));
        // EXPECT rather than ASSERT, since gtest's ASSERT macros cannot be used in a function that
        // returns a value. The output is returned either way, so the caller's comparison still
        // runs.
        EXPECT_EQ(result.status, 0) << result.err;
        return result.out;
    }
};

TEST_F(ReportViewsTest, CsvReadsBackAsOneTableWithPlainNumbers) {
    ASSERT_EQ(run({"report", "run.report", "--by", "operation", "--format", "csv", "-o", "ops.csv"}).status,
              0);
    const std::string script = "import csv, sys\n"
                               "rows = list(csv.DictReader(open(sys.argv[1], newline='')))\n"
                               "for r in rows:\n"
                               "    print(r['operation'], r['occurrence'], int(r['cycles']), "
                               "float(r['tile_time_us']), int(r['max_cycles']), r['slowest_tile'])\n";
    // Rows come in order of total cycles: 80, 67, 15. Occurrence counts repeats of an operation
    // within a tile. The second a is 30-60 on tile 0 and 45-95 on tile 1, so 30 + 50 = 80 cycles,
    // 0.08 µs, slowest tile 1 with 50. b is 20 + 40 + 7 = 67. The first a is 10 + 5 = 15, slowest
    // tile 0 with 10.
    EXPECT_EQ(python(script, "ops.csv"), "a 2 80 0.08 50 1\n"
                                         "b, \"quoted\" 1 67 0.067 40 1\n"
                                         "a 1 15 0.015 10 0\n");
    // --top 1 keeps the header and one row. Tile 1, with 3 steps and 95 cycles ending at 95, beats
    // tile 0's 60 and tile 2's 7.
    const auto top = run({"report", "run.report", "--by", "tile", "--format", "csv", "--top", "1"});
    ASSERT_EQ(top.status, 0) << top.err;
    EXPECT_EQ(std::ranges::count(top.out, '\n'), 2) << top.out;
    EXPECT_TRUE(top.out.starts_with("tile,steps,cycles,last_end,time_us,") &&
                top.out.find("\n1,3,95,95,") != std::string::npos)
        << top.out;
}

// The table a data frame loads first: one row per sample, every name exactly as the report has it.
TEST_F(ReportViewsTest, CsvWithoutGroupingHasOneRowPerSample) {
    ASSERT_EQ(run({"report", "run.report", "--format", "csv", "--tiles", "1-2", "-o", "samples.csv"}).status,
              0);
    const std::string script =
        "import csv, sys\n"
        "rows = list(csv.DictReader(open(sys.argv[1], newline='')))\n"
        "for r in rows:\n"
        "    print(r['tile'], r['sample'], r['operation'], r['kind'], int(r['start_cycle']), "
        "int(r['cycles']), float(r['start_us']), float(r['duration_us']))\n";
    // start_us and duration_us are cycles divided by 1000 at 1 GHz; for example, start cycle 45 is
    // 0.045.
    EXPECT_EQ(python(script, "samples.csv"), "1 0 a Compute 0 5 0.0 0.005\n"
                                             "1 1 b, \"quoted\" Exchange 5 40 0.005 0.04\n"
                                             "1 2 a Compute 45 50 0.045 0.05\n"
                                             "2 0 b, \"quoted\" Idle 100 7 0.1 0.007\n");
    // Grouped, the rows sum to the whole: no total row.
    const auto kinds = run({"report", "run.report", "--format", "csv", "--by", "kind"});
    ASSERT_EQ(kinds.status, 0) << kinds.err;
    // A total row would begin a line with all, so its absence shows the kind rows stand alone.
    EXPECT_EQ(kinds.out.find("\nall,"), std::string::npos) << kinds.out;
}

TEST_F(ReportViewsTest, TilesSelectWhatEveryViewShows) {
    ASSERT_EQ(run({"report", "run.report", "--format", "svg", "--tiles", "1-2", "-o", "some.svg"}).status, 0);
    const std::string rects = "import sys, xml.etree.ElementTree as ET\n"
                              "ns = '{http://www.w3.org/2000/svg}'\n"
                              "root = ET.parse(sys.argv[1]).getroot()\n"
                              "print(sum(len(g.findall(ns + 'rect')) for g in root.iter(ns + 'g') "
                              "if g.get('class') == 'steps'))\n";
    // One rect per step of tiles 1 and 2: 3 + 1 = 4.
    EXPECT_EQ(python(rects, "some.svg"), "4\n");
    const auto table = run({"report", "run.report", "--tiles", "2,0"});
    ASSERT_EQ(table.status, 0) << table.err;
    // The selection given as 2,0 is shown as 0,2. Tiles 0 and 2 hold 3 + 1 = 4 steps.
    EXPECT_TRUE(table.out.starts_with("profile report: 2 of 3 tiles (selected 0,2), 4 steps\n")) << table.out;
    const auto json = run({"report", "run.report", "--format", "json", "--tiles", "1"});
    ASSERT_EQ(json.status, 0) << json.err;
    // The selection also filters JSON: only tile 1's entry may appear.
    EXPECT_EQ(json.out.find("\"physical_tile\": 0"), std::string::npos) << json.out;
    EXPECT_NE(json.out.find("\"physical_tile\": 1"), std::string::npos) << json.out;
}

TEST_F(ReportViewsTest, RefusesWhatItCannotShow) {
    const struct {
        std::vector<std::string> arguments;
        int status;
        std::string error;
    } cases[] = {
        // Every option applies to the format chosen or is refused.
        {{"report", "run.report", "--format", "json", "--by", "tile", "--top", "1"},
         2,
         "tarn-package report: --by does not apply to --format json"},
        {{"report", "run.report", "--format", "json", "--top", "1"},
         2,
         "--top does not apply to --format json"},
        {{"report", "run.report", "--format", "svg", "--by", "kind"},
         2,
         "--by does not apply to --format svg"},
        {{"report", "run.report", "--format", "chrome-trace", "--top", "2"},
         2,
         "--top does not apply to --format chrome-trace"},
        {{"report", "run.report", "--format", "csv", "--top", "2"},
         2,
         "--top does not apply to --format csv without --by"},
        {{"report", "run.report", "--by", "phase"}, 2, "--by"},
        {{"report", "run.report", "--tiles", "3-1"},
         2,
         "tile list \"3-1\": range \"3-1\" ends before it starts"},
        {{"report", "run.report", "--tiles", "a"}, 2, "tile list \"a\""},
        {{"report", "run.report", "--top", "-1"}, 2, "--top"},
        {{"report", "run.report", "--tiles", "7-9"},
         1,
         "tarn-package: run.report: Invalid: no tile of the report is in the selection 7-9"},
    };
    // Status 2 marks an argument the options refuse. Status 1 marks a selection that parses but
    // matches no tile, blamed on the report file. Either way standard output stays empty.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        const auto refused = run(c.arguments);
        EXPECT_EQ(refused.status, c.status);
        EXPECT_NE(refused.err.find(c.error), std::string::npos) << refused.err;
        EXPECT_EQ(refused.out, "");
    }
}

} // namespace
} // namespace tarn_package::testing
