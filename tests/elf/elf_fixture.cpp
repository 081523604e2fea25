/*
 * Builds the inputs of the ELF tests. fixture_elf lays out an ELF file with libelf inside an
 * anonymous in-memory file and reads its bytes back. The two generators build a tile and whole
 * packages whose segments vary in order, size, data length and flags. run_command runs a shell
 * command and captures what it prints; it keeps standard error in a file inside a ScratchFolder, a
 * temporary directory that is removed with the object. The libelf failures that are checked throw
 * std::runtime_error carrying libelf's last message.
 */
#include "elf_fixture.hpp"

#include <array>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <stdexcept>

#include <gelf.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tarn_package::testing {
namespace {

[[noreturn]] void fail(const std::string& what) {
    // elf_errmsg(-1) gives the message of libelf's most recent error.
    throw std::runtime_error("fixture: " + what + ": " + elf_errmsg(-1));
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    // If the file cannot be opened, the stream fails and this returns an empty string.
    return {std::istreambuf_iterator<char>(file), {}};
}

} // namespace

std::vector<std::uint8_t> fixture_elf(int elf_class, int data, std::uint64_t entry,
                                      const std::vector<FixtureHeader>& headers, std::uint16_t type) {
    // libelf requires elf_version to be called before any other of its calls.
    if (elf_version(EV_CURRENT) == EV_NONE) {
        fail("elf_version");
    }
    // memfd_create gives a file that lives only in memory and has no path on disk.
    const int fd = memfd_create("fixture-elf", MFD_CLOEXEC);
    Elf* elf = elf_begin(fd, ELF_C_WRITE, nullptr);
    if (elf == nullptr || gelf_newehdr(elf, elf_class) == nullptr) {
        fail("elf_begin");
    }
    GElf_Ehdr header;
    gelf_getehdr(elf, &header);
    // gelf_newehdr has already set the class; this sets the byte order, in which libelf then
    // writes every field.
    header.e_ident[EI_DATA] = static_cast<unsigned char>(data);
    header.e_type = type;
    header.e_machine = EM_NONE;
    header.e_version = EV_CURRENT;
    header.e_entry = entry;
    gelf_update_ehdr(elf, &header);
    // The program header table must exist before the layout pass, so its size is counted in the
    // layout.
    if (!headers.empty() && gelf_newphdr(elf, headers.size()) == nullptr) {
        fail("gelf_newphdr");
    }
    std::vector<Elf_Scn*> sections;
    for (const FixtureHeader& program_header : headers) {
        Elf_Scn* section = nullptr;
        // A header without bytes gets no section, and a null entry is pushed for it, so sections
        // stays index-aligned with headers.
        if (!program_header.bytes.empty()) {
            section = elf_newscn(elf);
            Elf_Data* bytes = elf_newdata(section);
            // libelf keeps this pointer and reads from it when it writes the file, so headers must
            // outlive the ELF_C_WRITE update.
            bytes->d_buf = const_cast<std::uint8_t*>(program_header.bytes.data());
            bytes->d_size = program_header.bytes.size();
            bytes->d_type = ELF_T_BYTE;
            bytes->d_align = 1;
            GElf_Shdr section_header;
            gelf_getshdr(section, &section_header);
            section_header.sh_type = SHT_PROGBITS;
            section_header.sh_flags = SHF_ALLOC;
            section_header.sh_addralign = 1;
            gelf_update_shdr(section, &section_header);
        }
        sections.push_back(section);
    }
    // ELF_C_NULL lays the file out without writing it, which gives each section its sh_offset for
    // the program headers below.
    if (elf_update(elf, ELF_C_NULL) < 0) {
        fail("elf_update");
    }
    for (std::size_t i = 0; i < headers.size(); ++i) {
        // The header is zero-initialised, so a program header with no section gets offset 0 unless
        // its offset is set.
        GElf_Shdr section_header{};
        if (sections[i] != nullptr) {
            gelf_getshdr(sections[i], &section_header);
        }
        const FixtureHeader& program_header = headers[i];
        GElf_Phdr entry_header{.p_type = program_header.type,
                               .p_flags = program_header.flags,
                               .p_offset = program_header.offset.value_or(section_header.sh_offset),
                               .p_vaddr = program_header.address,
                               .p_paddr = program_header.address,
                               .p_filesz = program_header.file_size.value_or(program_header.bytes.size()),
                               .p_memsz = program_header.memory_size,
                               .p_align = 1};
        gelf_update_phdr(elf, static_cast<int>(i), &entry_header);
    }
    // elf_update returns the file's total size, which sizes the buffer below.
    const auto size = elf_update(elf, ELF_C_WRITE);
    if (size < 0) {
        fail("elf_update");
    }
    elf_end(elf);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    // The bytes are read with pread from offset 0, since the write left the file position at the
    // end.
    if (pread(fd, bytes.data(), bytes.size(), 0) != size) {
        fail("pread");
    }
    close(fd);
    return bytes;
}

