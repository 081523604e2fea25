/*
 * Drives the tarn-package command-line tool end to end through the ToolTest fixture. Tests call
 * run with an argument list and optional standard input, then check the exit status, standard
 * output and standard error. They stage and read files with write, read, write_package and path.
 * Packages come from the library (populated_application, minimal_application, Application::write)
 * or from package_message, which builds a raw Cap'n Proto message so that packages the writer
 * would refuse still reach the tool. Every test keeps one status scheme: 0 for success, 1 for
 * refused input and input/output failures, 2 for usage errors.
 */
#include <gtest/gtest.h>

#include <tarn_package/json.hpp>

#include <functional>

#include "application.capnp.h"
#include "fixtures.hpp"
#include "message_tools.hpp"
#include "tool_fixture.hpp"

namespace tarn_package::testing {
namespace {

namespace message = tarn_package::schema::application;

// Serialises app with the library's own writer and returns the bytes as a string, the form that
// run's outputs and read use, so the two compare directly; a failed write is recorded as a
// non-fatal test failure.
std::string bytes_of(const Application& app) {
    std::vector<std::uint8_t> bytes;
    EXPECT_TRUE(app.write(bytes));
    return {bytes.begin(), bytes.end()};
}

// A message with the right header, filled by `fill`; the writer's validation is bypassed so
// that broken packages reach the tool.
std::string package_message(const std::function<void(message::Application::Builder)>& fill) {
    // Only the header fields are set before fill runs. A fill that does nothing therefore yields a
    // package with a valid header and no tiles, and a fill may overwrite a header field, as the
    // old-schema case does.
    capnp::MallocMessageBuilder builder;
    auto root = builder.initRoot<message::Application>();
    root.setSchemaVersion(5);
    root.setCompilerVersion("0.1.0");
    root.setTarget("tarn21");
    root.setTileMemoryBase(0x4c000);
    root.setTileMemorySize(0x9c000);
    fill(root);
    const auto bytes = message_bytes(builder);
    return {bytes.begin(), bytes.end()};
}

// One tile 0 whose segments are (address, memory size), without data.
void add_tile(message::Application::Builder root,
              std::initializer_list<std::pair<std::uint32_t, std::uint32_t>> ranges) {
    // initTiles replaces any tile list already in root, so only the last call on a message counts.
    auto tile = root.initTiles(1)[0];
    auto segments = tile.initSegments(static_cast<unsigned>(ranges.size()));
    unsigned i = 0;
    // Segments are set in the order given, so overlapping or unsorted ranges reach the message
    // unchanged.
    for (const auto& [address, size] : ranges) {
        segments[i].setAddress(address);
        segments[i].setMemorySize(size);
        ++i;
    }
}

// The samples are pinned byte for byte: data/ holds what `example` and `demo --keep` wrote before
// the sample had one definition, and users' scripts and the README's sizes rely on them.
TEST_F(ToolTest, ExampleWritesThePinnedSamples) {
    // The directory of pinned files comes from a preprocessor definition, so the comparison does
    // not depend on the working directory.
    const std::string data = TARN_PACKAGE_TOOL_DATA;
    const struct {
        std::vector<std::string> arguments;
        std::string package;
        std::string run_output; // empty: no run output is asked for
    } cases[] = {
        {{"example"}, "sample.package", ""},
        {{"example", "--profiled"}, "profiled_sample.package", ""},
        {{"example", "--profiled", "--run-output", "run.output"},
         "profiled_sample.package",
         "profiled_sample.run_output"},
        {{"example", "--profiled", "-o", "p.package", "--run-output", "-"},
         "profiled_sample.package",
         "profiled_sample.run_output"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        const auto example = run(c.arguments);
        EXPECT_EQ(example.status, 0) << example.err;
        EXPECT_EQ(example.err, "");
        // A trailing "-" sends the run output to standard output, so the package must go to the
        // file named by -o. The two streams then swap: p.package holds the package and example.out
        // holds the run output.
        const bool to_file = c.arguments.back() == "-";
        EXPECT_EQ(to_file ? read("p.package") : example.out, read_file(data + "/" + c.package));
        if (!c.run_output.empty()) {
            EXPECT_EQ(to_file ? example.out : read("run.output"), read_file(data + "/" + c.run_output));
        }
    }
    // Ties the pinned file to the library. The populated application written by Application::write
    // must equal the sample the tool prints, so the tool's sample and the fixture cannot differ.
    EXPECT_EQ(read_file(data + "/sample.package"), bytes_of(populated_application()));

    // demo writes the same profiled sample and run output.
    EXPECT_EQ(run({"demo", "--keep", "demo"}).status, 0);
    EXPECT_EQ(read("demo/sample.package"), read_file(data + "/profiled_sample.package"));
    EXPECT_EQ(read("demo/run.output"), read_file(data + "/profiled_sample.run_output"));
}

TEST_F(ToolTest, ExampleWritesToFilesAndChecksItsOptions) {
    const auto example = run({"example"});

    EXPECT_EQ(run({"example", "-o", "sample.package"}).status, 0);
    EXPECT_EQ(read("sample.package"), example.out);
    // validate takes several files in one call, and "-" reads standard input, here fed the same
    // bytes; each file gets its own ok line, in argument order.
    const auto validated = run({"validate", "sample.package", "-"}, example.out);
    EXPECT_EQ(validated.status, 0);
    EXPECT_EQ(validated.out, "sample.package: ok (1 tile, compiler 0.1.0)\n-: ok (1 tile, compiler 0.1.0)\n");
    EXPECT_EQ(validated.err, "");

    // A run output belongs to the profiled sample only, and one stream cannot hold two files.
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"example", "--run-output", "run.output"},
          std::vector<std::string>{"example", "--profiled", "--run-output", "-"}}) {
        SCOPED_TRACE(::testing::PrintToString(arguments));
        const auto refused = run(arguments);
        // Both refusals are usage errors, so they exit with 2 and leave standard output empty.
        EXPECT_EQ(refused.status, 2);
        EXPECT_EQ(refused.out, "");
        EXPECT_NE(refused.err.find("--run-output"), std::string::npos) << refused.err;
    }
}

