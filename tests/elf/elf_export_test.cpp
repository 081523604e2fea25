// Tiles written as ELF executables: what libelf reads back, and what readelf, llvm-readelf and
// objdump print of them.
#include <tarn_package/elf.hpp>
#include <tarn_package/tarn_package.hpp>

#include <gtest/gtest.h>

#include <sstream>

#include "elf_fixture.hpp"
#include "fixtures.hpp"

namespace tarn_package::testing {
namespace {

/// The tile that `elf` describes, with the numbers the file does not hold taken from `tile`.
TileImage read_back(const std::vector<std::uint8_t>& elf, const TileImage& tile) {
    auto back = tile_from_elf(elf, "tile.elf");
    EXPECT_TRUE(back.has_value()) << back.error();
    // On failure the caller gets a default tile, so its equality check fails and does not
    // dereference an empty result.
    if (!back) {
        return {};
    }
    // The import does not fill these three fields, so they are copied from the input. Any mismatch
    // the caller finds then comes from the fields the import does fill.
    back->physical_tile = tile.physical_tile;
    back->command_address = tile.command_address;
    back->diagnostic_address = tile.diagnostic_address;
    return *back;
}

// The widest case has a segment that ends exactly at 2^32, because 0xfffffff0 + 0x10 =
// 0x1_0000_0000.
TEST(ElfExport, TilesReadBackEqual) {
    const struct {
        const char* name;
        TileImage tile;
    } cases[] = {
        {"every segment kind", tile_of_every_segment_kind()},
        {"the sample's tile", populated_application().tiles[0]},
        {"no segments", TileImage{.physical_tile = 2, .entry_point = 0x4c000}},
        {"entry point and addresses at their widest",
         TileImage{.entry_point = 0xffffffff,
                   .command_address = 0xffffffff,
                   .diagnostic_address = 0xffffffff,
                   .segments = {Segment{.address = 0xfffffff0, .memory_size = 0x10, .data = {1}}}}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        // Each tile is exported together with the sample package's debug symbols, so the check
        // also shows that the symbols leave the segments read back unchanged.
        const auto elf = tile_to_elf(test.tile, populated_application().debug_symbols);
        ASSERT_TRUE(elf.has_value()) << elf.error();
        EXPECT_EQ(read_back(*elf, test.tile), test.tile);
    }
}

// Each of the 300 generated tiles has 1 + tile % 5 segments, so every count from 1 to 5 is
// exported.
TEST(ElfExport, EveryTileOfALargePackageReadsBackEqual) {
    const Application app = generated_application(300);
    // Validating first makes a failure here point at the generator and not at the ELF export.
    ASSERT_TRUE(app.validate().has_value());
    for (const TileImage& tile : app.tiles) {
        SCOPED_TRACE(tile.physical_tile);
        const auto elf = tile_elf(app, tile.physical_tile);
        ASSERT_TRUE(elf.has_value()) << elf.error();
        // ASSERT stops at the first bad tile, so one fault does not report up to 300 failures.
        ASSERT_EQ(read_back(*elf, tile), tile);
    }
}

// In the first case segment 0 is fine, and segment 1 holds 2 bytes of data in 1 byte of memory, so
// the message names segment 1.
TEST(ElfExport, RefusesWhatNoElfFileCanHold) {
    const struct {
        const char* name;
        TileImage tile;
        std::vector<DebugSymbol> symbols;
        std::vector<DebugRegion> regions;
        const char* message;
    } cases[] = {
        {"data longer than memory",
         TileImage{.segments = {Segment{.address = 0x4c000},
                                Segment{.address = 0x4c000, .memory_size = 1, .data = {1, 2}}}},
         {},
         {},
         "segment 1: data of 2 bytes is longer than its memory size 1"},
        {"NUL in a symbol name",
         TileImage{},
         {DebugSymbol{.name = std::string("a\0b", 3), .address = 1}},
         {},
         "debug symbol 0: name holds a NUL byte, which an ELF symbol name cannot"},
        {"NUL in a region name",
         TileImage{},
         {},
         {DebugRegion{.physical_tile = 0, .address = 1, .size = 1, .name = std::string("\0", 1)}},
         "debug region 0: name holds a NUL byte, which an ELF symbol name cannot"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        const auto elf = tile_to_elf(test.tile, test.symbols, test.regions);
        ASSERT_FALSE(elf.has_value());
        // Each message is prefixed with its error kind, "Invalid: ".
        EXPECT_EQ(elf.error().what(), std::string("Invalid: ") + test.message);
    }
    // Going by the expected message, tile 5 is not part of the sample package.
    const auto unknown = tile_elf(populated_application(), 5);
    ASSERT_FALSE(unknown.has_value());
    EXPECT_EQ(unknown.error().what(), "Invalid: unknown tile 5");
}

/// The LOAD lines of `readelf -lW`: offset, virtual and physical address, file and memory size
/// as numbers, then the flag letters.
struct LoadLine {
    // These are the hexadecimal columns readelf prints, in the order it prints them.
    std::uint64_t offset, address, physical, file_size, memory_size;
    std::string letters;
};

std::vector<LoadLine> load_lines(const std::string& readelf_output) {
    std::vector<LoadLine> lines;
    std::istringstream text(readelf_output);
    for (std::string line; std::getline(text, line);) {
        std::istringstream fields(line);
        std::string type;
        fields >> type;
        if (type != "LOAD") {
            continue;
        }
        LoadLine load{};
        // The std::hex extraction accepts the 0x prefix that readelf prints before each number.
        fields >> std::hex >> load.offset >> load.address >> load.physical >> load.file_size >>
            load.memory_size;
        // The flag column is three letters or spaces; the alignment follows it.
        std::string rest;
        std::getline(fields, rest);
        // After the memory size, the rest begins with one space and then the three-letter flag
        // column, e.g. " RW  0x1000" gives "RW ".
        load.letters = rest.substr(1, 3);
        lines.push_back(load);
    }
    return lines;
}

std::string flag_letters(std::uint32_t flags) {
    // The bit values match the ELF p_flags bits PF_R = 4, PF_W = 2 and PF_X = 1, so 5 gives "R E"
    // and 6 gives "RW ".
    return {(flags & 4) != 0 ? 'R' : ' ', (flags & 2) != 0 ? 'W' : ' ', (flags & 1) != 0 ? 'E' : ' '};
}

/// The flag words that `llvm-readobj -l` prints, one per program header.
std::vector<std::uint32_t> readobj_flags(const std::string& output) {
    std::vector<std::uint32_t> flags;
    const std::string marker = "Flags [ (";
    // Each search restarts one character after the previous match, so every occurrence is found
    // once.
    for (auto at = output.find(marker); at != std::string::npos; at = output.find(marker, at + 1)) {
        flags.push_back(
            static_cast<std::uint32_t>(std::stoul(output.substr(at + marker.size()), nullptr, 16)));
    }
    return flags;
}

// Tile number 1000 lies above every generated number, which is at most 39·3 + 1 = 118, so the
// added tile cannot collide.
TEST(ElfExport, ReadelfShowsTheSegmentsFieldForField) {
    const ScratchFolder folder;
    Application app = generated_application(40);
    app.tiles.push_back(tile_of_every_segment_kind());
    app.tiles.back().physical_tile = 1000;
    for (const TileImage& tile : app.tiles) {
        SCOPED_TRACE(tile.physical_tile);
        const auto path = folder.write("tile.elf", tile_elf(app, tile.physical_tile).value());
        const auto readelf = run_command("readelf -lW '" + path.string() + "'");
        ASSERT_EQ(readelf.status, 0) << readelf.err;
        const auto lines = load_lines(readelf.out);
        // readelf's letters show only the three low flag bits, while llvm-readobj shows the full
        // 32-bit word, which is needed for flags such as 0x80000000.
        const auto flags = readobj_flags(run_command("llvm-readobj-14 -l '" + path.string() + "'").out);
        // Each segment gives exactly one LOAD line, in the tile's own order, including segments of
        // memory size 0.
        ASSERT_EQ(lines.size(), tile.segments.size());
        ASSERT_EQ(flags.size(), tile.segments.size());
        // The tile is exported again so each segment's data can be found at the offset readelf
        // reports.
        const auto bytes = tile_elf(app, tile.physical_tile).value();
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const Segment& segment = tile.segments[i];
            EXPECT_EQ(lines[i].address, segment.address);
            EXPECT_EQ(lines[i].physical, segment.address);
            EXPECT_EQ(lines[i].file_size, segment.data.size());
            EXPECT_EQ(lines[i].memory_size, segment.memory_size);
            EXPECT_EQ(lines[i].letters, flag_letters(segment.flags));
            EXPECT_EQ(flags[i], segment.flags);
            // The bounds are checked before std::equal reads the exported bytes at that offset.
            ASSERT_LE(lines[i].offset + segment.data.size(), bytes.size());
            EXPECT_TRUE(std::equal(segment.data.begin(), segment.data.end(),
                                   bytes.begin() + static_cast<std::ptrdiff_t>(lines[i].offset)));
        }
    }
}

// The tools run on the every-record package, the every-kind tile and tile 77, which has no
// segments at all.
TEST(ElfExport, ElfToolsReadTheFilesWithoutAWarning) {
    const ScratchFolder folder;
    Application app = every_record_application();
    app.tiles.push_back(tile_of_every_segment_kind());
    app.tiles.push_back(TileImage{.physical_tile = 77});
    for (const TileImage& tile : app.tiles) {
        const auto path = folder.write("tile.elf", tile_elf(app, tile.physical_tile).value()).string();
        for (const std::string tool : {"readelf -a", "readelf -aW", "llvm-readelf-14 -a", "objdump -x"}) {
            SCOPED_TRACE(tool + " of tile " + std::to_string(tile.physical_tile));
            const auto output = run_command(tool + " '" + path + "'");
            EXPECT_EQ(output.status, 0);
            EXPECT_EQ(output.err, "");
            // "arning" matches both "Warning" and "warning".
            EXPECT_EQ(output.out.find("arning"), std::string::npos) << output.out;
        }
        const auto header = run_command("readelf -hW '" + path + "'").out;
        // These strings must match readelf's column spacing exactly.
        for (const std::string expected : {"Class:                             ELF32",
                                           "Data:                              2's complement, little endian",
                                           "Type:                              EXEC (Executable file)",
                                           "Machine:                           None"}) {
            EXPECT_NE(header.find(expected), std::string::npos) << header;
        }
        std::ostringstream entry;
        // readelf prints the entry point in hex without leading zeros, which std::hex also does,
        // e.g. 0x4e010.
        entry << "Entry point address:               0x" << std::hex << tile.entry_point << "\n";
        EXPECT_NE(header.find(entry.str()), std::string::npos) << header;
    }
}

TEST(ElfExport, SymbolTableHoldsTheDebugMapAndTheTileAddresses) {
    const ScratchFolder folder;
    Application app = populated_application();
    // The segment spans 0x4d000 to 0x4d000 + 0x300 = 0x4d300, so it covers the region "mine" and
    // both tile addresses.
    app.tiles.push_back(TileImage{.physical_tile = 3,
                                  .command_address = 0x4d100,
                                  .diagnostic_address = 0x4d200,
                                  .segments = {Segment{.address = 0x4d000, .memory_size = 0x300}}});
    app.debug_regions.push_back(
        DebugRegion{.physical_tile = 3, .address = 0x4d000, .size = 0x40, .name = "mine"});
    app.debug_regions.push_back(
        DebugRegion{.physical_tile = 0, .address = 0x4c000, .size = 4, .name = "theirs"});
    const auto path = folder.write("tile.elf", tile_elf(app, 3).value()).string();
    const auto symbols = run_command("readelf -sW '" + path + "'").out;
    // Value, size, type and section of each: the symbol lies in its segment's zero-filled section.
    for (const std::string expected :
         {"0004c000     0 NOTYPE  GLOBAL DEFAULT  ABS kernel",
          "0004c000     8 OBJECT  GLOBAL DEFAULT  ABS linked executable",
          "0004d000    64 OBJECT  GLOBAL DEFAULT    1 mine",
          "0004d100     0 OBJECT  GLOBAL DEFAULT    1 tile.command_address",
          "0004d200     0 OBJECT  GLOBAL DEFAULT    1 tile.diagnostic_address"}) {
        EXPECT_NE(symbols.find(expected), std::string::npos) << expected << "\n" << symbols;
    }
    // The region of tile 0 must not appear in the file of tile 3.
    EXPECT_EQ(symbols.find("theirs"), std::string::npos) << "a region of another tile";
}

} // namespace
} // namespace tarn_package::testing
