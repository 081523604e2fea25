// Internal header of the Python module: records as values in Python — deep copies, equality and
// the compact form that pickles hold — walked over the Python objects themselves, driven by the
// field tables.
#pragma once

#include <pybind11/pybind11.h>

namespace tarn_package::python {

namespace py = pybind11;

/// A copy of the record `record` that shares no record or list with it; texts, numbers and byte
/// strings are immutable and shared.
[[nodiscard]] py::object copy_record(py::handle record);

/// True when the records `a` and `b`, of the same class, hold equal values in every field.
[[nodiscard]] bool records_equal(py::handle a, py::handle b);

/// The record in the compact binary form of a pickle — numbers little-endian, texts with their
/// length, lists with their count, fields in declaration order — and the long byte strings that
/// travel beside it (the form holds their index), as (form, tuple of bytes).
[[nodiscard]] py::tuple pickle_record(py::handle record);

/// The record of class `cls` that `data` and `beside` hold in the form above. Every count and
/// length is checked against the bytes that remain, every index against `beside` and every
/// enumerant against its enumeration, so that no pickle builds what the constructors would
/// refuse or claims memory it does not hold.
[[nodiscard]] py::object unpickle_record(py::handle cls, py::handle data, py::handle beside);

} // namespace tarn_package::python
