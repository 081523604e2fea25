// Internal header of the tool: the commands that write tiles as ELF files or read them back.
#pragma once

#include <cstdint>
#include <string>

#include <tarn_package/json.hpp>

namespace tarn_package::tool {

/// image --tile N --format elf: the tile as an ELF executable.
int run_image_elf(const std::string& file, std::uint32_t tile, const std::string& output);

/// dump --elf DIR: DIR/package.json, each tile of it naming DIR/tile-N.elf, written beside it.
int run_dump_elf(const std::string& file, const std::string& folder);

/// Reads the ELF files that the JSON file `json_file` names, relative to its folder; for standard
/// input ("-"), relative to the current folder.
[[nodiscard]] ElfTileReader elf_reader_beside(const std::string& json_file);

} // namespace tarn_package::tool
