// A tile image as an ELF executable, laid out by libelf in an anonymous memory file.
#include <tarn_package/elf.hpp>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <optional>
#include <string>
#include <system_error>

#include <gelf.h>
#include <sys/mman.h>
#include <unistd.h>

#include "checked.hpp"
#include "libelf_handle.hpp"
#include "out_of_memory.hpp"

namespace tarn_package {
namespace {

using detail::invalid;

/// Debug regions of no particular tile; they go into every tile's file.
constexpr std::uint32_t any_tile = 0xffffffff;

/// A file descriptor closed when it goes.
class FileDescriptor {
  public:
    // Takes ownership of `fd` as given, even a negative one from a failed `memfd_create`; the
    // destructor then skips the close. Copying is deleted, so each descriptor is closed exactly
    // once.
    explicit FileDescriptor(int fd) noexcept : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    [[nodiscard]] int get() const noexcept { return fd_; }

  private:
    int fd_;
};

// Reads `errno` at the moment it is called, so it must run straight after the failing system call,
// before any other call can overwrite `errno`.
PackageError io_error(std::string what) {
    return PackageError::Io{std::error_code(errno, std::generic_category()), std::move(what)};
}

// The message ends with libelf's text for its last error on this thread, after the name of the
// failing step, and the error is always `Invalid`.
std::unexpected<PackageError> libelf_failure(std::string_view step) {
    return invalid("cannot write the ELF file: " + std::string(step) + ": " + detail::libelf_error());
}

/// The names of the file's sections and symbols, each once, NUL-terminated, after the empty name
/// at offset 0 that ELF reserves.
class StringTable {
  public:
    // The table starts as a single NUL, so offset 0 is the empty name. For example,
    // `add(".segment0")` then returns 1 and leaves 11 bytes, and the next `add` returns 11.
    StringTable() : text_(1, '\0') {}

    // The offset is the table's size before appending. An oversized table would truncate it here,
    // which is why `write_elf` calls `fits()` once all names are in and before any offset is
    // written out.
    [[nodiscard]] Elf32_Word add(std::string_view name) {
        const auto offset = static_cast<Elf32_Word>(text_.size());
        text_ += name;
        text_ += '\0';
        return offset;
    }
    /// Whether every offset handed out fits an ELF32 string offset.
    [[nodiscard]] bool fits() const noexcept {
        // Every offset handed out is smaller than the final size, so one check of the size after
        // the last `add` covers all of them.
        return text_.size() <= std::numeric_limits<Elf32_Word>::max();
    }
    // This is non-const because libelf takes `d_buf` as `void*`. libelf reads the buffer only when
    // the file is written, so no name may be added after it is given to a section: growth could
    // move the buffer.
    [[nodiscard]] std::string& text() noexcept { return text_; }

