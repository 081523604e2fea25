// The tool's ELF commands, run as a user runs them: image --format elf, dump --elf and pack of
// the JSON that names ELF files.
#include <tarn_package/elf.hpp>
#include <tarn_package/tarn_package.hpp>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "elf_fixture.hpp"
#include "fixtures.hpp"

namespace tarn_package::testing {
namespace {

// The tool's path comes from the build as a macro, and every command below runs that executable.
const std::string tool = TARN_PACKAGE_TOOL;

// Reads a whole file as bytes. A file that cannot be opened gives an empty vector, so a missing
// output shows up as a failed comparison.
std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), {}};
}

// Serialises the package in memory. EXPECT is used here instead of ASSERT because gtest's ASSERT
// macros only work in functions returning void, so on failure the later comparisons fail instead.
std::vector<std::uint8_t> package_bytes(const Application& app) {
    std::vector<std::uint8_t> bytes;
    EXPECT_TRUE(app.write(bytes).has_value());
    return bytes;
}

/// Runs the tool with `arguments` in `folder`.
CommandOutput run_tool(const ScratchFolder& folder, const std::string& arguments) {
    // The command goes through the shell, so arguments may hold pipes, redirections and further
    // commands joined by &&. The folder and tool path are single-quoted so that spaces in them
    // survive.
    return run_command("cd '" + folder.path().string() + "' && '" + tool + "' " + arguments);
}

// Each package is dumped to ELF files and JSON, then packed back three ways. Every result must
// equal the first package's bytes exactly.
TEST(ElfTool, DumpedPackagesPackBackByteForByte) {
    Application with_empty_tile = populated_application();
    // Tile 7 gets an entry point but no segments, so the dump must still write a file for it and
    // pack must still restore it.
    with_empty_tile.tiles.push_back(TileImage{.physical_tile = 7, .entry_point = 0x4c000});
    const struct {
        const char* name;
        Application app;
    } cases[] = {
        {"the sample", populated_application()},
        {"every record", every_record_application()},
        {"a tile without segments", with_empty_tile},
        {"300 generated tiles", generated_application(300)},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        const ScratchFolder folder;
        const auto bytes = package_bytes(test.app);
        folder.write("app.tp", bytes);
        // dump --elf writes one tile-N.elf per tile into out, plus the package.json that names
        // them. A success prints nothing on either stream.
        const auto dumped = run_tool(folder, "dump app.tp --elf out");
        ASSERT_EQ(dumped.status, 0) << dumped.err;
        EXPECT_EQ(dumped.out + dumped.err, "");
        // Each file must equal tile_elf's bytes for the same tile. For 300 generated tiles this
        // checks tile-0.elf through tile-299.elf.
        for (const TileImage& tile : test.app.tiles) {
            const auto name = "tile-" + std::to_string(tile.physical_tile) + ".elf";
            ASSERT_EQ(read_bytes(folder.path() / "out" / name),
                      tile_elf(test.app, tile.physical_tile).value());
        }
        // The files are found beside the JSON, from any folder, and from standard input in theirs.
        const auto packed = run_tool(folder, "pack out/package.json -o back.tp");
        ASSERT_EQ(packed.status, 0) << packed.err;
        EXPECT_EQ(read_bytes(folder.path() / "back.tp"), bytes);
        // The first pack writes to standard output, and cmp fails the whole chain on any differing
        // byte. The second runs inside out, reads the JSON from standard input and writes stdin.tp
        // one level up.
        const auto piped = run_tool(folder, "pack out/package.json -o - | cmp - app.tp && cd out && '" +
                                                tool + "' pack - -o ../stdin.tp < package.json");
        ASSERT_EQ(piped.status, 0) << piped.err;
        EXPECT_EQ(read_bytes(folder.path() / "stdin.tp"), bytes);
    }
}

