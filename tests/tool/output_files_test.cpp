// Where the tool's outputs land: names it makes up never write through a planted link, names of
// open descriptors write into them, an output never replaces an input, an interrupted output
// leaves nothing behind, and runs of zeros cost no disk.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "fixtures.hpp"
#include "tool_fixture.hpp"
#include "tool_io.hpp"

namespace tarn_package::testing {
namespace {

namespace fs = std::filesystem;

class OutputFilesTest : public ToolTest {
  protected:
    /// The names in the folder `folder` of the working folder, sorted.
    [[nodiscard]] std::vector<std::string> names_in(const std::string& folder) const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(path(folder))) {
            names.push_back(entry.path().filename().string());
        }
        std::ranges::sort(names);
        return names;
    }
};

// Names the tool makes up inside a folder replace whatever another user planted there: a link
// to a file of theirs (the victim) or to a place where a new file would appear.
TEST_F(OutputFilesTest, GeneratedNamesReplacePlantedLinks) {
    write_package("app.package", populated_application());
    const std::string victim = "victim's secret\n";
    const struct {
        std::vector<std::string> arguments;
        std::string folder;
        std::vector<std::string> planted; // names inside the folder made links
    } cases[] = {
        {{"image", "app.package", "--all", "images"}, "images", {"tile-0.bin", "images.json"}},
        {{"demo", "--keep", "kept"}, "kept", {"sample.package", "tile0.image", "run.output", "profile.svg"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        fs::create_directory(path(c.folder));
        write("victim", victim);
        for (std::size_t i = 0; i < c.planted.size(); ++i) {
            // The first link leads to the victim, the others to where nothing is yet.
            const fs::path target =
                i == 0 ? fs::path(path("victim")) : fs::path(path("elsewhere-" + c.planted[i]));
            fs::create_symlink(target, path(c.folder + "/" + c.planted[i]));
        }
        const auto result = run(c.arguments);
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(read("victim"), victim);
        for (const auto& name : c.planted) {
            SCOPED_TRACE(name);
            EXPECT_FALSE(fs::exists(path("elsewhere-" + name)));
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path(c.folder + "/" + name))));
        }
    }
    EXPECT_EQ(read("images/tile-0.bin"), run({"image", "app.package", "--tile", "0"}).out);
    EXPECT_EQ(read("kept/sample.package"), run({"example", "--profiled"}).out);
    EXPECT_EQ(names_in("images"), (std::vector<std::string>{"images.json", "tile-0.bin"}));
}

// /dev/stdout and its kin are the descriptors the shell opened: a redirect that appends keeps
// what was there, a pipe receives the output, and a descriptor that is not open is an error.
TEST_F(OutputFilesTest, DescriptorNamesWriteIntoTheOpenDescriptor) {
    write_package("s.package", populated_application());
    const std::string json = run({"dump", "s.package"}).out;
    ASSERT_FALSE(json.empty());
    const struct {
        std::string script;
        std::string file; // where the output lands, after "header\n"
    } cases[] = {
        {"exec \"$1\" dump s.package -o /dev/stdout >> log", "log"},
        {"exec \"$1\" dump s.package -o /dev/stderr 2>> log", "log"},
        {"exec \"$1\" dump s.package -o /dev/fd/5 5>> log", "log"},
        {"exec \"$1\" dump s.package -o /proc/self/fd/5 5>> log", "log"},
        {"\"$1\" dump s.package -o /dev/stdout | cat >> log", "log"},
        {"\"$1\" dump s.package -o /dev/fd/1 | cat >> log", "log"},
        {"exec \"$1\" dump s.package -o /dev/stdout 3>> log >&3", "log"},
        {"ln -s /dev/stdout out-link; exec \"$1\" dump s.package -o out-link >> log", "log"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        write("log", "header\n");
        const auto result = shell(c.script);
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(read(c.file), "header\n" + json);
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path("log"))));
    }
    const auto closed = shell("exec \"$1\" dump s.package -o /dev/fd/9");
    EXPECT_EQ(closed.status, 1);
    EXPECT_EQ(closed.err, "tarn-package: /dev/fd/9: Io: cannot open: Bad file descriptor\n");
}

