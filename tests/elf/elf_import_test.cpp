// ELF executables read into tiles: every class and byte order, what the system's linker writes,
// and files that must be refused.
#include <tarn_package/elf.hpp>
#include <tarn_package/tarn_package.hpp>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>

#include <elf.h>

#include "elf_fixture.hpp"

namespace tarn_package::testing {
namespace {

// The PT_NOTE header sits between two LOAD headers; the second LOAD has no bytes and memory size
// 0. The first LOAD's flags set bits beyond R, W and X.
const std::vector<FixtureHeader> two_loads_and_a_note{
    FixtureHeader{.address = 0x4d000, .memory_size = 0x20, .bytes = {1, 2, 3}, .flags = 0xc0000006},
    FixtureHeader{.type = PT_NOTE, .address = 0, .memory_size = 0, .bytes = {9, 9, 9, 9}},
    FixtureHeader{.address = 0x4c000, .memory_size = 0, .flags = 5},
};

// The expected import keeps only the two LOAD headers in file order, with their full flag words.
const std::vector<Segment> two_segments{
    Segment{.address = 0x4d000, .memory_size = 0x20, .data = {1, 2, 3}, .flags = 0xc0000006},
    Segment{.address = 0x4c000, .memory_size = 0, .data = {}, .flags = 5},
};

// Each file of the four class and byte-order combinations must give the same tile.
TEST(ElfImport, ReadsEveryClassAndByteOrder) {
    for (const int elf_class : {ELFCLASS32, ELFCLASS64}) {
        for (const int data : {ELFDATA2LSB, ELFDATA2MSB}) {
            SCOPED_TRACE("class " + std::to_string(elf_class) + ", data " + std::to_string(data));
            const auto tile =
                tile_from_elf(fixture_elf(elf_class, data, 0x4c004, two_loads_and_a_note), "a.elf");
            ASSERT_TRUE(tile.has_value()) << tile.error();
            // The fields the import does not set stay at their defaults.
            EXPECT_EQ(*tile, (TileImage{.entry_point = 0x4c004, .segments = two_segments}));
        }
    }
    // A position-independent executable is loadable too.
    const auto shared =
        tile_from_elf(fixture_elf(ELFCLASS64, ELFDATA2LSB, 0, two_loads_and_a_note, ET_DYN), "a.so");
    ASSERT_TRUE(shared.has_value()) << shared.error();
    EXPECT_EQ(shared->segments, two_segments);
}

/// `bytes` with the ELF header of a 32-bit file changed by `change`.
std::vector<std::uint8_t> with_header(std::vector<std::uint8_t> bytes,
                                      const std::function<void(Elf32_Ehdr&)>& change) {
    // memcpy avoids misaligned access. The fields are edited in host byte order, and every caller
    // passes small_elf's 32-bit little-endian output.
    Elf32_Ehdr header;
    std::memcpy(&header, bytes.data(), sizeof header);
    change(header);
    std::memcpy(bytes.data(), &header, sizeof header);
    return bytes;
}

/// `bytes` with section 0's header of a 32-bit file changed by `change`.
std::vector<std::uint8_t> with_section_zero(std::vector<std::uint8_t> bytes,
                                            const std::function<void(Elf32_Shdr&)>& change) {
    Elf32_Ehdr header;
    std::memcpy(&header, bytes.data(), sizeof header);
    Elf32_Shdr section;
    // e_shoff locates the section header table, and section 0 is its first entry.
    std::memcpy(&section, bytes.data() + header.e_shoff, sizeof section);
    change(section);
    std::memcpy(bytes.data() + header.e_shoff, &section, sizeof section);
    return bytes;
}

std::vector<std::uint8_t> small_elf() {
    return fixture_elf(ELFCLASS32, ELFDATA2LSB, 0x4c000, two_loads_and_a_note);
}

std::vector<std::uint8_t> small_elf_with(const FixtureHeader& header, int elf_class = ELFCLASS32) {
    return fixture_elf(elf_class, ELFDATA2LSB, 0x4c000, {two_loads_and_a_note[0], header});
}

// A copy of small_elf cut to its first count bytes.
std::vector<std::uint8_t> first_bytes(std::size_t count) {
    auto bytes = small_elf();
    bytes.resize(count);
    return bytes;
}

TEST(ElfImport, RefusesHostileFiles) {
    const std::string text = "not an executable\n";
    // The truncated table keeps 52 + 32 + 4 bytes: the ELF header, program header 0 and part of
    // header 1. PN_XNUM means the real count lives in section 0's sh_info. The wrapping case's
    // offset plus size overflows 64 bits to 8.
    const struct {
        const char* name;
        std::vector<std::uint8_t> bytes;
        const char* message;
    } cases[] = {
        {"zero-length file", {}, "not an ELF file"},
        {"text", {text.begin(), text.end()}, "not an ELF file"},
        {"magic number alone", first_bytes(4), "truncated or damaged ELF header"},
        {"truncated ELF header", first_bytes(40), "truncated or damaged ELF header"},
        {"unknown class", with_header(small_elf(), [](auto& h) { h.e_ident[EI_CLASS] = 7; }),
         "truncated or damaged ELF header"},
        {"relocatable object", fixture_elf(ELFCLASS32, ELFDATA2LSB, 0, {}, ET_REL),
         "not an executable ELF file (e_type 1)"},
        {"truncated program header table", first_bytes(sizeof(Elf32_Ehdr) + sizeof(Elf32_Phdr) + 4),
         "program header 1: lies past the end of the file, which declares 3 program headers"},
        {"65,535 program headers",
         with_section_zero(with_header(small_elf(), [](auto& h) { h.e_phnum = PN_XNUM; }),
                           [](auto& s) { s.sh_info = 0xffff; }),
         "program header 7: lies past the end of the file, which declares 65535 program headers"},
        {"65,534 program headers", with_header(small_elf(), [](auto& h) { h.e_phnum = 0xfffe; }),
         "program header 7: lies past the end of the file, which declares 65534 program headers"},
        {"PN_XNUM without sections",
         with_header(small_elf(),
                     [](auto& h) { h.e_phnum = PN_XNUM, h.e_shoff = 0, h.e_shnum = 0, h.e_shstrndx = 0; }),
         "e_phnum is PN_XNUM but there is no section 0 to hold the count"},
        {"program header table at offset 0", with_header(small_elf(), [](auto& h) { h.e_phoff = 0; }),
         "e_phoff is 0 but the file declares 3 program headers"},
        {"program header table past the end", with_header(small_elf(), [](auto& h) { h.e_phoff = 0x100000; }),
         "program headers: invalid data"},
        {"p_filesz greater than p_memsz",
         small_elf_with(FixtureHeader{.address = 0x4c000, .memory_size = 2, .bytes = {1, 2, 3}}),
         "program header 1: p_filesz 0x3 is greater than p_memsz 0x2"},
        {"bytes past the end of the file",
         small_elf_with(FixtureHeader{.address = 0x4c000, .memory_size = 0x100000, .file_size = 0x100000}),
         "program header 1: its 0x100000 bytes at offset 0x0 lie past the end of the file"},
        {"offset and size that wrap",
         small_elf_with(
             FixtureHeader{
                 .address = 0x4c000, .memory_size = 0x10, .file_size = 0x10, .offset = ~std::uint64_t{7}},
             ELFCLASS64),
         "program header 1: its 0x10 bytes at offset 0xfffffffffffffff8 lie past the end of the file"},
        {"address beyond 32 bits",
         small_elf_with(FixtureHeader{.address = 0x100000000, .memory_size = 0x10}, ELFCLASS64),
         "program header 1: address 0x100000000 does not fit in 32 bits"},
        {"size beyond 32 bits",
         small_elf_with(FixtureHeader{.address = 0x4c000, .memory_size = 0x100000000}, ELFCLASS64),
         "program header 1: p_memsz 0x100000000 does not fit in 32 bits"},
        {"entry point beyond 32 bits",
         fixture_elf(ELFCLASS64, ELFDATA2LSB, 0x100000000, two_loads_and_a_note),
         "entry point 0x100000000 does not fit in 32 bits"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        // "dir/hostile.elf" is expected at the head of each message, after "Invalid: ".
        const auto tile = tile_from_elf(test.bytes, "dir/hostile.elf");
        ASSERT_FALSE(tile.has_value());
        // Messages about the file's end go on with its size, which depends on libelf's layout.
        EXPECT_TRUE(tile.error().what().starts_with(std::string("Invalid: dir/hostile.elf: ") + test.message))
            << tile.error().what();
    }
}

// The first LOAD spans 0x4d000 to 0x4d020 and the second spans 0x4d010 to 0x4d030, so they share
// 0x10 bytes.
TEST(ElfImport, OverlappingHeadersAreReadAndTheirPackageRefused) {
    // Program headers whose address ranges overlap read as they are; the package's rules refuse them.
    const auto overlapping =
        small_elf_with(FixtureHeader{.address = 0x4d010, .memory_size = 0x20, .bytes = {7}, .flags = 4});
    auto tile = tile_from_elf(overlapping, "overlap.elf");
    ASSERT_TRUE(tile.has_value()) << tile.error();
    ASSERT_EQ(tile->segments.size(), 2U);
    Application app;
    app.tiles.push_back(*tile);
    const auto valid = app.validate();
    // Overlap is caught by the package's validation, not by the ELF reader.
    ASSERT_FALSE(valid.has_value());
    EXPECT_TRUE(valid.error().what().starts_with("Invalid: overlapping segments on tile 0"))
        << valid.error().what();

    // A program header table that overlaps the ELF header reads as whatever those bytes say.
    const auto table_in_header = with_header(small_elf(), [](auto& h) { h.e_phoff = 8; });
    // e_phoff 8 places the table inside the 52-byte ELF header. Either outcome passes, as long as
    // any error is of kind Invalid.
    const auto result = tile_from_elf(table_in_header, "inside.elf");
    EXPECT_TRUE(result.has_value() || result.error().kind() == PackageError::Kind::Invalid);
}

TEST(ElfImport, EveryBitFlipEndsInATileOrAnError) {
    const auto valid = small_elf();
    // Each of the 8 bits of every byte is flipped once, one flip at a time. A crash or an error of
    // any other kind fails the test.
    for (std::size_t byte = 0; byte < valid.size(); ++byte) {
        for (int bit = 0; bit < 8; ++bit) {
            auto bytes = valid;
            bytes[byte] = static_cast<std::uint8_t>(bytes[byte] ^ (1U << bit));
            const auto tile = tile_from_elf(bytes, "flipped.elf");
            if (!tile) {
                // ASSERT stops at the first flip that gives the wrong kind.
                ASSERT_EQ(tile.error().kind(), PackageError::Kind::Invalid) << byte << ":" << bit;
            }
        }
    }
}

TEST(ElfImport, FileErrorsNameTheFile) {
    // A file that cannot be opened gives an Io error; a file whose contents are refused gives an
    // Invalid one, and both name the path.
    const auto missing = tile_from_elf_file("/nonexistent/tile.elf");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().kind(), PackageError::Kind::Io);
    EXPECT_NE(missing.error().what().find("cannot open /nonexistent/tile.elf"), std::string::npos);
    const ScratchFolder folder;
    // The empty file opens, so its refusal is Invalid, not Io.
    const auto empty = tile_from_elf_file(folder.write("empty.elf", {}));
    ASSERT_FALSE(empty.has_value());
    EXPECT_EQ(empty.error().what(),
              "Invalid: " + (folder.path() / "empty.elf").string() + ": not an ELF file");
}

TEST(ElfImport, ReadsWhatTheSystemLinkerWrites) {
    const ScratchFolder folder;
    const auto dir = folder.path().string();
    {
        std::ofstream source(folder.path() / "kernel.s");
        // The program has code, 8 bytes of data and 0x40 bytes of .bss, so some segment's memory
        // is larger than its file bytes.
        source << ".text\n.globl _start\n_start:\n  movl $0x4d000, %eax\n  ret\n"
               << ".data\n  .long 0x11223344, 0x55667788\n"
               << ".bss\n  .skip 0x40\n";
    }
    // -n turns off page alignment of sections, and -Ttext places .text, and so _start, at 0x4c000.
    const auto built = run_command("cd '" + dir + "' && as --32 -o kernel.o kernel.s && " +
                                   "ld -m elf_i386 -n -Ttext=0x4c000 -o kernel.elf kernel.o");
    ASSERT_EQ(built.status, 0) << built.err;
    const auto tile = tile_from_elf_file(folder.path() / "kernel.elf");
    ASSERT_TRUE(tile.has_value()) << tile.error();
    EXPECT_EQ(tile->entry_point, 0x4c000U);

    std::ifstream file(folder.path() / "kernel.elf", std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(file), {}};
    // readelf serves as an independent reader of the same file for each LOAD header.
    std::istringstream program_headers(run_command("readelf -lW '" + dir + "/kernel.elf'").out);
    std::size_t index = 0;
    for (std::string line; std::getline(program_headers, line);) {
        std::istringstream fields(line);
        std::string type;
        std::uint64_t offset = 0, address = 0, physical = 0, file_size = 0, memory_size = 0;
        if (!(fields >> type) || type != "LOAD") {
            continue;
        }
        fields >> std::hex >> offset >> address >> physical >> file_size >> memory_size;
        // The check comes before indexing, so an extra LOAD line cannot read past the segments.
        ASSERT_LT(index, tile->segments.size());
        const Segment& segment = tile->segments[index++];
        SCOPED_TRACE(line);
        EXPECT_EQ(segment.address, address);
        EXPECT_EQ(segment.memory_size, memory_size);
        // The sizes must match before std::equal compares the bytes at the file offset.
        ASSERT_EQ(segment.data.size(), file_size);
        EXPECT_TRUE(std::equal(segment.data.begin(), segment.data.end(),
                               bytes.begin() + static_cast<std::ptrdiff_t>(offset)));
    }
    // Equal counts show that no segment was added and none was left out.
    EXPECT_EQ(index, tile->segments.size());
    // Without at least one LOAD line, the loop above would check nothing.
    EXPECT_GE(index, 1U);
}

} // namespace
} // namespace tarn_package::testing
