// The diff command on packages and reports, with the exit statuses of cmp and diff.
#include <gtest/gtest.h>

#include <tarn_package/json.hpp>

#include <algorithm>
#include <string>
#include <vector>

#include "fixtures.hpp"
#include "text_format.hpp"
#include "tool_fixture.hpp"
#include "views/report_fixtures.hpp"

namespace tarn_package::testing {
namespace {

// Compares the outputs of the diff command. SetUp leaves two packages that differ in a single byte
// and two reports that differ in one tile's compute cycles, so each test knows exactly which
// difference to expect.
class DiffTest : public ToolTest {
  protected:
    void SetUp() override {
        // Later steps search the bytes of this package, so a failing example command has to stop
        // SetUp here.
        ASSERT_EQ(run({"example", "-o", "a.package"}).status, 0);
        // The sample's segment data 01 02 03 04, with its third byte changed in the file itself.
        std::string bytes = read("a.package");
        // The search runs over the raw file, not over a parsed package; the assertion requires the
        // four bytes to be present. Changing the byte at data + 2 is what makes the expected text
        // read "first at offset 0x2".
        const auto data = bytes.find(std::string("\x01\x02\x03\x04", 4));
        ASSERT_NE(data, std::string::npos);
        bytes[data + 2] = '\x7f';
        write("b.package", bytes);
        // Both reports hold tiles 0 and 1, each with one compute step "mm", and only tile 1
        // differs: 100 against 400 cycles. That gives a span of 100 -> 400 (+300%) and busy cycles
        // of 200 -> 500 (+300 over 200, +150%).
        write_report("a.report", {tile_profile(0, 0, {{ProfileStepKind::Compute, "mm", 100}}),
                                  tile_profile(1, 0, {{ProfileStepKind::Compute, "mm", 100}})});
        write_report("b.report", {tile_profile(0, 0, {{ProfileStepKind::Compute, "mm", 100}}),
                                  tile_profile(1, 0, {{ProfileStepKind::Compute, "mm", 400}})});
    }

    // The report is written with a clock_hz of 0. An ASSERT inside this void helper ends only the
    // helper, so SetUp continues after a failed write.
    void write_report(std::string_view name, std::vector<TileProfile> tiles) const {
        std::vector<std::uint8_t> bytes;
        ASSERT_TRUE((ProfileReport{.clock_hz = 0, .tiles = std::move(tiles)}.write(bytes)));
        write(name, std::string(bytes.begin(), bytes.end()));
    }
};

// The statuses follow cmp: 0 when the inputs are equal, 1 when they differ, and 2 when the
// arguments or an input cannot be used. Equal inputs print nothing at all.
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
    // The trace names each case by its last argument, which tells apart most of the cases in the
    // table.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.back());
        const auto result = run(c.arguments);
        EXPECT_EQ(result.status, c.status);
        // An expected output that ends in ':' is matched only as a prefix, which is how the 299.5%
        // gate case checks just the "overall:" line; every other output must match whole. Standard
        // error is always matched as a prefix.
        EXPECT_TRUE(c.out.ends_with(':') ? result.out.starts_with(c.out) : result.out == c.out) << result.out;
        EXPECT_TRUE(result.err.starts_with(c.err)) << result.err;
    }
}

