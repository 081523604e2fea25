// Internal header of the Python module: the package view, read in place from a file or a buffer.
#pragma once

#include <pybind11/pybind11.h>

namespace tarn_package::python {

namespace py = pybind11;

/// Adds the native package view, its tiles and segments and the exporter of segment bytes to `m`;
/// the package wraps them in `PackageView`, `TileView` and `SegmentView`.
void bind_package_view(py::module_& m);

} // namespace tarn_package::python
