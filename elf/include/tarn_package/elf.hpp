#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>
#include <vector>

#include <tarn_package/records.hpp>

namespace tarn_package {

// Tile images as ELF executables, for linkers on the way in and for readelf, objdump and
// debuggers on the way out. A tile's segments are an ELF file's loadable program headers
// (PT_LOAD) in order: `address` is p_vaddr (and p_paddr), `memory_size` p_memsz, `data` the
// p_filesz bytes at p_offset, `flags` p_flags, all 32 bits unchanged; `entry_point` is e_entry.

/// The machine number (e_machine) of every ELF file written for a tile. The tiles' processor
/// has no number of its own in the ELF registry, and borrowing another machine's would have
/// disassemblers and debuggers decode its code as that machine's; 0 (EM_NONE, "no machine")
/// is the one value every ELF reader knows and none takes for a real processor. Files of any
/// machine are read.
inline constexpr std::uint16_t tile_elf_machine = 0;

/// A tile image as a 32-bit little-endian ELF executable (ET_EXEC): one PT_LOAD per segment in
/// segment order; a section per segment's initialised bytes and one for the zero-filled rest,
/// so that disassemblers find the code; and a symbol table with `symbols` (value the address,
/// size 0), the regions of `regions` that belong to this tile or to no particular tile (value
/// the address, size the region's size) and the tile's command and diagnostic addresses as
/// "tile.command_address" and "tile.diagnostic_address".
/// Refuses with `Invalid` a segment whose data is longer than its memory size, which no program
/// header can describe; the tile is not otherwise validated. The physical tile number is not
/// written: it belongs to the package, not to the image.
[[nodiscard]] Result<std::vector<std::uint8_t>> tile_to_elf(const TileImage& tile,
                                                            std::span<const DebugSymbol> symbols = {},
                                                            std::span<const DebugRegion> regions = {});

/// The ELF file of the first tile numbered `physical_tile`, with the package's debug map.
/// Fails with "unknown tile N" as `Application::tile_image` does.
[[nodiscard]] Result<std::vector<std::uint8_t>> tile_elf(const Application& application,
                                                         std::uint32_t physical_tile);

/// The entry point and segments of the ELF executable in `bytes`: e_entry, and one segment per
/// PT_LOAD in program-header order; other program headers, the sections and the symbols are not
/// read. Either class (32- or 64-bit) and either byte order, of any machine. `physical_tile`,
/// `command_address` and `diagnostic_address` of the result are 0, for the caller to set.
/// Refuses with `Invalid`, naming `file_name` and the program header (counted from 0), a file
/// that is not ELF or is truncated, a program header whose p_filesz exceeds its p_memsz, whose
/// bytes lie past the end of the file, or whose address or size does not fit in 32 bits, and an
/// entry point beyond 32 bits. The segments are not validated against a package's rules.
[[nodiscard]] Result<TileImage> tile_from_elf(std::span<const std::uint8_t> bytes,
                                              std::string_view file_name);

/// As above, reading the file at `path`, whose name the messages carry as given. A file that
/// cannot be opened or read fails with `Io`.
[[nodiscard]] Result<TileImage> tile_from_elf_file(const std::filesystem::path& path);

} // namespace tarn_package
