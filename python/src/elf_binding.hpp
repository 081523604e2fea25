// Internal header of the Python module: tile images to and from ELF files.
#pragma once

#include <pybind11/pybind11.h>

namespace tarn_package::python {

/// Adds `tile_to_elf` and `tile_from_elf` to the extension.
void bind_elf(pybind11::module_& m);

} // namespace tarn_package::python