// A command whose output is one of its inputs is refused before it writes anything, naming
// both, however the two names reach the file.
TEST_F(OutputFilesTest, AnOutputThatIsAnInputIsRefused) {
    write_package("a.package", populated_application());
    ASSERT_EQ(run({"dump", "a.package", "-o", "a.json"}).status, 0);
    ASSERT_EQ(run({"demo", "--keep", "demo"}).status, 0);
    fs::create_symlink("a.package", path("link.package"));
    fs::create_hard_link(path("a.package"), path("hard.package"));
    fs::create_directory(path("images"));
    fs::create_hard_link(path("a.package"), path("images/tile-0.bin"));
    const struct {
        std::string script;
        std::string error;
    } cases[] = {
        {"inspect a.package --svg a.package",
         "a.package: Invalid: output is the same file as the input a.package"},
        {"inspect a.package -o a.package",
         "a.package: Invalid: output is the same file as the input a.package"},
        {"dump a.package -o a.package", "a.package: Invalid: output is the same file as the input a.package"},
        {"pack a.json -o a.json", "a.json: Invalid: output is the same file as the input a.json"},
        {"image a.package --tile 0 -o link.package",
         "link.package: Invalid: output is the same file as the input a.package"},
        {"dump a.package -o hard.package",
         "hard.package: Invalid: output is the same file as the input a.package"},
        {"dump - -o a.package < a.package",
         "a.package: Invalid: output is the same file as the input standard input"},
        {"dump a.package >> a.package",
         "standard output: Invalid: output is the same file as the input a.package"},
        {"image hard.package --all images",
         "images/tile-0.bin: Invalid: output is the same file as the input hard.package"},
        {"profile demo/sample.package demo/run.output --clock-hz 1 -o demo/run.output",
         "demo/run.output: Invalid: output is the same file as the input demo/run.output"},
        {"profile demo/sample.package demo/run.output --clock-hz 1 -o demo/sample.package",
         "demo/sample.package: Invalid: output is the same file as the input demo/sample.package"},
        {"report demo/profile.report -o demo/profile.report",
         "demo/profile.report: Invalid: output is the same file as the input demo/profile.report"},
    };
    const std::string package = read("a.package");
    const std::string json = read("a.json");
    const std::string run_output = read("demo/run.output");
    const std::string profile = read("demo/profile.report");
    const std::string sample = read("demo/sample.package");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        const auto result = shell("exec \"$1\" " + c.script);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, "tarn-package: " + c.error + "\n");
        EXPECT_EQ(read("a.package"), package);
        EXPECT_EQ(read("a.json"), json);
        EXPECT_EQ(read("demo/run.output"), run_output);
        EXPECT_EQ(read("demo/profile.report"), profile);
        EXPECT_EQ(read("demo/sample.package"), sample);
    }
    // Nothing was written beside them either: no svg, no image, no temporary file.
    EXPECT_EQ(names_in("images"), (std::vector<std::string>{"tile-0.bin"}));
    // A link to the input as a name the tool made up is replaced, not the input.
    fs::remove(path("images/tile-0.bin"));
    fs::create_symlink(path("a.package"), path("images/tile-0.bin"));
    EXPECT_EQ(run({"image", "a.package", "--all", "images"}).status, 0);
    EXPECT_EQ(read("a.package"), package);
}

// An output interrupted by SIGINT, SIGTERM or SIGHUP leaves neither its temporary file nor a
// changed target; the process still ends by the signal. A signal the tool was started with
// ignored stays ignored.
TEST(InterruptedOutputTest, LeavesNoTemporaryFileBehind) {
    const struct {
        int signal_number;
        bool ignored;
    } cases[] = {{SIGINT, false}, {SIGTERM, false}, {SIGHUP, false}, {SIGHUP, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(strsignal(c.signal_number)) + (c.ignored ? ", ignored" : ""));
        const TemporaryFolder folder;
        const auto target = folder.path() / "out.txt";
        write_file(target, "before\n");
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (c.ignored) {
                ::signal(c.signal_number, SIG_IGN);
            }
            const auto written = tool::with_output(target.string(), [&](std::ostream& out) -> Result<void> {
                out << std::string(std::size_t{1} << 20, 'x');
                out.flush();
                ::raise(c.signal_number);
                out << "after\n";
                return {};
            });
            ::_exit(written ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        if (c.ignored) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
            EXPECT_EQ(read_file(target), std::string(std::size_t{1} << 20, 'x') + "after\n");
        } else {
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal_number) << status;
            EXPECT_EQ(read_file(target), "before\n");
        }
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder.path())) {
            names.push_back(entry.path().filename().string());
        }
        EXPECT_EQ(names, std::vector<std::string>{"out.txt"});
    }
}