TileImage tile_of_every_segment_kind() {
    // The segments are not sorted by address. They include one of memory size 0, data shorter than
    // memory, data as long as memory, no data, and flags of all bits set or of only the high bit.
    return TileImage{
        .physical_tile = 4,
        .entry_point = 0x4e010,
        .command_address = 0x4e100,
        .diagnostic_address = 0x60000,
        .segments = {Segment{.address = 0x4e000, .memory_size = 0x200, .data = {0x90, 0xc3}, .flags = 0x5},
                     Segment{.address = 0x4c000, .memory_size = 4, .data = {1, 2, 3, 4}, .flags = 0xffffffff},
                     Segment{.address = 0x50000, .memory_size = 0, .data = {}, .flags = 0x80000000},
                     Segment{.address = 0x51000, .memory_size = 0x1000, .data = {}, .flags = 0x6},
                     Segment{.address = 0x4d000, .memory_size = 8, .data = {0, 0, 7}, .flags = 0}},
    };
}

Application generated_application(std::uint32_t count) {
    // Seeding with count means the same count always yields the same package.
    std::mt19937 random(count);
    Application app;
    for (std::uint32_t tile = 0; tile < count; ++tile) {
        // Tile numbers run 1, 4, 7 and on, so numbers between them, such as 0, stay free.
        TileImage image{.physical_tile = tile * 3 + 1,
                        .entry_point = 0x4c000 + tile,
                        .command_address = 0x4c100 + tile,
                        .diagnostic_address = 0xe0000 - tile};
        // Segments in descending address order, one page apart, each of another kind.
        for (std::uint32_t i = 0; i < 1 + tile % 5; ++i) {
            // i % 3 picks the kind: 0 gives an empty segment, 1 gives data as long as memory, 2
            // gives half. For example, i = 2 with a draw of 3 gives 0x50 bytes of memory and 0x28
            // bytes of data.
            const std::uint32_t memory_size =
                (i % 3 == 0) ? 0 : 0x10 * (i + static_cast<std::uint32_t>(random() % 8));
            std::vector<std::uint8_t> bytes(i % 3 == 1 ? memory_size : memory_size / 2);
            for (auto& byte : bytes) {
                byte = static_cast<std::uint8_t>(random());
            }
            // The addresses step down one page at a time: 0x60000, then 0x5f000, and so on.
            image.segments.push_back(Segment{.address = 0x60000 - 0x1000 * i,
                                             .memory_size = memory_size,
                                             .data = std::move(bytes),
                                             .flags = static_cast<std::uint32_t>(random())});
        }
        app.tiles.push_back(std::move(image));
    }
    app.debug_symbols = {DebugSymbol{.name = "main", .address = 0x4c000}};
    app.debug_regions = {
        DebugRegion{.physical_tile = 1, .address = 0x60000, .size = 0x10, .name = "tile one"},
        DebugRegion{.physical_tile = 0xffffffff, .address = 0x4c000, .size = 8, .name = "code"}};
    return app;
}

CommandOutput run_command(const std::string& command) {
    const ScratchFolder folder;
    const auto err_path = folder.path() / "stderr";
    // Standard error goes to a file in a private folder so that it stays apart from standard
    // output; the path is single-quoted for the shell.
    const std::string line = command + " 2>'" + err_path.string() + "'";
    // Owning the pipe means it is still closed if reading throws.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(line.c_str(), "r"), pclose);
    CommandOutput output;
    std::array<char, 4096> buffer{};
    std::size_t got = 0;
    while ((got = std::fread(buffer.data(), 1, buffer.size(), pipe.get())) != 0) {
        output.out.append(buffer.data(), got);
    }
    // release hands the pipe to this call, so pclose does not run twice, and its status is kept.
    const int status = pclose(pipe.release());
    // A command killed by a signal reports -1.
    output.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    output.err = read_file(err_path);
    return output;
}

ScratchFolder::ScratchFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tarn-elf-XXXXXX").string();
    // mkdtemp replaces XXXXXX in place, which is why the pattern is a writable string.
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("fixture: cannot create a scratch folder");
    }
    path_ = pattern;
}

ScratchFolder::~ScratchFolder() {
    // The error_code overload keeps the destructor from throwing when removal fails.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::filesystem::path ScratchFolder::write(const std::string& name,
                                           const std::vector<std::uint8_t>& bytes) const {
    const auto path = path_ / name;
    // The temporary stream is flushed and closed at the end of this statement, before the path is
    // returned; write errors are not reported.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
}

} // namespace tarn_package::testing
