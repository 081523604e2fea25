// The tool's inputs and outputs when they misbehave: memory that runs out, files far larger than
// their message, endless streams, full devices, writes that fail part way, files of the other
// kind or framing.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <capnp/serialize-packed.h>
#include <kj/io.h>

#include <algorithm>
#include <filesystem>

#include "application.capnp.h"
#include "fixtures.hpp"
#include "message_tools.hpp"
#include "tool_fixture.hpp"

namespace tarn_package::testing {
namespace {

namespace fs = std::filesystem;

std::string bytes_of(const Application& app) {
    std::vector<std::uint8_t> bytes;
    EXPECT_TRUE(app.write(bytes));
    return {bytes.begin(), bytes.end()};
}

// A valid package of `tiles` tiles, each with one segment of `segment_bytes` initialised bytes.
Application package_of(std::uint32_t tiles, std::uint32_t segment_bytes) {
    Application app = populated_application();
    app.tiles.clear();
    for (std::uint32_t tile = 0; tile < tiles; ++tile) {
        app.tiles.push_back(
            TileImage{.physical_tile = tile,
                      .entry_point = 0x4c000,
                      .command_address = 0,
                      .diagnostic_address = 0,
                      .segments = {Segment{
                          .address = 0x4c000,
                          .memory_size = segment_bytes,
                          .data = std::vector<std::uint8_t>(segment_bytes, static_cast<std::uint8_t>(tile)),
                          .flags = 0}}});
    }
    return app;
}

// The thread sanitizer's runtime writes a file at start, before the tool can ignore SIGXFSZ, so
// under it the tool cannot start at all under a file size limit of zero.
#ifdef __SANITIZE_THREAD__
constexpr bool starts_under_zero_file_size_limit = false;
#else
constexpr bool starts_under_zero_file_size_limit = true;
#endif

std::size_t line_count(const std::string& text) {
    return static_cast<std::size_t>(std::ranges::count(text, '\n'));
}

class ToolIoTest : public ToolTest {
  protected:
    /// The names in the working folder, sorted: a failed output must leave no temporary file.
    [[nodiscard]] std::vector<std::string> folder_names() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(path(""))) {
            names.push_back(entry.path().filename().string());
        }
        std::ranges::sort(names);
        return names;
    }

    void sparse_file(const std::string& name, std::string_view start, std::uintmax_t size) const {
        write(name, start);
        fs::resize_file(path(name), size);
    }
};

// Whatever runs out, a command ends with one line and status 1, never with an abort.
TEST_F(ToolIoTest, NeverAbortsWhenMemoryRunsOut) {
    if (!address_space_limits_work) {
        GTEST_SKIP() << "the sanitizer's shadow memory does not fit under ulimit -v";
    }
    sparse_file("sparse.bin", "", std::uintmax_t{1} << 30);
    write_package("big.package", package_of(128, 0x80000)); // 64 MiB of segment data
    const struct {
        std::string script;
        bool on_standard_output; // every command reports on standard error
    } cases[] = {
        {"ulimit -v 400000; exec \"$1\" validate sparse.bin", false},
        {"ulimit -v 400000; exec \"$1\" inspect sparse.bin", false},
        {"ulimit -v 400000; exec \"$1\" validate - < sparse.bin", false},
        {"ulimit -v 100000; exec \"$1\" validate big.package", false},
        {"ulimit -v 100000; exec \"$1\" dump big.package -o big.json", false},
        {"ulimit -v 100000; exec \"$1\" image big.package --tile 3 -o tile.image", false},
    };
    const auto before = folder_names();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        const auto result = shell(c.script);
        EXPECT_EQ(result.status, 1);
        const std::string& report = c.on_standard_output ? result.out : result.err;
        EXPECT_EQ(line_count(report), 1u) << report;
        EXPECT_EQ(result.err.find("terminate"), std::string::npos) << result.err;
        EXPECT_EQ(c.on_standard_output ? result.err : result.out, "");
        EXPECT_EQ(folder_names(), before);
    }
}