// A temporary folder of the tool's own (the demo's) goes with its files when a signal ends the
// tool, however many files it holds; once forgotten, it stays.
TEST(InterruptedOutputTest, RemovesTheTemporaryFolder) {
    for (const bool forgotten : {false, true}) {
        SCOPED_TRACE(forgotten ? "forgotten" : "marked");
        const TemporaryFolder outer;
        const auto folder = outer.path() / "work";
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            fs::create_directory(folder);
            tool::remove_folder_on_signal(folder.string());
            for (int file = 0; file < 300; ++file) {
                write_file(folder / ("file-with-a-long-name-" + std::to_string(file)), "x");
            }
            if (forgotten) {
                tool::forget_folder_on_signal();
            }
            ::raise(SIGTERM);
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
        EXPECT_EQ(fs::exists(folder), forgotten);
    }
}

// Whether the working folder's file system keeps holes; where it does not, there is nothing to
// measure.
bool holes_work(const fs::path& folder) {
    const auto probe = folder / "probe";
    write_file(probe, "");
    fs::resize_file(probe, std::uintmax_t{1} << 20);
    struct stat info {};
    const bool sparse = ::stat(probe.c_str(), &info) == 0 && info.st_blocks == 0;
    fs::remove(probe);
    return sparse;
}

std::uint64_t disk_bytes(const std::string& file) {
    struct stat info {};
    EXPECT_EQ(::stat(file.c_str(), &info), 0) << file;
    return static_cast<std::uint64_t>(info.st_blocks) * 512;
}

// Images of segments without data are zeros over the whole window: they are written as holes,
// and read back as the zeros they are.
TEST_F(OutputFilesTest, ZeroRunsOfImagesAreHoles) {
    if (!holes_work(path(""))) {
        GTEST_SKIP() << "the file system of the test folder keeps no holes";
    }
    constexpr std::uint32_t window = 0x9c000;
    Application app = minimal_application();
    app.tiles.clear();
    for (std::uint32_t tile = 0; tile < 200; ++tile) {
        app.tiles.push_back(TileImage{.physical_tile = tile,
                                      .entry_point = 0x4c000,
                                      .command_address = 0,
                                      .diagnostic_address = 0,
                                      .segments = {Segment{.address = 0x4c000, .memory_size = window}}});
    }
    // One tile with data at both ends and zeros between: only the blocks with data take disk.
    app.tiles[1].segments.front().data = std::vector<std::uint8_t>(window, 0);
    app.tiles[1].segments.front().data.front() = 1;
    app.tiles[1].segments.front().data.back() = 2;
    write_package("empty.package", app);

    const auto all = run({"image", "empty.package", "--all", "images"});
    ASSERT_EQ(all.status, 0) << all.err;
    const auto one = run({"image", "empty.package", "--tile", "1", "-o", "one.image"});
    ASSERT_EQ(one.status, 0) << one.err;

    std::uint64_t disk = 0;
    for (std::uint32_t tile = 0; tile < 200; ++tile) {
        const std::string file = path("images/tile-" + std::to_string(tile) + ".bin");
        EXPECT_EQ(fs::file_size(file), window);
        disk += disk_bytes(file);
    }
    EXPECT_LE(disk, 2 * 4096 * 4u); // the two data blocks of tile 1, with room for metadata
    EXPECT_LE(disk_bytes(path("one.image")), 2 * 4096 * 4u);
    std::string expected(window, '\0');
    expected.front() = 1;
    expected.back() = 2;
    EXPECT_EQ(read("images/tile-1.bin"), expected);
    EXPECT_EQ(read("one.image"), expected);
    EXPECT_EQ(read("images/tile-0.bin"), std::string(window, '\0'));
}

} // namespace
} // namespace tarn_package::testing