  private:
    std::string text_;
};

/// Where one segment's bytes went: the section of its initialised bytes and that of its
/// zero-filled rest, each absent when empty.
struct SegmentSections {
    // Null when the segment has no initialised bytes.
    Elf_Scn* data = nullptr;
    // Null when `memory_size` does not exceed the data length.
    Elf_Scn* zero = nullptr;
};

// Every section is allocated, and `PF_R` has no section flag of its own. For example, `PF_R|PF_X`
// gives `SHF_ALLOC|SHF_EXECINSTR`.
Elf32_Word section_flags(std::uint32_t segment_flags) {
    Elf32_Word flags = SHF_ALLOC;
    if ((segment_flags & PF_W) != 0) {
        flags |= SHF_WRITE;
    }
    if ((segment_flags & PF_X) != 0) {
        flags |= SHF_EXECINSTR;
    }
    return flags;
}

/// Adds a section of `type` holding `size` bytes (from `bytes`, or none for SHT_NOBITS).
Elf_Scn* add_section(Elf* elf, Elf32_Word name, Elf32_Word type, Elf32_Word flags, Elf32_Addr address,
                     void* bytes, std::size_t size, Elf_Type data_type = ELF_T_BYTE) {
    // Returns null on any libelf failure, so callers only test the result. `bytes` must stay valid
    // until the final `elf_update`.
    Elf_Scn* section = elf_newscn(elf);
    if (section == nullptr) {
        return nullptr;
    }
    Elf_Data* data = elf_newdata(section);
    Elf32_Shdr* header = elf32_getshdr(section);
    if (data == nullptr || header == nullptr) {
        return nullptr;
    }
    data->d_buf = bytes;
    data->d_size = size;
    data->d_type = data_type;
    // Symbol entries hold 4-byte words, so the symbol table is aligned to 4. Every other section
    // is aligned to 1, so libelf adds no padding and `sh_addr` may be any address.
    const Elf32_Word alignment = data_type == ELF_T_SYM ? 4 : 1;
    data->d_align = alignment;
    header->sh_name = name;
    header->sh_type = type;
    header->sh_flags = flags;
    header->sh_addr = address;
    header->sh_addralign = alignment;
    return section;
}

/// The sections that hold each segment's bytes, added in segment order.
std::optional<std::vector<SegmentSections>> add_segment_sections(Elf* elf, const TileImage& tile,
                                                                 StringTable& names) {
    // Sized to the segment count, so entry `i` belongs to segment `i`. `section_holding` and
    // `fill_program_headers` index both by the same `i`.
    std::vector<SegmentSections> sections(tile.segments.size());
    for (std::size_t i = 0; i < tile.segments.size(); ++i) {
        const Segment& segment = tile.segments[i];
        // Names follow the index: segment 2 gives `.segment2`, and its zero-filled part
        // `.segment2.bss`.
        const std::string name = ".segment" + std::to_string(i);
        const auto flags = section_flags(segment.flags);
        // `write_elf` has already refused data longer than `memory_size`, so here `length` never
        // exceeds `memory_size`.
        const auto length = static_cast<std::uint32_t>(segment.data.size());
        if (length != 0) {
            // libelf only reads the bytes of a section it writes in the file's own byte order.
            auto* bytes = const_cast<std::uint8_t*>(segment.data.data());
            sections[i].data =
                add_section(elf, names.add(name), SHT_PROGBITS, flags, segment.address, bytes, length);
            if (sections[i].data == nullptr) {
                return std::nullopt;
            }
        }
        // For example, address 0x1000 with 0x200 data bytes and a memory size of 0x300 gives a
        // NOBITS section at 0x1200 of 0x100 bytes.
        if (segment.memory_size > length) {
            sections[i].zero = add_section(elf, names.add(name + ".bss"), SHT_NOBITS, flags,
                                           segment.address + length, nullptr, segment.memory_size - length);
            if (sections[i].zero == nullptr) {
                return std::nullopt;
            }
        }
    }
    return sections;
}

/// The index of the first section of `sections` whose addresses hold `address`, or SHN_ABS.
Elf32_Half section_holding(const TileImage& tile, const std::vector<SegmentSections>& sections,
                           std::uint32_t address) {
    // Segments are searched in order, so where segments overlap the earliest one wins. Ends are
    // computed in 64 bits so they cannot wrap. For example, a segment at 0xFFFFFF00 with memory
    // size 0x200 ends at 0x1_0000_0100, so address 0xFFFFFF80 is still found.
    for (std::size_t i = 0; i < sections.size(); ++i) {
        const Segment& segment = tile.segments[i];
        const auto length = static_cast<std::uint32_t>(segment.data.size());
        const auto holds = [&](std::uint64_t start, std::uint64_t end) {
            return address >= start && address < end;
        };
        Elf_Scn* found = nullptr;
        // The data section covers `[address, address+length)` and the zero section covers
        // `[address+length, address+memory_size)`.
        if (sections[i].data != nullptr && holds(segment.address, std::uint64_t{segment.address} + length)) {
            found = sections[i].data;
        } else if (sections[i].zero != nullptr &&
                   holds(std::uint64_t{segment.address} + length,
                         std::uint64_t{segment.address} + segment.memory_size)) {
            found = sections[i].zero;
        }
        // Indexes from SHN_LORESERVE on would need an extended index table; such symbols stay
        // absolute, with the same value.
        if (found != nullptr && elf_ndxscn(found) < SHN_LORESERVE) {
            return static_cast<Elf32_Half>(elf_ndxscn(found));
        }
    }
    // An address outside every segment keeps its value as an absolute symbol.
    return SHN_ABS;
}

// Every symbol is global with default visibility. Plain addresses are given size 0.
Elf32_Sym symbol(Elf32_Word name, std::uint32_t value, std::uint32_t size, unsigned char type,
                 Elf32_Half section) {
    return Elf32_Sym{.st_name = name,
                     .st_value = value,
                     .st_size = size,
                     .st_info = ELF32_ST_INFO(STB_GLOBAL, type),
                     .st_other = STV_DEFAULT,
                     .st_shndx = section};
}

/// The symbol table's entries: the reserved null symbol, then every symbol global.
Result<std::vector<Elf32_Sym>> symbol_entries(const TileImage& tile,
                                              const std::vector<SegmentSections>& sections,
                                              std::span<const DebugSymbol> symbols,
                                              std::span<const DebugRegion> regions, StringTable& names) {
    // Entry 0 is the all-zero null symbol. The order is: debug symbols, then this tile's regions,
    // then the two tile addresses. Every non-null entry being global is what lets `sh_info` be 1.
    std::vector<Elf32_Sym> entries(1, Elf32_Sym{});
    // `kind` and `index` only label the error, for example "debug symbol 3: name holds a NUL byte,
    // which an ELF symbol name cannot".
    const auto name_of = [&](std::string_view kind, std::size_t index,
                             const std::string& name) -> Result<Elf32_Word> {
        // An ELF name ends at its first NUL; a longer name would be cut short without a word.
        if (name.find('\0') != std::string::npos) {
            return invalid(std::string(kind) + " " + std::to_string(index) +
                           ": name holds a NUL byte, which an ELF symbol name cannot");
        }
        return names.add(name);
    };
    // Debug symbols are not filtered by tile: each one goes into every tile's file.
    for (std::size_t i = 0; i < symbols.size(); ++i) {
        auto name = name_of("debug symbol", i, symbols[i].name);
        if (!name) {
            return std::unexpected(std::move(name.error()));
        }
        entries.push_back(symbol(*name, symbols[i].address, 0, STT_NOTYPE,
                                 section_holding(tile, sections, symbols[i].address)));
    }
    for (std::size_t i = 0; i < regions.size(); ++i) {
        const DebugRegion& region = regions[i];
        // A region is kept only if it belongs to this tile or is marked `any_tile`.
        if (region.physical_tile != tile.physical_tile && region.physical_tile != any_tile) {
            continue;
        }
        auto name = name_of("debug region", i, region.name);
        if (!name) {
            return std::unexpected(std::move(name.error()));
        }
        entries.push_back(symbol(*name, region.address, region.size, STT_OBJECT,
                                 section_holding(tile, sections, region.address)));
    }
    // These two names are added after the user's names. A debug symbol with the same name is not
    // checked for, so it would appear as a second entry.
    entries.push_back(symbol(names.add("tile.command_address"), tile.command_address, 0, STT_OBJECT,
                             section_holding(tile, sections, tile.command_address)));
    entries.push_back(symbol(names.add("tile.diagnostic_address"), tile.diagnostic_address, 0, STT_OBJECT,
                             section_holding(tile, sections, tile.diagnostic_address)));
    return entries;
}

/// Points each program header at its segment's bytes, now that libelf has placed the sections.
bool fill_program_headers(Elf* elf, const TileImage& tile, const std::vector<SegmentSections>& sections) {
    // A null table is acceptable only for a tile without segments, because `write_elf` creates no
    // program header table for one.
    Elf32_Phdr* headers = elf32_getphdr(elf);
    if (headers == nullptr && !tile.segments.empty()) {
        return false;
    }
    for (std::size_t i = 0; i < tile.segments.size(); ++i) {
        const Segment& segment = tile.segments[i];
        // A segment without bytes in the file may point anywhere within it.
        Elf32_Off offset = 0;
        // `sh_offset` is valid only after `elf_update(ELF_C_NULL)` has laid the file out, which is
        // why this runs after that call.
        if (sections[i].data != nullptr) {
            offset = elf32_getshdr(sections[i].data)->sh_offset;
        } else if (sections[i].zero != nullptr) {
            offset = elf32_getshdr(sections[i].zero)->sh_offset;
        }
        // `p_filesz` counts only the initialised bytes while `p_memsz` spans the zero-filled part
        // too. This matches the NOBITS section placed right after the data. `p_align` 1 matches
        // the sections' alignment.
        headers[i] = Elf32_Phdr{.p_type = PT_LOAD,
                                .p_offset = offset,
                                .p_vaddr = segment.address,
                                .p_paddr = segment.address,
                                .p_filesz = static_cast<Elf32_Word>(segment.data.size()),
                                .p_memsz = segment.memory_size,
                                .p_flags = segment.flags,
                                .p_align = 1};
    }
    // Marking the table dirty makes the writing `elf_update` emit these headers. With no segments
    // there is no table, so a failed flag is not an error.
    return elf_flagphdr(elf, ELF_C_SET, ELF_F_DIRTY) != 0 || tile.segments.empty();
}

/// The whole content of the memory file `fd`, `size` bytes long.
Result<std::vector<std::uint8_t>> file_content(int fd, std::size_t size) {
    // `pread` at explicit offsets ignores wherever libelf left the file position. `EINTR` is
    // retried. A read of 0 means the file is shorter than `size` and fails, so the loop cannot
    // spin forever.
    std::vector<std::uint8_t> bytes(size);
    std::size_t done = 0;
    while (done < size) {
        const auto got = ::pread(fd, bytes.data() + done, size - done, static_cast<off_t>(done));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return std::unexpected(io_error("cannot read back the ELF file"));
        }
        done += static_cast<std::size_t>(got);
    }
    return bytes;
}

Result<std::vector<std::uint8_t>> write_elf(const TileImage& tile, std::span<const DebugSymbol> symbols,
                                            std::span<const DebugRegion> regions) {
    // Checked first because `memory_size - length` in `add_segment_sections` is unsigned and would
    // wrap for a segment whose data is longer than its memory.
    for (std::size_t i = 0; i < tile.segments.size(); ++i) {
        const Segment& segment = tile.segments[i];
        if (segment.data.size() > segment.memory_size) {
            return invalid("segment " + std::to_string(i) + ": data of " +
                           std::to_string(segment.data.size()) + " bytes is longer than its memory size " +
                           std::to_string(segment.memory_size));
        }
    }
    if (!detail::libelf_ready()) {
        return libelf_failure("elf_version");
    }
    // libelf's `ELF_C_WRITE` needs a file descriptor. A memory file gives it one without touching
    // a disk, and `MFD_CLOEXEC` keeps it out of programs started by exec.
    const FileDescriptor file(::memfd_create("tile-elf", MFD_CLOEXEC));
    if (file.get() < 0) {
        return std::unexpected(io_error("cannot create a memory file for the ELF file"));
    }
    // `elf` is declared after `file`, so it is destroyed first: `elf_end` runs while the
    // descriptor is still open.
    const detail::ElfHandle elf(elf_begin(file.get(), ELF_C_WRITE, nullptr));
    // A failed `elf_begin` and a failed header both end up in the single check below.
    Elf32_Ehdr* header = elf != nullptr ? elf32_newehdr(elf.get()) : nullptr;
    if (header == nullptr) {
        return libelf_failure("elf_begin");
    }
    header->e_ident[EI_DATA] = ELFDATA2LSB;
    header->e_ident[EI_OSABI] = ELFOSABI_NONE;
    header->e_type = ET_EXEC;
    header->e_machine = tile_elf_machine;
    header->e_version = EV_CURRENT;
    header->e_entry = tile.entry_point;
    // The table gets one entry per segment, filled in only after layout. A tile without segments
    // gets no table at all.
    if (!tile.segments.empty() && elf32_newphdr(elf.get(), tile.segments.size()) == nullptr) {
        return libelf_failure("elf32_newphdr");
    }

    // Section names go into `.shstrtab` and symbol names into `.strtab`.
    StringTable section_names;
    StringTable symbol_names;
    // Segment sections must exist before the symbols are built, because `section_holding` needs
    // their indexes.
    auto sections = add_segment_sections(elf.get(), tile, section_names);
    if (!sections) {
        return libelf_failure("elf_newscn");
    }
    auto entries = symbol_entries(tile, *sections, symbols, regions, symbol_names);
    if (!entries) {
        return std::unexpected(std::move(entries.error()));
    }
    // These names are added before the size check and before the table becomes a section, since
    // its buffer must not move afterwards.
    const auto symtab_name = section_names.add(".symtab");
    const auto strtab_name = section_names.add(".strtab");
    const auto shstrtab_name = section_names.add(".shstrtab");
    if (!section_names.fits() || !symbol_names.fits()) {
        return invalid("cannot write the ELF file: its names take more than 4 GiB");
    }
    // `entries` and both name tables live until the function returns, which is past the final
    // `elf_update` that reads their buffers.
    Elf_Scn* symtab = add_section(elf.get(), symtab_name, SHT_SYMTAB, 0, 0, entries->data(),
                                  entries->size() * sizeof(Elf32_Sym), ELF_T_SYM);
    Elf_Scn* strtab = add_section(elf.get(), strtab_name, SHT_STRTAB, 0, 0, symbol_names.text().data(),
                                  symbol_names.text().size());
    Elf_Scn* shstrtab = add_section(elf.get(), shstrtab_name, SHT_STRTAB, 0, 0, section_names.text().data(),
                                    section_names.text().size());
    if (symtab == nullptr || strtab == nullptr || shstrtab == nullptr) {
        return libelf_failure("elf_newscn");
    }
    Elf32_Shdr* symtab_header = elf32_getshdr(symtab);
    // Symbol names are looked up in `.strtab`.
    symtab_header->sh_link = static_cast<Elf32_Word>(elf_ndxscn(strtab));
    symtab_header->sh_info = 1; // every symbol after the null one is global
    symtab_header->sh_entsize = sizeof(Elf32_Sym);
    // `SHN_LORESERVE` is 0xff00; the header's 16-bit field cannot hold larger indexes.
    if (elf_ndxscn(shstrtab) < SHN_LORESERVE) {
        header->e_shstrndx = static_cast<Elf32_Half>(elf_ndxscn(shstrtab));
    } else {
        // Too many sections for the header's field: the index goes into section 0.
        header->e_shstrndx = SHN_XINDEX;
        elf32_getshdr(elf_getscn(elf.get(), 0))->sh_link = static_cast<Elf32_Word>(elf_ndxscn(shstrtab));
    }

    // First lay the file out, to learn where each section's bytes lie, then point the program
    // headers at them and write.
    if (elf_update(elf.get(), ELF_C_NULL) < 0) {
        return libelf_failure("elf_update");
    }
    if (!fill_program_headers(elf.get(), tile, *sections)) {
        return libelf_failure("elf32_getphdr");
    }
    // A successful write returns the file's size, which gives the exact number of bytes to read
    // back.
    const auto size = elf_update(elf.get(), ELF_C_WRITE);
    if (size < 0) {
        return libelf_failure("elf_update");
    }
    return file_content(file.get(), static_cast<std::size_t>(size));
}

} // namespace

// The tile's regions are filtered later in `symbol_entries`; symbols and regions are passed
// through unchanged.
Result<std::vector<std::uint8_t>> tile_to_elf(const TileImage& tile, std::span<const DebugSymbol> symbols,
                                              std::span<const DebugRegion> regions) {
    return detail::memory_barrier([&] { return write_elf(tile, symbols, regions); });
}

// If several tiles share `physical_tile`, the first one is used. The application's symbols and
// regions all go in, and the regions are filtered by tile.
Result<std::vector<std::uint8_t>> tile_elf(const Application& application, std::uint32_t physical_tile) {
    const auto tile = std::ranges::find(application.tiles, physical_tile, &TileImage::physical_tile);
    if (tile == application.tiles.end()) {
        return invalid("unknown tile " + std::to_string(physical_tile));
    }
    return tile_to_elf(*tile, application.debug_symbols, application.debug_regions);
}

} // namespace tarn_package