// Tile 9 of the every-record package has two segments. Tile 7 is added with nothing but its
// number, so it has no image.
TEST(ElfTool, ImageWritesTheTileElf) {
    const ScratchFolder folder;
    Application app = every_record_application();
    app.tiles.push_back(TileImage{.physical_tile = 7});
    folder.write("app.tp", package_bytes(app));
    const auto one = run_tool(folder, "image app.tp --tile 9 --format elf -o tile.elf");
    ASSERT_EQ(one.status, 0) << one.err;
    EXPECT_EQ(read_bytes(folder.path() / "tile.elf"), tile_elf(app, 9).value());

    // --all writes every tile that has an image into images, named as dump names them. It also
    // writes images.json, which names each file and gives the reason for a tile left out.
    const auto all = run_tool(folder, "image app.tp --all images --format elf");
    ASSERT_EQ(all.status, 0) << all.err;
    EXPECT_EQ(read_bytes(folder.path() / "images" / "tile-0.elf"), tile_elf(app, 0).value());
    EXPECT_EQ(read_bytes(folder.path() / "images" / "tile-9.elf"), tile_elf(app, 9).value());
    const auto manifest =
        run_command("cat '" + (folder.path() / "images" / "images.json").string() + "'").out;
    EXPECT_NE(manifest.find("\"file\": \"tile-9.elf\""), std::string::npos) << manifest;
    EXPECT_NE(manifest.find("\"reason\": \"Invalid: tile has no loadable segments\""), std::string::npos)
        << manifest;

    // As for flat images, a tile without segments has no image, and an unknown tile none either.
    const struct {
        const char* arguments;
        int status;
        const char* err;
    } cases[] = {
        {"image app.tp --tile 7 --format elf -o x.elf", 1,
         "tarn-package: app.tp: Invalid: tile has no loadable segments\n"},
        {"image app.tp --tile 5 --format elf -o x.elf", 1, "tarn-package: app.tp: Invalid: unknown tile 5\n"},
        {"image app.tp --tile 0 --format coff -o x.elf", 2, "--format: coff not in {binary,elf}"},
        {"dump app.tp --elf out -o x.json", 2, "--output excludes --elf"},
    };
    // Status 1 marks a package the tool could not make an image of, and status 2 marks refused
    // arguments. The message is searched for rather than compared whole.
    for (const auto& test : cases) {
        SCOPED_TRACE(test.arguments);
        const auto output = run_tool(folder, test.arguments);
        EXPECT_EQ(output.status, test.status);
        EXPECT_NE(output.err.find(test.err), std::string::npos) << output.err;
    }
}

/// A package JSON whose one tile names `elf`.
std::string package_naming(const std::string& elf) {
    return R"({"compiler_version": "0.1.0", "tiles": [{"physical_tile": 0, "command_address": 311552,
        "diagnostic_address": 311808, "elf": ")" +
           elf + R"("}], "inputs": [], "outputs": [], "weights": [], "host_exchange": {"startup_mark": 0,
        "command_page": 0, "command_offset": 0, "pages": [], "attach_order": [], "calls": []},
        "entry_points": [], "device_config_writes": [], "profile_tiles": [], "debug_symbols": [],
        "debug_regions": []})";
}

