// Internal header of the Python module: a report's samples as columns of numpy arrays.
#pragma once

#include <pybind11/pybind11.h>

namespace tarn_package::python {

namespace py = pybind11;

/// The samples of the ProfileReport `report`, one row per sample in report order, as a dict of
/// numpy arrays: `physical_tile`, `index` (the sample's position in its tile), `operation`,
/// `kernel`, `kind` (the enumerant's name), `phase`, `epoch`, `start_cycle`, `end_cycle` (the
/// raw readings), `cycles` (the step's length, across a wrap of the 32-bit counter) and, when
/// the clock is known, `start_us` (since the report's earliest start) and `duration_us`. Texts
/// are the report's own `str` objects, shared, not copied.
[[nodiscard]] py::dict report_columns(py::handle report);

} // namespace tarn_package::python