// A file is read as far as its message reaches, and a stream only as far as the reader needs.
TEST_F(ToolIoTest, ReadsOnlyAsFarAsTheMessage) {
    const std::string sample = bytes_of(populated_application());
    sparse_file("huge.package", sample, std::uintmax_t{4} << 30);
    ASSERT_EQ(run({"demo", "--keep", "demo"}).status, 0);
    const struct {
        std::string script;
        int status;
        std::string shown; // a prefix of standard output, or of standard error for a refusal
    } cases[] = {
        // A mapped file of 4 GiB, and the same as a stream when the address space is too small to
        // map it; both must end within the CPU time limit.
        {"ulimit -t 20; exec \"$1\" validate huge.package", 0, "huge.package: ok (1 tile, compiler 0.1.0)\n"},
        {"ulimit -t 20 -v 600000; exec \"$1\" validate huge.package", 0,
         "huge.package: ok (1 tile, compiler 0.1.0)\n"},
        {"ulimit -t 20; exec \"$1\" validate - < huge.package", 0, "-: ok (1 tile, compiler 0.1.0)\n"},
        {"ulimit -t 20; exec \"$1\" validate - < /dev/zero", 1, "tarn-package: -: Capnp: "},
        {"ulimit -t 20; exec \"$1\" validate /dev/zero", 1, "tarn-package: /dev/zero: Capnp: "},
        {"ulimit -t 20; cat /dev/zero | \"$1\" validate -", 1, "tarn-package: -: Capnp: "},
        {"ulimit -t 20; exec \"$1\" report - < /dev/zero > /dev/null", 1, ""},
        {"ulimit -t 20; exec \"$1\" pack - < /dev/zero -o never.package", 1, ""},
        {"ulimit -t 20; exec \"$1\" pack /dev/zero -o never.package", 1, ""},
        // The run output is read as far as the package's outputs reach.
        {"ulimit -t 20; exec \"$1\" profile demo/sample.package /dev/zero --clock-hz 1 -o zero.report", 0,
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        if (!address_space_limits_work && c.script.find(" -v ") != std::string::npos) {
            continue;
        }
        const auto result = shell(c.script);
        EXPECT_EQ(result.status, c.status) << result.err;
        const std::string& shown = c.status == 0 ? result.out : result.err;
        EXPECT_TRUE(shown.starts_with(c.shown)) << shown;
    }
    EXPECT_FALSE(fs::exists(path("never.package")));
    const auto report = run({"report", "zero.report", "--format", "json"});
    EXPECT_EQ(report.status, 0) << report.err;
    EXPECT_NE(report.out.find("\"start_cycle\": 0"), std::string::npos) << report.out;
}

TEST_F(ToolIoTest, AFailingStandardOutputIsAnError) {
    write_package("sample.package", populated_application());
    ASSERT_EQ(run({"dump", "sample.package", "-o", "sample.json"}).status, 0);
    ASSERT_EQ(run({"demo", "--keep", "demo"}).status, 0);
    for (const std::string command :
         {"validate sample.package", "inspect sample.package", "dump sample.package", "pack sample.json",
          "image sample.package --tile 0", "example", "report demo/profile.report",
          "report demo/profile.report --format json",
          "profile demo/sample.package demo/run.output --clock-hz 1"}) {
        SCOPED_TRACE(command);
        const auto result = shell("exec \"$1\" " + command + " > /dev/full");
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, "tarn-package: standard output: Io: cannot write: No space left on device\n");
    }
}

// An output file appears whole or not at all: a write that fails part way (here at the file size
// limit) leaves the file that was there untouched and no temporary file beside it.
TEST_F(ToolIoTest, AFailedWriteLeavesTheFileAsItWas) {
    write_package("many.package", package_of(64, 0x1000));
    ASSERT_EQ(run({"dump", "many.package", "-o", "many.json"}).status, 0);
    const std::string precious = "the file that was here\n";
    const struct {
        std::string limit; // the file size limit in 512-byte blocks, as the shell's ulimit -f takes it
        std::string command;
    } cases[] = {
        {"4", "dump many.package -o victim"},
        {"0", "dump many.package -o victim"},
        {"4", "pack many.json -o victim"},
        {"0", "pack many.json -o victim"},
        {"4", "inspect many.package -o victim"},
        {"0", "example -o victim"},
        {"4", "image many.package --tile 1 -o victim"},
    };
    write("victim", precious);
    write("status", "");
    const auto before = folder_names();
    for (const auto& c : cases) {
        if (c.limit == "0" && !starts_under_zero_file_size_limit) {
            continue;
        }
        SCOPED_TRACE(c.limit + ": " + c.command);
        // The limit holds for the tool alone: its diagnostic goes through a pipe, which has none.
        const auto result = shell("{ (ulimit -f " + c.limit + "; exec \"$1\" " + c.command +
                                  ") 2>&1; echo $? > status; } | cat >&2; exit $(cat status)");
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, "tarn-package: victim: Io: cannot write: File too large\n");
        EXPECT_EQ(read("victim"), precious);
        EXPECT_EQ(folder_names(), before);
    }
}

