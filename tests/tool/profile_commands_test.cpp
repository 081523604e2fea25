/*
 * Drives the tool's profile and report commands end to end on one package built in memory.
 * profiled_application gives two profiled tiles whose cycle words sit 8 bytes into the run output
 * that run_output builds. expected_report spells out the report those words must decode to. Before
 * each test, the fixture's SetUp writes both files and profiles them into run.report at 1 GHz.
 * Each test then checks one way of reading that report back (decoding, JSON, chrome trace, SVG,
 * the text table) or one kind of refusal.
 */
#include <gtest/gtest.h>

#include <tarn_package/json.hpp>

#include "fixtures.hpp"
#include "tool_fixture.hpp"

namespace tarn_package::testing {
namespace {

// Starts from populated_step() so every field the test does not name keeps its populated value;
// only the tile-local index, kind and operation name are overridden.
ProfileStep step(std::uint32_t index, ProfileStepKind kind, std::string operation) {
    ProfileStep planned = populated_step();
    planned.local_index = index;
    planned.kind = kind;
    planned.operation = std::move(operation);
    return planned;
}

// The populated package plus tile 3 with a plan of three steps, an output "prefix" of 8 bytes
// in front of the cycle profile binding, and that binding with one slice per profiled tile.
Application profiled_application() {
    Application app = populated_application();
    app.tiles.push_back(
        TileImage{.physical_tile = 3,
                  .entry_point = 0x4c000,
                  .command_address = 0,
                  .diagnostic_address = 0,
                  .segments = {Segment{.address = 0x4c000, .memory_size = 4, .data = {}, .flags = 0}}});
    // Tile 3's plan has three steps, which the expected report pairs with four counter words, one
    // more than it has steps.
    app.profile_tiles.push_back(
        TileProfilePlan{.physical_tile = 3,
                        .steps = {step(0, ProfileStepKind::Exchange, "exchange.1"),
                                  step(1, ProfileStepKind::Compute, "matmul.2"),
                                  step(2, ProfileStepKind::Synchronization, "sync.3")}});
    // The prefix occupies run-output bytes 0 to 7, so the cycle binding begins at byte 8. Its 0xa5
    // filler would show up as a counter of 0xa5a5a5a5 if the binding were taken from byte 0.
    app.outputs.push_back(
        Binding{.name = "prefix",
                .dtype = "u8",
                .shape = {8},
                .slices = {RegionSlice{.tile = 0, .tile_address = 0x4c100, .file_offset = 0, .size = 8}}});
    // Six u32 words are 24 bytes. Tile 0's slice holds words 0 and 1 (8 bytes at offset 0 of the
    // binding) for its one sample. Tile 3's slice holds words 2 to 5 (16 bytes at offset 8) for
    // its three samples.
    app.outputs.push_back(
        Binding{.name = "profile.cycles",
                .dtype = "u32",
                .shape = {6},
                .slices = {RegionSlice{.tile = 0, .tile_address = 0x4c200, .file_offset = 0, .size = 8},
                           RegionSlice{.tile = 3, .tile_address = 0x4c200, .file_offset = 8, .size = 16}}});
    return app;
}

// Tile 0's words 100, 350; tile 3's words 1000, 1100, 1300 and 4294967295 (a counter about to wrap).
std::string run_output() {
    // Eight 0xa5 bytes fill the prefix output, then the six words follow, 32 bytes in all.
    std::string bytes(8, '\xa5');
    for (const std::uint32_t word : {100u, 350u, 1000u, 1100u, 1300u, 4294967295u}) {
        for (int i = 0; i < 4; ++i) {
            // Little-endian: byte i carries bits 8i to 8i+7, so 350 (0x15e) is written as 5e 01 00
            // 00.
            bytes += static_cast<char>((word >> (8 * i)) & 0xff);
        }
    }
    return bytes;
}

// Each sample runs from one counter word to the next. Tile 0's single step spans 100 to 350, and
// tile 3's steps span 1000-1100, 1100-1300 and 1300-4294967295. The clock is a parameter so the
// same samples serve the 1 GHz file and the 16 Hz pipe.
ProfileReport expected_report(std::uint64_t clock_hz) {
    const Application app = profiled_application();
    const auto& first = app.profile_tiles[0].steps;
    const auto& second = app.profile_tiles[1].steps;
    return ProfileReport{
        .clock_hz = clock_hz,
        .tiles = {TileProfile{.physical_tile = 0, .samples = {CycleSample{first[0], 100, 350}}},
                  TileProfile{.physical_tile = 3,
                              .samples = {CycleSample{second[0], 1000, 1100},
                                          CycleSample{second[1], 1100, 1300},
                                          CycleSample{second[2], 1300, 4294967295u}}}},
    };
}

class ProfileCommandsTest : public ToolTest {
  protected:
    // The ASSERTs stop the test, so no test goes on to read a run.report that profile failed to
    // write. With -o the report goes only to the file, hence the empty standard output.
    void SetUp() override {
        write_package("app.package", profiled_application());
        write("run.output", run_output());
        const auto profiled =
            run({"profile", "app.package", "run.output", "--clock-hz", "1000000000", "-o", "run.report"});
        ASSERT_EQ(profiled.status, 0) << profiled.err;
        ASSERT_EQ(profiled.out, "");
    }
};

TEST_F(ProfileCommandsTest, ProfileStoresTheDecodedReport) {
    // The two read calls return temporaries that live until the end of this statement, so the span
    // stays valid through ProfileReport::read. The file is decoded without the tool and compared
    // whole.
    const auto stored = ProfileReport::read(std::span(
        reinterpret_cast<const std::uint8_t*>(read("run.report").data()), read("run.report").size()));
    ASSERT_TRUE(stored) << stored.error().what();
    EXPECT_EQ(*stored, expected_report(1'000'000'000));

    // The run's bytes may come from standard input, and the report go to standard output.
    const auto piped = run({"profile", "app.package", "-", "--clock-hz", "0x10"}, run_output());
    ASSERT_EQ(piped.status, 0) << piped.err;
    // Without -o, profile writes the report bytes to standard output. Feeding them to report as
    // standard input and decoding its JSON checks two things: 0x10 arrived as 16 Hz, and JSON
    // carries the whole report.
    const auto json = run({"report", "-", "--format", "json"}, piped.out);
    ASSERT_EQ(json.status, 0) << json.err;
    EXPECT_EQ(*profile_report_from_json(*parse_json(json.out)), expected_report(16));
}

// --clock-hz takes a frequency as people write it, exactly, and refuses what is not whole hertz.
TEST_F(ProfileCommandsTest, ClockTakesFrequenciesWithUnits) {
    // Each case runs profile without -o, so a success leaves the report on standard output. A
    // refusal must leave that empty and exit with 2, unlike the status 1 of the file faults in
    // ProfileRefusals.
    const struct {
        std::string clock;
        std::uint64_t hertz; // 0 with an error
        std::string error;
    } cases[] = {
        {"1500000000", 1'500'000'000, ""},
        {"1.5e9", 1'500'000'000, ""},
        {"1.5GHz", 1'500'000'000, ""},
        {"1500MHz", 1'500'000'000, ""},
        {"1500000kHz", 1'500'000'000, ""},
        {"1.5 ghz", 1'500'000'000, ""},
        {"32768Hz", 32768, ""},
        {"2.5e-1GHz", 250'000'000, ""},
        {"18446744073709551615", 18446744073709551615U, ""},
        {"0", 0, ""},
        {"0x10", 16, ""},
        {"1.5", 0, "--clock-hz: a frequency is a whole number of hertz, got \"1.5\""},
        {"1.0000000001GHz", 0, "a frequency is a whole number of hertz"},
        {"-5", 0, "--clock-hz: a frequency cannot be negative, got \"-5\""},
        {"18446744073709551616", 0, "a frequency must fit in 64 bits"},
        {"1e30", 0, "a frequency must fit in 64 bits"},
        {"1.5THz", 0,
         "expected a frequency in hertz such as 1500000000, 1.5e9, 1.5GHz or 1500MHz, got \"1.5THz\""},
        {"", 0, "expected a frequency in hertz"},
        {"e9", 0, "expected a frequency in hertz"},
    };
    // Error texts are matched as substrings, so shorter cases check only the core of a message.
    // For example, 2.5e-1GHz is 0.25 GHz, 250000000 Hz, while 1.0000000001GHz is 1000000000.1 Hz
    // and is refused for that tenth of a hertz.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.clock);
        const auto result = run({"profile", "app.package", "run.output", "--clock-hz", c.clock});
        if (c.error.empty()) {
            ASSERT_EQ(result.status, 0) << result.err;
            const auto report = ProfileReport::read(
                std::span(reinterpret_cast<const std::uint8_t*>(result.out.data()), result.out.size()));
            ASSERT_TRUE(report);
            EXPECT_EQ(report->clock_hz, c.hertz);
        } else {
            EXPECT_EQ(result.status, 2);
            EXPECT_NE(result.err.find(c.error), std::string::npos) << result.err;
            EXPECT_EQ(result.out, "");
        }
    }
    // The help text must explain 0, which the cases above accept as a clock.
    const auto help = run({"profile", "--help"});
    EXPECT_NE(help.out.find("0 means unknown"), std::string::npos) << help.out;
}

// Every refusal here concerns a file's content or access rather than an argument. Each must exit
// with 1, print nothing on standard output, and put one line on standard error naming the tool,
// the file blamed and the error kind.
TEST_F(ProfileCommandsTest, ProfileRefusals) {
    write_package("sample.package", populated_application());
    // 31 bytes, one short of the 32 that the prefix and the six cycle words need.
    write("short.output", run_output().substr(0, 31));
    const struct {
        std::vector<std::string> arguments;
        std::string error;
    } cases[] = {
        {{"profile", "app.package", "short.output", "--clock-hz", "1"},
         "tarn-package: short.output: Invalid: profile binding exceeds runtime output"},
        // Faults of the package are blamed on the package, faults of the run on the run's file.
        {{"profile", "sample.package", "run.output", "--clock-hz", "1"},
         "tarn-package: sample.package: Invalid: application has no cycle profile binding"},
        {{"profile", "sample.package", "-", "--clock-hz", "1"},
         "tarn-package: sample.package: Invalid: application has no cycle profile binding"},
        {{"profile", "app.package", "missing.output", "--clock-hz", "1"},
         "tarn-package: missing.output: Io: cannot open: No such file or directory"},
        {{"profile", "run.output", "run.output", "--clock-hz", "1"}, "tarn-package: run.output: Capnp: "},
        {{"report", "missing.report"},
         "tarn-package: missing.report: Io: cannot open: No such file or directory"},
        {{"report", "run.output"}, "tarn-package: run.output: Capnp: "},
        {{"report", "app.package"},
         "tarn-package: app.package: not a profile report: it is an application package\n"},
        {{"inspect", "run.report"},
         "tarn-package: run.report: not an application package: it is a profile report\n"},
        {{"profile", "run.report", "run.output", "--clock-hz", "1"},
         "tarn-package: run.report: not an application package: it is a profile report\n"},
    };
    // Only prefixes are compared, so the Capnp cases accept any decoder message after the kind.
    // The sample.package cases expect the package to be named even when the run comes from an
    // empty standard input.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        const auto refused = run(c.arguments);
        EXPECT_EQ(refused.status, 1);
        EXPECT_TRUE(refused.err.starts_with(c.error)) << refused.err;
        // The whole message holds exactly one line break, so no second line may follow the first.
        EXPECT_EQ(std::ranges::count(refused.err, '\n'), 1);
        EXPECT_EQ(refused.out, "");
    }
}

// Complete events (ph X) outside the exchange_activity category are the steps. They must come out
// one per sample, in tile order, named by operation and carrying the raw start and end cycles in
// args.
TEST_F(ProfileCommandsTest, ChromeTraceHoldsOneEventPerSample) {
    const auto trace = run({"report", "run.report", "--format", "chrome-trace"});
    ASSERT_EQ(trace.status, 0) << trace.err;
    const auto document = parse_json(trace.out);
    ASSERT_TRUE(document) << document.error().what();
    std::vector<std::tuple<std::string, std::uint64_t, std::uint64_t>> steps;
    for (const auto& event : (*document)["traceEvents"]) {
        if (event["ph"] == "X" && event["cat"] != "exchange_activity") {
            steps.emplace_back(event["name"], event["args"]["start_cycle"], event["args"]["end_cycle"]);
        }
    }
    EXPECT_EQ(steps, (std::vector<std::tuple<std::string, std::uint64_t, std::uint64_t>>{
                         {"operation.0", 100, 350},
                         {"exchange.1", 1000, 1100},
                         {"matmul.2", 1100, 1300},
                         {"sync.3", 1300, 4294967295u}}));
}

TEST_F(ProfileCommandsTest, SvgIsWellFormedXmlWithARectPerWideStepOrPixelColumn) {
    ASSERT_EQ(run({"report", "run.report", "--format", "svg", "-o", "run.svg"}).status, 0);
    // Python's XML parser reads the file; the step rectangles sit in groups of class "steps".
    // Tile 3's last step runs to the counter's end, so the other steps are far narrower than a
    // pixel: tile 0's step and tile 3's first two share one merged rect each.
    const std::string script =
        "import sys, xml.etree.ElementTree as ET\n"
        "root = ET.parse(sys.argv[1]).getroot()\n"
        "ns = '{http://www.w3.org/2000/svg}'\n"
        "print(root.tag == ns + 'svg', sum(len(g.findall(ns + 'rect')) for g in root.iter(ns + "
        "'g') if g.get('class') == 'steps'))\n";
    // path("") is the working folder itself, so the script runs there and receives the SVG's full
    // path as its argument.
    const auto parsed = run_process(PYTHON3_EXECUTABLE, {"-c", script, path("run.svg")}, {}, path(""));
    EXPECT_EQ(parsed.status, 0) << parsed.err;
    // True means the root is an svg element in the SVG namespace. 3 is one rect for tile 0, one
    // merged rect for exchange.1 and matmul.2, and one for sync.3.
    EXPECT_EQ(parsed.out, "True 3\n");
}

// The table, shown when no --format is given, names each operation. Writing --format table to a
// file must give the very same text.
TEST_F(ProfileCommandsTest, TableIsTheDefaultView) {
    const auto table = run({"report", "run.report"});
    ASSERT_EQ(table.status, 0) << table.err;
    EXPECT_NE(table.out.find("matmul.2"), std::string::npos) << table.out;
    ASSERT_EQ(run({"report", "run.report", "--format", "table", "-o", "run.txt"}).status, 0);
    EXPECT_EQ(read("run.txt"), table.out);
}

} // namespace
} // namespace tarn_package::testing
