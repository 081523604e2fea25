// The diff command on packages and reports, with the exit statuses of cmp and diff.
#include <gtest/gtest.h>

#include <tarn_package/json.hpp>

#include <string>
#include <vector>

#include "tool_fixture.hpp"
#include "views/report_fixtures.hpp"

namespace tarn_package::testing {
namespace {

class DiffTest : public ToolTest {
  protected:
    void SetUp() override {
        ASSERT_EQ(run({"example", "-o", "a.package"}).status, 0);
        // The sample's segment data 01 02 03 04, with its third byte changed in the file itself.
        std::string bytes = read("a.package");
        const auto data = bytes.find(std::string("\x01\x02\x03\x04", 4));
        ASSERT_NE(data, std::string::npos);
        bytes[data + 2] = '\x7f';
        write("b.package", bytes);
        write_report("a.report", {tile_profile(0, 0, {{ProfileStepKind::Compute, "mm", 100}}),
                                  tile_profile(1, 0, {{ProfileStepKind::Compute, "mm", 100}})});
        write_report("b.report", {tile_profile(0, 0, {{ProfileStepKind::Compute, "mm", 100}}),
                                  tile_profile(1, 0, {{ProfileStepKind::Compute, "mm", 400}})});
    }

    void write_report(std::string_view name, std::vector<TileProfile> tiles) const {
        std::vector<std::uint8_t> bytes;
        ASSERT_TRUE((ProfileReport{.clock_hz = 0, .tiles = std::move(tiles)}.write(bytes)));
        write(name, std::string(bytes.begin(), bytes.end()));
    }
};

TEST_F(DiffTest, ExitsAsCmpDoes) {
    const struct {
        std::vector<std::string> arguments;
        int status;
        std::string out;
        std::string err;
    } cases[] = {
        {{"diff", "a.package", "a.package"}, 0, "", ""},
        {{"diff", "a.package", "b.package"},
         1,
         "tiles[0].segments[0].data: 1 byte differs, first at offset 0x2\n",
         ""},
        {{"diff", "a.report", "a.report"}, 0, "", ""},
        {{"diff", "a.report", "b.report"},
         1,
         "overall: span 100 -> 400 cycles (+300, +300.0%), busy 200 -> 500 cycles (+300, +150.0%)\n"
         "\n"
         "operations changed (1 of 1, largest change first)\n"
         "operation  occurrence  a_cycles  b_cycles  change  change_%\n"
         "mm                  1       200       500    +300   +150.0%\n"
         "\n"
         "tiles changed (1 of 1, largest change first)\n"
         "tile  a_cycles  b_cycles  change  change_%\n"
         "   1       100       400    +300   +300.0%\n",
         ""},
        // As a gate: a change of 300% passes a threshold of 300% and fails one of 299.5%.
        {{"diff", "a.report", "b.report", "--threshold", "300", "--top", "0"},
         0,
         "overall: span 100 -> 400 cycles (+300, +300.0%), busy 200 -> 500 cycles (+300, +150.0%)\n"
         "\n"
         "operations changed (0 of 1, largest change first)\n"
         "operation  occurrence  a_cycles  b_cycles  change  change_%\n"
         "\n"
         "tiles changed (0 of 1, largest change first)\n"
         "tile  a_cycles  b_cycles  change  change_%\n",
         ""},
        {{"diff", "a.report", "b.report", "--threshold", "299.5", "--tiles", "1", "--top", "0"},
         1,
         "overall:",
         ""},
        {{"diff", "a.report", "b.report", "--threshold", "-1"}, 2, "", "tarn-package diff: --threshold"},
        {{"diff", "a.package", "b.package", "--threshold", "5"},
         2,
         "",
         "tarn-package diff: --top, --tiles and --threshold apply to reports, not packages\n"},
        {{"diff", "a.package", "missing"},
         2,
         "",
         "tarn-package: missing: Io: cannot open: No such file or directory\n"},
        {{"diff", "a.package", "a.report"}, 2, "", "tarn-package: a.report: "},
        {{"diff", "a.package"},
         2,
         "",
         "tarn-package diff: B is required; run 'tarn-package diff --help' for more\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.back());
        const auto result = run(c.arguments);
        EXPECT_EQ(result.status, c.status);
        EXPECT_TRUE(c.out.ends_with(':') ? result.out.starts_with(c.out) : result.out == c.out) << result.out;
        EXPECT_TRUE(result.err.starts_with(c.err)) << result.err;
    }
}

TEST_F(DiffTest, JsonFormForScripts) {
    const auto packages = run({"diff", "a.package", "b.package", "--format", "json"});
    EXPECT_EQ(packages.status, 1);
    const auto package_doc = parse_json(packages.out);
    ASSERT_TRUE(package_doc) << packages.out;
    EXPECT_EQ((*package_doc)["equal"], false);
    EXPECT_EQ((*package_doc)["differences"][0]["path"], "tiles[0].segments[0].data");
    const auto reports = run({"diff", "a.report", "b.report", "--format", "json"});
    EXPECT_EQ(reports.status, 1);
    const auto report_doc = parse_json(reports.out);
    ASSERT_TRUE(report_doc) << reports.out;
    // Each number is a member of its own, not part of a sentence.
    EXPECT_EQ((*report_doc)["operations"], Json::parse(R"([{"name": "mm", "occurrence": 1, "a": 200, "b": 500,
                                                           "change": 300, "percent": 150.0}])"));
    EXPECT_EQ((*report_doc)["tiles"],
              Json::parse(R"([{"tile": 1, "a": 100, "b": 400, "change": 300, "percent": 300.0}])"));
    EXPECT_EQ((*report_doc)["span"]["b"], 400);
    const auto same = run({"diff", "a.package", "a.package", "--format", "json"});
    EXPECT_EQ(same.status, 0);
    EXPECT_EQ((*parse_json(same.out))["equal"], true);
}

} // namespace
} // namespace tarn_package::testing
