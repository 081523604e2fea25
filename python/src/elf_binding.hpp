// Internal header of the Python module: tile images to and from ELF files.
#pragma once

#include <string>

#include <pybind11/pybind11.h>

#include <tarn_package/json.hpp>

namespace tarn_package::python {

/// Adds `tile_to_elf` and `tile_from_elf` to the extension.
void bind_elf(pybind11::module_& m);

/// Reads the ELF files that tiles of the JSON form name, relative to `folder` ("" for the
/// current folder).
[[nodiscard]] ElfTileReader elf_reader_in(const std::string& folder);

} // namespace tarn_package::python