TEST(ElfTool, PacksWhatTheSystemLinkerWrites) {
    const ScratchFolder folder;
    {
        // The braces close both streams before the shell runs, so the assembler and the tool read
        // complete files.
        std::ofstream source(folder.path() / "kernel.s");
        source
            << ".text\n.globl _start\n_start:\n  nop\n  ret\n.data\n  .long 1, 2, 3\n.bss\n  .skip 0x100\n";
        std::ofstream(folder.path() / "package.json") << package_naming("build/kernel.elf");
    }
    const auto built =
        run_tool(folder, "--version >/dev/null && mkdir build && as --32 -o build/kernel.o kernel.s && "
                         "ld -m elf_i386 -n -Ttext=0x4c000 -o build/kernel.elf build/kernel.o");
    ASSERT_EQ(built.status, 0) << built.err;
    const auto packed = run_tool(folder, "pack package.json -o app.tp");
    ASSERT_EQ(packed.status, 0) << packed.err;
    const auto app = Application::read(read_bytes(folder.path() / "app.tp"));
    ASSERT_TRUE(app.has_value()) << app.error();
    const TileImage& tile = app->tiles[0];
    // _start is the first byte of .text, so the entry point is the text address. The command
    // address 311552 is 0x4c100, as written in the JSON.
    EXPECT_EQ(tile.entry_point, 0x4c000U);
    EXPECT_EQ(tile.command_address, 311552U);

    // Each segment is a PT_LOAD header as readelf shows it, with the bytes it names.
    const auto elf = read_bytes(folder.path() / "build" / "kernel.elf");
    // readelf -lW prints each program header on one line. A line whose first word is LOAD then
    // holds offset, virtual address, physical address, file size and memory size in hex.
    std::istringstream lines(
        run_command("readelf -lW '" + (folder.path() / "build" / "kernel.elf").string() + "'").out);
    std::size_t index = 0;
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string type;
        std::uint64_t offset = 0, address = 0, physical = 0, file_size = 0, memory_size = 0;
        if (!(fields >> type) || type != "LOAD") {
            continue;
        }
        // std::hex accepts the 0x prefix readelf prints. The physical address is read only to
        // reach the sizes behind it.
        fields >> std::hex >> offset >> address >> physical >> file_size >> memory_size;
        ASSERT_LT(index, tile.segments.size());
        const Segment& segment = tile.segments[index++];
        EXPECT_EQ(segment.address, address) << line;
        EXPECT_EQ(segment.memory_size, memory_size) << line;
        // The segment's data must be exactly the file's bytes from offset for file_size, so the
        // .bss space shows only in memory_size.
        EXPECT_EQ(segment.data,
                  std::vector<std::uint8_t>(elf.begin() + static_cast<std::ptrdiff_t>(offset),
                                            elf.begin() + static_cast<std::ptrdiff_t>(offset + file_size)))
            << line;
    }
    // Every segment must match a LOAD header, in readelf's order, with none left over on either
    // side.
    EXPECT_EQ(index, tile.segments.size());
}

// Pack must fail with status 1 and write no package when a tile's ELF file is empty, missing or
// holds overlapping segments.
TEST(ElfTool, PackRefusesTilesWhoseElfFileIsRefused) {
    const ScratchFolder folder;
    folder.write("empty.elf", {});
    // The two segments run 0x4c000..0x4c020 and 0x4c010..0x4c030, so the second starts 0x10 bytes
    // inside the first.
    folder.write("overlap.elf",
                 fixture_elf(1, 1, 0x4c000,
                             {FixtureHeader{.address = 0x4c000, .memory_size = 0x20, .bytes = {1}},
                              FixtureHeader{.address = 0x4c010, .memory_size = 0x20, .bytes = {2}}}));
    const struct {
        const char* elf;
        const char* err;
    } cases[] = {
        {"empty.elf", "tarn-package: package.json: Invalid: tiles[0].elf: empty.elf: not an ELF file\n"},
        {"missing.elf",
         "tarn-package: package.json: Io: cannot open missing.elf: No such file or directory\n"},
        {"overlap.elf", "tarn-package: package.json: Invalid: overlapping segments on tile 0: "
                        "0x4c000..0x4c020 and 0x4c010..0x4c030\n"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.elf);
        std::ofstream(folder.path() / "package.json") << package_naming(test.elf);
        const auto output = run_tool(folder, "pack package.json -o app.tp");
        EXPECT_EQ(output.status, 1);
        // Only the start of the message is matched.
        EXPECT_TRUE(output.err.starts_with(test.err)) << output.err;
        // A refusal must leave no package file behind.
        EXPECT_FALSE(std::filesystem::exists(folder.path() / "app.tp"));
    }
}

} // namespace
} // namespace tarn_package::testing
