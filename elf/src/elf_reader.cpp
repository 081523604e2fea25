// The entry point and loadable segments of an ELF executable, read with libelf.
#include <tarn_package/elf.hpp>

#include <cstring>
#include <limits>
#include <string>

#include <gelf.h>

#include "checked.hpp"
#include "libelf_handle.hpp"
#include "out_of_memory.hpp"

namespace tarn_package {
namespace {

using detail::checked_add;
using detail::hex0x;

constexpr std::uint64_t max_u32 = std::numeric_limits<std::uint32_t>::max();

/// Builds the messages of one file: each starts with the file's name.
class Refusals {
  public:
    explicit Refusals(std::string_view file_name) : file_(file_name) {}

    [[nodiscard]] std::unexpected<PackageError> file(const std::string& what) const {
        return detail::invalid(file_ + ": " + what);
    }
    // Program headers are counted from 0 among all headers, loadable or not. A message reads like
    // "name: program header 2: …".
    [[nodiscard]] std::unexpected<PackageError> header(std::size_t index, const std::string& what) const {
        return file("program header " + std::to_string(index) + ": " + what);
    }

  private:
    std::string file_;
};

/// The segment that program header `index` describes, or the reason it cannot be one.
Result<Segment> segment_of(Elf* elf, const GElf_Phdr& header, std::size_t index, std::uint64_t file_size,
                           const Refusals& refuse) {
    if (header.p_filesz > header.p_memsz) {
        return refuse.header(index, "p_filesz " + hex0x(header.p_filesz) + " is greater than p_memsz " +
                                        hex0x(header.p_memsz));
    }
    if (header.p_vaddr > max_u32) {
        return refuse.header(index, "address " + hex0x(header.p_vaddr) + " does not fit in 32 bits");
    }
    if (header.p_memsz > max_u32) {
        return refuse.header(index, "p_memsz " + hex0x(header.p_memsz) + " does not fit in 32 bits");
    }
    // `checked_add` catches an offset plus size that wraps past 64 bits. An empty segment skips
    // the check, so any offset is accepted when no bytes are read.
    const auto end = checked_add<std::uint64_t>(header.p_offset, header.p_filesz);
    // For example, 0x200 bytes at offset 0x1000 in a 0x1100-byte file end at 0x1200 and are
    // refused.
    if (header.p_filesz != 0 && (!end || *end > file_size)) {
        return refuse.header(index, "its " + hex0x(header.p_filesz) + " bytes at offset " +
                                        hex0x(header.p_offset) + " lie past the end of the file (" +
                                        hex0x(file_size) + " bytes)");
    }
    // Both casts keep every bit because address and memory size were checked against 32 bits
    // above.
    Segment segment{.address = static_cast<std::uint32_t>(header.p_vaddr),
                    .memory_size = static_cast<std::uint32_t>(header.p_memsz),
                    .flags = header.p_flags};
    if (header.p_filesz != 0) {
        // `ELF_T_BYTE` returns the file's bytes unconverted whatever the file's byte order. A
        // short chunk is refused like a missing one.
        const Elf_Data* bytes = elf_getdata_rawchunk(elf, static_cast<int64_t>(header.p_offset),
                                                     static_cast<std::size_t>(header.p_filesz), ELF_T_BYTE);
        if (bytes == nullptr || bytes->d_size != header.p_filesz) {
            return refuse.header(index, detail::libelf_error());
        }
        const auto* first = static_cast<const std::uint8_t*>(bytes->d_buf);
        // Copied out because libelf's buffer belongs to the handle and the image, which both end
        // when `read_elf` returns.
        segment.data.assign(first, first + bytes->d_size);
    }
    return segment;
}

/// The number of program headers that the file declares, refused unless all of them are in it.
/// libelf counts only the headers that fit in the file, so the declared number is compared
/// with its count: e_phnum, or for PN_XNUM section 0's sh_info.
Result<std::size_t> program_header_count(Elf* elf, const GElf_Ehdr& header, const Refusals& refuse) {
    std::size_t declared = header.e_phnum;
    // With PN_XNUM the real count does not fit in e_phnum and is read from section 0's sh_info.
    if (header.e_phnum == PN_XNUM) {
        GElf_Shdr first;
        Elf_Scn* section = elf_getscn(elf, 0);
        if (section == nullptr || gelf_getshdr(section, &first) == nullptr) {
            return refuse.file("e_phnum is PN_XNUM but there is no section 0 to hold the count");
        }
        declared = first.sh_info;
    }
    std::size_t count = 0;
    if (elf_getphdrnum(elf, &count) != 0) {
        return refuse.file("program headers: " + detail::libelf_error());
    }
    // Declared headers with no offset for them are refused rather than read as zero headers.
    if (declared != 0 && header.e_phoff == 0) {
        return refuse.file("e_phoff is 0 but the file declares " + std::to_string(declared) +
                           " program headers");
    }
    // The index named is the first header that is missing. A file that declares 5 headers with
    // only 3 in it is reported at program header 3.
    if (count < declared) {
        return refuse.header(count, "lies past the end of the file, which declares " +
                                        std::to_string(declared) + " program headers");
    }
    return declared;
}

Result<TileImage> read_elf(std::span<const std::uint8_t> bytes, std::string_view file_name) {
    const Refusals refuse(file_name);
    if (!detail::libelf_ready()) {
        return refuse.file("cannot read ELF files: " + detail::libelf_error());
    }
    // libelf reads from memory it may write to; the caller's bytes are read-only.
    std::vector<char> image(bytes.begin(), bytes.end());
    const detail::ElfHandle elf(elf_memory(image.data(), image.size()));
    GElf_Ehdr header;
    // Any of three failures lands here: libelf cannot open the memory, it is not an ELF file, or
    // its header cannot be read.
    if (elf == nullptr || elf_kind(elf.get()) != ELF_K_ELF || gelf_getehdr(elf.get(), &header) == nullptr) {
        // The magic number alone tells a damaged ELF file from something else.
        const bool magic = bytes.size() >= SELFMAG && std::memcmp(bytes.data(), ELFMAG, SELFMAG) == 0;
        return refuse.file(magic ? "truncated or damaged ELF header" : "not an ELF file");
    }
    // Relocatable files, core files and other types are refused; only ET_EXEC and ET_DYN pass.
    if (header.e_type != ET_EXEC && header.e_type != ET_DYN) {
        return refuse.file("not an executable ELF file (e_type " + std::to_string(header.e_type) + ")");
    }
    if (header.e_entry > max_u32) {
        return refuse.file("entry point " + hex0x(header.e_entry) + " does not fit in 32 bits");
    }
    auto count = program_header_count(elf.get(), header, refuse);
    if (!count) {
        return std::unexpected(std::move(count.error()));
    }
    TileImage tile{.entry_point = static_cast<std::uint32_t>(header.e_entry)};
    for (std::size_t i = 0; i < *count; ++i) {
        GElf_Phdr program_header;
        // `gelf_getphdr` gives the 32- and 64-bit classes in either byte order the same 64-bit
        // form, which is why one reader handles all of them.
        if (gelf_getphdr(elf.get(), static_cast<int>(i), &program_header) == nullptr) {
            return refuse.header(i, detail::libelf_error());
        }
        if (program_header.p_type != PT_LOAD) {
            continue;
        }
        // The in-memory copy's size is the file size used for the bounds check.
        auto segment = segment_of(elf.get(), program_header, i, image.size(), refuse);
        if (!segment) {
            return std::unexpected(std::move(segment.error()));
        }
        tile.segments.push_back(std::move(*segment));
    }
    return tile;
}

} // namespace

Result<TileImage> tile_from_elf(std::span<const std::uint8_t> bytes, std::string_view file_name) {
    return detail::memory_barrier([&] { return read_elf(bytes, file_name); });
}

} // namespace tarn_package