// -1 and 4294967296 (2^32) are the nearest values just outside the unsigned 32-bit range, so
// --tile is checked at both ends.
TEST_F(ToolTest, UsageErrorsExitWithTwoAndOneLineThatNamesTheCommand) {
    write("sample.package", bytes_of(populated_application()));
    const struct {
        std::vector<std::string> arguments;
        std::string error;
    } cases[] = {
        {{"inspekt", "sample.package"}, "tarn-package: unknown command inspekt"},
        {{"--bogus"}, "tarn-package: unknown option --bogus"},
        {{"-v", "--log-format", "json"}, "tarn-package: a command is required"},
        {{"validate"}, "tarn-package validate: FILE is required"},
        {{"inspect", "--bogus", "sample.package"}, "tarn-package inspect: unknown option --bogus"},
        {{"inspect", "sample.package", "other"}, "tarn-package inspect: unexpected argument other"},
        {{"image", "sample.package"}, "tarn-package image: --tile or --all is required"},
        {{"image", "sample.package", "--tile", "-1"},
         "tarn-package image: --tile: expected an unsigned 32-bit integer, got -1"},
        {{"image", "sample.package", "--tile", "4294967296"},
         "tarn-package image: --tile: expected an unsigned 32-bit integer, got 4294967296"},
        {{"profile", "sample.package", "run", "--clock-hz", "1.5e-1"},
         "tarn-package profile: --clock-hz: a frequency is a whole number of hertz, got \"1.5e-1\""},
        {{"profile", "-", "-", "--clock-hz", "1"},
         "tarn-package profile: FILE and RUN_OUTPUT cannot both be standard input"},
        {{"dump", "sample.package", "--data", "base32"},
         "tarn-package dump: --data: base32 not in {base64,hex,omit}"},
        {{"pack", "x.json", "--data", "omit"}, "tarn-package pack: --data: omit not in {base64,hex}"},
        {{"report", "r", "--format", "html"},
         "tarn-package report: --format: html not in {chrome-trace,csv,json,svg,table}"},
        {{"--log-format", "xml", "example"}, "tarn-package example: --log-format: xml not in {json,text}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        const auto result = run(c.arguments);
        EXPECT_EQ(result.status, 2);
        // The command named in the hint is everything before the first colon. For example,
        // "tarn-package inspect: unknown option --bogus" must end with "; run 'tarn-package
        // inspect --help' for more". In the --log-format case the hint names example even though
        // the option came before the command.
        const auto command = c.error.substr(0, c.error.find(':'));
        EXPECT_EQ(result.err, c.error + "; run '" + command + " --help' for more\n");
        EXPECT_EQ(result.out, "");
    }
}

TEST_F(ToolTest, WithoutArgumentsPrintsAShortUsage) {
    // Even with no arguments the tool counts as misused: status 2, nothing on standard output, and
    // the usage text on standard error.
    const auto bare = run({});
    EXPECT_EQ(bare.status, 2);
    EXPECT_EQ(bare.out, "");
    // The list of commands grows with the tool; its start and the two other lines are fixed.
    EXPECT_TRUE(bare.err.starts_with("usage: tarn-package [-v] [--log-format FORMAT] COMMAND [ARGS]...\n"
                                     "commands: example, validate, inspect, dump, pack, image, "))
        << bare.err;
    EXPECT_TRUE(bare.err.ends_with("\nRun 'tarn-package --help' for more\n")) << bare.err;
    // Exactly three newlines (usage, command list, hint), so the command list must stay on one
    // line however long it grows.
    EXPECT_EQ(std::ranges::count(bare.err, '\n'), 3);
}

TEST_F(ToolTest, HelpAndVersion) {
    const auto version = run({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "tarn-package 0.1.0\n");
    for (const std::string command :
         {"example", "validate", "inspect", "dump", "pack", "image", "profile", "report", "demo"}) {
        SCOPED_TRACE(command);
        // Each subcommand answers --help with status 0 and a usage line naming itself; the rest of
        // the help text is not pinned.
        const auto help = run({command, "--help"});
        EXPECT_EQ(help.status, 0);
        EXPECT_NE(help.out.find("Usage: tarn-package " + command), std::string::npos) << help.out;
    }
}

TEST_F(ToolTest, RefusedPackagesExitWithOneAndNameTheError) {
    const std::string sample = bytes_of(populated_application());
    const struct {
        std::string name;
        std::string content;
        std::string error; // a prefix for runtime errors, whose wording is the runtime's
    } cases[] = {
        {"empty", "", "not an application package: it is empty"},
        {"truncated", sample.substr(0, 40), "Capnp: "},
        {"no tiles", package_message([](auto) {}), "Invalid: application has no tiles"},
        {"old schema", package_message([](auto root) { root.setSchemaVersion(4); }),
         "Invalid: incompatible package header"},
        {"overlap", package_message([](auto root) {
             // The ranges 0x4c000 + 8 and 0x4c004 + 8 cover 0x4c000..0x4c008 and 0x4c004..0x4c00c
             // and share 0x4c004..0x4c008; the message prints each range with an exclusive end.
             add_tile(root, {{0x4c000, 8}, {0x4c004, 8}});
         }),
         "Invalid: overlapping segments on tile 0: 0x4c000..0x4c008 and 0x4c004..0x4c00c"},
        {"step kind", package_message([](auto root) {
             add_tile(root, {{0x4c000, 8}});
             // 4 is written straight into the enum field, so the schema check made while reading
             // is what refuses it.
             root.initProfileTiles(1)[0].initSteps(1)[0].setKind(static_cast<message::ProfileStepKind>(4));
         }),
         "SchemaEnum: enumerant number 4 is not in the schema"},
    };
    write("sample", sample);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write(c.name, c.content);
        // A good file comes first, so the test also shows validate keeps going: the good file's ok
        // line reaches standard output, while the bad file alone makes the whole run exit with 1.
        const auto again = run({"validate", "sample", c.name});
        EXPECT_EQ(again.status, 1);
        EXPECT_EQ(again.out, "sample: ok (1 tile, compiler 0.1.0)\n");
        // starts_with rather than equality because the Capnp and SchemaEnum cases continue with
        // runtime wording; the newline count still pins each error to a single line.
        EXPECT_TRUE(again.err.starts_with("tarn-package: " + c.name + ": " + c.error)) << again.err;
        EXPECT_EQ(std::ranges::count(again.err, '\n'), 1);
        // inspect, dump and image refuse the same file with the same one-line error and print
        // nothing, so no command shows part of a broken package.
        for (const std::vector<std::string>& command : {std::vector<std::string>{"inspect", c.name},
                                                        {"dump", c.name},
                                                        {"image", c.name, "--tile", "0"}}) {
            SCOPED_TRACE(command.front());
            const auto refused = run(command);
            EXPECT_EQ(refused.status, 1);
            EXPECT_TRUE(refused.err.starts_with("tarn-package: " + c.name + ": " + c.error)) << refused.err;
            EXPECT_EQ(std::ranges::count(refused.err, '\n'), 1) << refused.err;
            EXPECT_EQ(refused.out, "");
        }
    }
}

TEST_F(ToolTest, InputAndOutputFailuresExitWithOne) {
    // The error ends with the system's description of the failed operation, after a word naming
    // the step that failed: open, read or create.
    const auto missing = run({"inspect", "missing.package"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "tarn-package: missing.package: Io: cannot open: No such file or directory\n");
    // A directory passes the open step and fails at the read step, and validate prints no ok line
    // for it.
    const auto folder = run({"validate", "."});
    EXPECT_EQ(folder.status, 1);
    EXPECT_EQ(folder.out, "");
    EXPECT_EQ(folder.err, "tarn-package: .: Io: cannot read: Is a directory\n");
    // A missing folder for -o fails when the file is created, with status 1 rather than 2, since
    // the arguments themselves are well formed.
    const auto unwritable = run({"example", "-o", "no/such/folder"});
    EXPECT_EQ(unwritable.status, 1);
    EXPECT_EQ(unwritable.err, "tarn-package: no/such/folder: Io: cannot create: No such file or directory\n");
}

TEST_F(ToolTest, InspectSummarisesEveryPart) {
    Application app = populated_application();
    // The input's Extent in the report is 20 = 16 + 4, where the second slice ends in the file,
    // not the 12 bytes the slices hold.
    app.inputs.push_back(
        Binding{.name = "input.0",
                .dtype = "f16",
                .shape = {2, 8},
                .slices = {RegionSlice{.tile = 0, .tile_address = 0x4c100, .file_offset = 0, .size = 8},
                           RegionSlice{.tile = 0, .tile_address = 0x4c200, .file_offset = 16, .size = 4}}});
    app.entry_points.push_back(EntryPoint{.name = "main", .command = 3, .external_syncs = 2});
    // The new segment drives the numbers below. The load range ends at 0x4d000 + 0x100 = 0x4d100.
    // Initialised is the sample segment's 4 data bytes plus 1 here, giving 5. Used is 8 + 0x100 =
    // 264, leaving 638976 − 264 = 638712 free.
    app.tiles[0].segments.push_back(
        Segment{.address = 0x4d000, .memory_size = 0x100, .data = {9}, .flags = 0});
    write_package("app.package", app);
    const auto inspected = run({"inspect", "app.package"});
    ASSERT_EQ(inspected.status, 0) << inspected.err;
    // Tile memory 0x4c000..0xe8000 is base 0x4c000 plus size 0x9c000, 638976 bytes, which is also
    // the per-tile capacity in the memory-use table.
    EXPECT_EQ(inspected.out, R"(Package header:
  Schema version:     5
  Target:             tarn21
  Tile memory:        0x4c000..0xe8000 (638976 bytes)
  Compiler version:   0.1.0

Tiles (1):
  Tile  Entry    Segments  Load range        Initialised
  0     0x4c000  2         0x4c000..0x4d100  5

Inputs (1):
  Name     Dtype  Shape   Slices  Extent
  input.0  f16    [2, 8]  2       20

Outputs: none

Weights: none

Host exchange:
  Startup mark:       1
  Command word:       page 0, offset 0x0
  Attach order:       0, 1

Host pages (2):
  Index  Size
  0      4096
  1      8192

Host calls (1):
  Name     Command  Phases  Invocations  Inputs                        Outputs
  batched  2        4       1            2 slices in 1 batch (ends 2)  1 slice in 1 batch (ends 1)

Entry points (1):
  Name  Command  External syncs
  main  3        2

Device configuration writes (1):
  Offset  Value
  0x4018  0xc000000d

Profile plans (1):
  Tile  Steps
  0     1

Debug symbols (1):
  Address  Name
  0x4c000  kernel

Debug regions (1):
  Tile  Range             Size  Name
  any   0x4c000..0x4c008  8     linked executable

Memory use (638976 bytes per tile, fullest first):
  Tile  Used    Free  Used %
     0   264  638712     0 %
  Minimum 264 bytes (tile 0), median 264 bytes (tile 0), maximum 264 bytes (tile 0)
)");
    // inspect also reads the package from standard input and writes its report to a file; that
    // report must match the one printed for the file.
    ASSERT_EQ(run({"inspect", "-", "-o", "app.txt"}, read("app.package")).status, 0);
    EXPECT_EQ(read("app.txt"), inspected.out);
}

TEST_F(ToolTest, DumpThenPackReproducesTheBytes) {
    write_package("sample.package", populated_application());
    const std::string original = read("sample.package");
    // The sample segment's data bytes 1, 2, 3, 4 appear as "01020304" in hex and "AQIDBA==" in
    // base64, and either form packs back to identical bytes.
    for (const std::string data : {"base64", "hex"}) {
        SCOPED_TRACE(data);
        const auto dumped = run({"dump", "sample.package", "--data", data});
        ASSERT_EQ(dumped.status, 0) << dumped.err;
        const auto document = parse_json(dumped.out);
        ASSERT_TRUE(document);
        EXPECT_EQ((*document)["tiles"][0]["segments"][0]["data"], data == "hex" ? "01020304" : "AQIDBA==");
        const auto packed = run({"pack", "-", "--data", data}, dumped.out);
        ASSERT_EQ(packed.status, 0) << packed.err;
        EXPECT_EQ(packed.out, original);
    }
    // The same round trip through files, with a default dump that pack reads without any --data
    // option.
    ASSERT_EQ(run({"dump", "-", "-o", "sample.json"}, original).status, 0);
    ASSERT_EQ(run({"pack", "sample.json", "-o", "again.package"}).status, 0);
    EXPECT_EQ(read("again.package"), original);

    // omit leaves no "data" key anywhere in the output.
    const auto omitted = run({"dump", "sample.package", "--data", "omit"});
    ASSERT_EQ(omitted.status, 0);
    EXPECT_EQ(omitted.out.find("\"data\""), std::string::npos);
}

TEST_F(ToolTest, PackRefusesBrokenJsonNamingThePath) {
    const Json valid = application_to_json(populated_application());
    const struct {
        std::string name;
        std::function<void(Json&)> mutate;
        std::string error;
    } cases[] = {
        {"negative size",
         [](Json& d) {
             // Segment 0 is copied to make a second one, so the reported path names index 1 rather
             // than 0, and then that copy's size is made negative.
             d["tiles"][0]["segments"].push_back(d["tiles"][0]["segments"][0]);
             d["tiles"][0]["segments"][1]["memory_size"] = -8;
         },
         "Invalid: tiles[0].segments[1].memory_size: expected an unsigned 32-bit integer, got -8"},
        {"unknown key", [](Json& d) { d["host_exchange"]["calls"][0]["batches"] = 1; },
         "Invalid: host_exchange.calls[0].batches: unknown key"},
        {"missing key", [](Json& d) { d["debug_regions"][0].erase("name"); },
         "Invalid: debug_regions[0].name: missing key"},
        {"wide number", [](Json& d) { d["device_config_writes"][0]["value"] = 0x100000000u; },
         "Invalid: device_config_writes[0].value: expected an unsigned 32-bit integer, got 4294967296"},
        {"string for a list", [](Json& d) { d["host_exchange"]["attach_order"] = "0, 1"; },
         "Invalid: host_exchange.attach_order: expected an array, got a string"},
        {"valid JSON, invalid package", [](Json& d) { d["tiles"] = Json::array(); },
         "Invalid: application has no tiles"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a fresh copy of the valid document, so no mutation carries over
        // into the next case.
        Json document = valid;
        c.mutate(document);
        write("broken.json", *json_text(document));
        const auto packed = run({"pack", "broken.json", "-o", "out.package"});
        EXPECT_EQ(packed.status, 1);
        EXPECT_EQ(packed.err, "tarn-package: broken.json: " + c.error + "\n");
        // A refused pack creates no output file at all, not even an empty one.
        EXPECT_FALSE(std::filesystem::exists(path("out.package")));
    }
    // The input stops after a comma, 29 characters in, so the parser reports column 30, just past
    // the end; the rest of its message is not pinned.
    const auto syntax = run({"pack", "-"}, "{\"compiler_version\": \"0.1.0\",");
    EXPECT_EQ(syntax.status, 1);
    EXPECT_TRUE(syntax.err.starts_with("tarn-package: -: Invalid: json: parse error at line 1, column 30"))
        << syntax.err;
}

TEST_F(ToolTest, ImageWritesTheTileBytes) {
    Application app = minimal_application();
    // Segments are listed out of address order; the image is laid out by address from the lowest
    // segment's start, not in list order.
    app.tiles.push_back(TileImage{
        .physical_tile = 7,
        .entry_point = 0x4c010,
        .command_address = 0,
        .diagnostic_address = 0,
        .segments = {Segment{.address = 0x4c010, .memory_size = 2, .data = {0xbb, 0xcc}, .flags = 0},
                     Segment{.address = 0x4c000, .memory_size = 4, .data = {0xaa}, .flags = 0}}});
    write_package("app.package", app);
    // --tile selects by physical tile number. Tile 0's 4 data bytes are followed by 4 zero bytes
    // up to its memory size of 8.
    const auto first = run({"image", "app.package", "--tile", "0"});
    EXPECT_EQ(first.status, 0);
    EXPECT_EQ(first.out, std::string("\x01\x02\x03\x04\0\0\0\0", 8));
    // The one-line summary goes to standard error, so standard output carries only image bytes.
    EXPECT_EQ(first.err, "tile 0: load base 0x4c000, 8 bytes\n");

    ASSERT_EQ(run({"image", "app.package", "--tile", "7", "-o", "tile7.image"}).status, 0);
    // Tile 7 spans 0x4c000..0x4c012, 0x12 bytes. 0xaa sits at 0, followed by zeros for the rest of
    // its 4-byte segment and for the gap up to 0x4c010, then 0xbb and 0xcc; the gap is
    // zero-filled, not dropped.
    std::string expected(0x12, '\0');
    expected[0] = '\xaa';
    expected[0x10] = '\xbb';
    expected[0x11] = '\xcc';
    EXPECT_EQ(read("tile7.image"), expected);

    // A tile number that matches no physical tile is a refusal with status 1 that names the
    // package, not a usage error.
    const auto unknown = run({"image", "app.package", "--tile", "5"});
    EXPECT_EQ(unknown.status, 1);
    EXPECT_EQ(unknown.err, "tarn-package: app.package: Invalid: unknown tile 5\n");
}

TEST_F(ToolTest, VerbosePrintsTheLibrarysEvents) {
    write_package("sample.package", populated_application());
    // Without -v, standard error carries only the summary, even when the image goes to a file.
    const auto quiet = run({"image", "sample.package", "--tile", "0", "-o", "image"});
    EXPECT_EQ(quiet.err, "tile 0: load base 0x4c000, 8 bytes\n");

    // -v adds the library's log lines, each "LEVEL target: message" followed by key=value fields,
    // ahead of the tool's own summary.
    const auto text = run({"-v", "image", "sample.package", "--tile", "0", "-o", "image"});
    EXPECT_EQ(text.err, "INFO tarn_package: reading application package\n"
                        "INFO tarn_package: application package read tiles=1 compiler=0.1.0\n"
                        "TRACE tarn_package: reconstructing tile image physical_tile=0 load_base=0x4c000 "
                        "image_bytes=8\n"
                        "tile 0: load base 0x4c000, 8 bytes\n");

    // --verbose and --log-format are also accepted after the command. With json, each log line is
    // one object holding level, target and message, with the fields as top-level keys.
    const auto json = run({"validate", "sample.package", "--verbose", "--log-format", "json"});
    EXPECT_EQ(json.status, 0);
    std::vector<Json> events;
    std::istringstream lines(json.err);
    // Parsing each line on its own checks that the JSON log has one record per line; a record
    // spanning lines would fail to parse.
    for (std::string line; std::getline(lines, line);) {
        const auto event = parse_json(line);
        ASSERT_TRUE(event) << line;
        events.push_back(*event);
    }
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(
        events[0],
        Json::parse(R"({"level":"INFO","target":"tarn_package","message":"reading application package"})"));
    EXPECT_EQ(events[1],
              Json::parse(R"({"level":"INFO","target":"tarn_package","message":"application package read",
                                        "tiles":1,"compiler":"0.1.0"})"));
}

// Texts of a package reach the terminal escaped: a newline cannot forge a line, an escape
// sequence cannot reach the terminal, a NUL cannot cut a diagnostic.
TEST_F(ToolTest, TextsOfAPackageAreShownEscaped) {
    Application app = populated_application();
    app.compiler_version =
        "0.1\n" + std::string("x: ok (1 tile, compiler \x1b[31mred\xc2\x9b") + "\xe2\x80\xae";
    app.debug_symbols[0].name = std::string("ker\0nel\t", 8);
    write_package("odd.package", app);
    const std::string shown = "0.1\\nx: ok (1 tile, compiler \\x1b[31mred\\u009b\\u202e";

    const auto validated = run({"-v", "validate", "odd.package"});
    EXPECT_EQ(validated.status, 0);
    EXPECT_EQ(validated.out, "odd.package: ok (1 tile, compiler " + shown + ")\n");
    EXPECT_NE(validated.err.find(" compiler=\"" + shown + "\"\n"), std::string::npos) << validated.err;
    // With -v the text appears both in the ok line and in the compiler= log field. Two newlines on
    // standard error, one per log line, mean the embedded newline never reached it raw.
    EXPECT_EQ(std::ranges::count(validated.err, '\n'), 2);

    const auto inspected = run({"inspect", "odd.package"});
    EXPECT_NE(inspected.out.find("  Compiler version:   " + shown + "\n"), std::string::npos)
        << inspected.out;
    // The symbol's NUL and tab are shown as \x00 and \t, so the whole name stays visible on its
    // row.
    EXPECT_NE(inspected.out.find("  0x4c000  ker\\x00nel\\t\n"), std::string::npos) << inspected.out;

    // The library's message keeps the name as it is; the tool escapes it.
    write("nul.package", package_message([](auto root) {
              add_tile(root, {{0x4c000, 8}});
              // Two outputs with the same 7-byte name, NUL and escape included, make the library
              // refuse the package as a duplicate binding.
              auto outputs = root.initOutputs(2);
              for (unsigned i = 0; i < 2; ++i) {
                  outputs[i].setName(capnp::Text::Reader("nul\0in\x1b", 7));
              }
          }));
    const auto refused = run({"inspect", "nul.package"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err,
              "tarn-package: nul.package: Invalid: empty or duplicate binding nul\\x00in\\x1b\n");
    // A file name from the command line is escaped in errors too, so a newline in it cannot start
    // a second line.
    const auto named = run({"validate", "bad\nname"});
    EXPECT_EQ(named.err, "tarn-package: bad\\nname: Io: cannot open: No such file or directory\n");
}

// A package of a few hundred tiles, each with a few segments, goes through every command.
TEST_F(ToolTest, HandlesAPackageOfManyTiles) {
    // 400 tiles of 4 segments each. Segments start 0x1000 apart, with 0x800 bytes of memory and
    // 0x400 data bytes filled with the tile number truncated to a byte.
    constexpr std::uint32_t tile_count = 400;
    Application app = populated_application();
    app.tiles.clear();
    for (std::uint32_t tile = 0; tile < tile_count; ++tile) {
        TileImage image{.physical_tile = tile,
                        .entry_point = 0x4c000,
                        .command_address = 0,
                        .diagnostic_address = 0,
                        .segments = {}};
        for (std::uint32_t segment = 0; segment < 4; ++segment) {
            image.segments.push_back(
                Segment{.address = 0x4c000 + segment * 0x1000,
                        .memory_size = 0x800,
                        .data = std::vector<std::uint8_t>(0x400, static_cast<std::uint8_t>(tile)),
                        .flags = segment});
        }
        app.tiles.push_back(image);
    }
    // The package is made by pack from the library's JSON form and must equal the library writer's
    // bytes, so the two agree at this size.
    write("many.json", *json_text(application_to_json(app)));
    ASSERT_EQ(run({"pack", "many.json", "-o", "many.package"}).status, 0);
    EXPECT_EQ(read("many.package"), bytes_of(app));
    EXPECT_EQ(run({"validate", "many.package"}).out, "many.package: ok (400 tiles, compiler 0.1.0)\n");
    const auto inspected = run({"inspect", "many.package"});
    EXPECT_NE(inspected.out.find("Tiles (400):"), std::string::npos);
    // Tile 399's row: load range 0x4c000 to 0x4f000 + 0x800 = 0x4f800, and 4 × 0x400 = 4096
    // initialised bytes.
    EXPECT_NE(inspected.out.find("\n  399   0x4c000  4         0x4c000..0x4f800  4096\n"), std::string::npos)
        << inspected.out.substr(0, 2000);
    const auto dumped = run({"dump", "many.package"});
    ASSERT_EQ(dumped.status, 0);
    EXPECT_EQ(dumped.out, read("many.json")); // streamed, as the whole document would be
    // Packing the dump from standard input returns the same package bytes.
    EXPECT_EQ(run({"pack", "-"}, dumped.out).out, read("many.package"));
    const auto image = run({"image", "many.package", "--tile", "399"});
    // The image spans 0x4f800 − 0x4c000 = 0x3800 bytes and begins with data byte 399 & 0xff = 143.
    EXPECT_EQ(image.out.size(), 0x3800u);
    EXPECT_EQ(image.out[0], static_cast<char>(399 & 0xff));
}

TEST_F(ToolTest, DemoRunsTheWholeRoad) {
    // demo --keep road writes every artefact into road and lists each on standard output as
    // "road/FILE (" followed by details, with standard error left empty.
    const auto demo = run({"demo", "--keep", "road"});
    ASSERT_EQ(demo.status, 0) << demo.err;
    EXPECT_EQ(demo.err, "");
    for (const std::string file : {"sample.package", "tile0.image", "run.output", "profile.report",
                                   "profile.txt", "profile.trace.json", "profile.svg"}) {
        SCOPED_TRACE(file);
        EXPECT_NE(demo.out.find("road/" + file + " ("), std::string::npos) << demo.out;
        EXPECT_TRUE(std::filesystem::exists(path("road/" + file)));
    }
    EXPECT_EQ(run({"validate", "road/sample.package"}).status, 0);
    // tile0.image holds the same 8 bytes that image gives for the sample's tile 0.
    EXPECT_EQ(read("road/tile0.image"), std::string("\x01\x02\x03\x04\0\0\0\0", 8));
    const auto report = run({"report", "road/profile.report", "--format", "chrome-trace"});
    // The kept report renders to the same trace that demo wrote, so demo's files match what the
    // separate commands produce.
    EXPECT_EQ(report.out, read("road/profile.trace.json"));

    // Without --keep the temporary folder is gone when the demo ends.
    const auto temporary = run({"demo"});
    ASSERT_EQ(temporary.status, 0) << temporary.err;
    const std::string marker = ", in ";
    // The temporary folder's path is taken from the first output line, between ", in " and the
    // newline; it must be absolute and must be gone after the run.
    const auto start = temporary.out.find(marker) + marker.size();
    const std::string folder = temporary.out.substr(start, temporary.out.find('\n') - start);
    EXPECT_TRUE(folder.starts_with("/")) << folder;
    EXPECT_FALSE(std::filesystem::exists(folder)) << folder;
}

} // namespace
} // namespace tarn_package::testing