// Either file may come from a pipe, whichever kind of message it holds: each is read once.
TEST_F(DiffTest, ReadsEitherKindFromAPipe) {
    // "-" stands for standard input. The input member names the file that is piped in, so each
    // case can be compared with the same diff run on named files.
    const struct {
        std::vector<std::string> arguments;
        std::string input;
        int status;
    } cases[] = {
        {{"diff", "-", "a.report"}, "b.report", 1},
        {{"diff", "a.report", "-"}, "a.report", 0},
        {{"diff", "-", "b.package"}, "a.package", 1},
        {{"diff", "a.package", "-"}, "a.package", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        // This replaces "-" with the name of the piped file, so that both runs compare the same
        // pair and must print the same output.
        std::vector<std::string> from_files = c.arguments;
        std::ranges::replace(from_files, std::string("-"), c.input);
        const auto piped = run(c.arguments, read(c.input));
        const auto direct = run(from_files);
        EXPECT_EQ(piped.status, c.status) << piped.err;
        EXPECT_EQ(piped.out, direct.out);
        EXPECT_EQ(piped.err, "");
    }
    // A report piped in as B, where A is a package, is refused with status 2. The message names
    // "-" as the file.
    const auto mixed = run({"diff", "a.package", "-"}, read("a.report"));
    EXPECT_EQ(mixed.status, 2);
    EXPECT_EQ(mixed.err, "tarn-package: -: not an application package: it is a profile report\n");
    // Empty standard input is an unreadable message: it exits with 2 and blames "-".
    const auto empty = run({"diff", "-", "a.report"}, "");
    EXPECT_EQ(empty.status, 2);
    EXPECT_TRUE(empty.err.starts_with("tarn-package: -: ")) << empty.err;
}

// Values of packages differ as the JSON form holds them, addresses in hexadecimal as inspect
// shows them, and each as a typed member in JSON.
TEST_F(DiffTest, ShowsValuesAsInspectDoesAndTypedInJson) {
    // B changes three fields of A. The text output lists them in this order: tiles, host_exchange,
    // device_config_writes.
    Application a = populated_application();
    Application b = a;
    b.tiles[0].entry_point += 0x100;
    b.host_exchange.calls[0].name += "_in\xe2\x80\xae";
    b.device_config_writes[0].value = 0xff;
    write_package("c.package", a);
    write_package("d.package", b);
    const auto text = run({"diff", "c.package", "d.package"});
    EXPECT_EQ(text.status, 1);
    const std::string name = "\"" + a.host_exchange.calls[0].name + "\"";
    EXPECT_EQ(text.out,
              "tiles[0].entry_point: " + detail::hex0x(a.tiles[0].entry_point) + " in A, " +
                  detail::hex0x(b.tiles[0].entry_point) + " in B\n" + "host_exchange.calls[0].name: " + name +
                  " in A, \"" + a.host_exchange.calls[0].name + "_in\\u202e\" in B\n" +
                  "device_config_writes[0].value: " + detail::hex0x(a.device_config_writes[0].value) +
                  " in A, 0xff in B\n");
    // In JSON each side is a typed member: an entry point compares equal to the number itself, not
    // to its hexadecimal text.
    const auto json = run({"diff", "c.package", "d.package", "--format", "json"});
    const auto document = parse_json(json.out);
    ASSERT_TRUE(document) << json.out;
    const Json& differences = (*document)["differences"];
    ASSERT_EQ(differences.size(), 3u);
    EXPECT_EQ(differences[0]["a"], a.tiles[0].entry_point);
    EXPECT_EQ(differences[0]["b"], b.tiles[0].entry_point);
    EXPECT_EQ(differences[1]["a"], a.host_exchange.calls[0].name);
    EXPECT_EQ(differences[1]["b"], b.host_exchange.calls[0].name);
    // A byte difference carries its counts as separate members: 4 bytes on each side, 1 differing,
    // and first_offset 2 as a number next to the prose text.
    const auto bytes = run({"diff", "a.package", "b.package", "--format", "json"});
    const auto byte_document = parse_json(bytes.out);
    ASSERT_TRUE(byte_document) << bytes.out;
    EXPECT_EQ(
        (*byte_document)["differences"][0],
        Json::parse(
            R"({"path": "tiles[0].segments[0].data", "difference": "1 byte differs, first at offset 0x2",
                              "a_bytes": 4, "b_bytes": 4, "differing_bytes": 1, "first_offset": 2})"));
}

// The JSON form keeps the exit statuses of the text form. The percentages are derived from the
// fixture: 150.0 is 300 of 200 busy cycles and 300.0 is 300 of tile 1's 100 cycles.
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
    // Identical packages give status 0 and "equal": true.
    const auto same = run({"diff", "a.package", "a.package", "--format", "json"});
    EXPECT_EQ(same.status, 0);
    EXPECT_EQ((*parse_json(same.out))["equal"], true);
}

} // namespace
} // namespace tarn_package::testing