TEST_F(ToolIoTest, AReplacedFileKeepsItsModeAndLinks) {
    write_package("sample.package", populated_application());
    const std::string json = run({"dump", "sample.package"}).out;
    write("kept", "old\n");
    fs::permissions(path("kept"), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    fs::create_symlink("target.json", path("link.json"));
    ASSERT_EQ(run({"dump", "sample.package", "-o", "kept"}).status, 0);
    ASSERT_EQ(run({"dump", "sample.package", "-o", "link.json"}).status, 0);
    EXPECT_EQ(read("kept"), json);
    EXPECT_EQ(fs::status(path("kept")).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_TRUE(fs::is_symlink(path("link.json")));
    EXPECT_EQ(read("target.json"), json);

    // A device is written, not replaced.
    const auto discarded = run({"dump", "sample.package", "-o", "/dev/null"});
    EXPECT_EQ(discarded.status, 0) << discarded.err;
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
    EXPECT_EQ(folder_names(),
              (std::vector<std::string>{"kept", "link.json", "sample.package", "target.json"}));
}

// The application message of the sample in the packed framing and without a segment table.
std::pair<std::string, std::string> other_framings(const std::string& framed) {
    const std::span bytes(reinterpret_cast<const std::uint8_t*>(framed.data()), framed.size());
    const auto words = aligned_words(bytes);
    capnp::FlatArrayMessageReader reader(words);
    capnp::MallocMessageBuilder builder;
    builder.setRoot(reader.getRoot<tarn_package::schema::application::Application>());
    kj::VectorOutputStream packed;
    capnp::writePackedMessage(packed, builder);
    const auto segments = builder.getSegmentsForOutput();
    EXPECT_EQ(segments.size(), 1u);
    const auto flat = segments[0].asBytes();
    return {std::string(packed.getArray().asChars().begin(), packed.getArray().size()),
            std::string(flat.asChars().begin(), flat.size())};
}

TEST_F(ToolIoTest, RefusesTheOtherKindAndTheOtherFramings) {
    const std::string sample = bytes_of(populated_application());
    const auto [packed, flat] = other_framings(sample);
    write("sample.package", sample);
    write("packed.package", packed);
    write("flat.package", flat);
    ASSERT_EQ(run({"demo", "--keep", "demo"}).status, 0);
    const std::string report = read("demo/profile.report");
    const std::string packed_error =
        "Capnp: FAILED: the message is packed; expected the standard stream framing";
    const std::string flat_error =
        "Capnp: FAILED: the message has no segment table (flat); expected the standard stream framing";
    const struct {
        std::vector<std::string> arguments;
        std::string input;
        std::string error;
    } cases[] = {
        {{"report", "sample.package"},
         "",
         "sample.package: not a profile report: it is an application package"},
        {{"report", "-"}, sample, "-: not a profile report: it is an application package"},
        {{"inspect", "demo/profile.report"},
         "",
         "demo/profile.report: not an application package: it is a profile report"},
        {{"dump", "-"}, report, "-: not an application package: it is a profile report"},
        {{"inspect", "packed.package"}, "", "packed.package: " + packed_error},
        {{"inspect", "-"}, packed, "-: " + packed_error},
        {{"image", "flat.package", "--tile", "0"}, "", "flat.package: " + flat_error},
        {{"dump", "-"}, flat, "-: " + flat_error},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        const auto result = run(c.arguments, c.input);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, "tarn-package: " + c.error + "\n");
        EXPECT_EQ(result.out, "");
    }
    const auto validated = run({"validate", "demo/profile.report", "packed.package"});
    EXPECT_EQ(validated.err,
              "tarn-package: demo/profile.report: not an application package: it is a profile report\n"
              "tarn-package: packed.package: " +
                  packed_error + "\n");
}

} // namespace
} // namespace tarn_package::testing
