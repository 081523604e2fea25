// Internal header of the Python module: a PackageError raised as the package's exception.
#pragma once

#include <pybind11/pybind11.h>

#include <tarn_package/error.hpp>

namespace tarn_package::python {

namespace py = pybind11;

/// Registers the exception classes, a dict from variant name ("Capnp", "Io", "Utf8",
/// "SchemaEnum", "Invalid") to the `PackageError` subclass that stands for it.
void register_errors(const py::dict& classes);

/// Raises `error` as its subclass of `PackageError`: the message is the error's one-line
/// rendering and the carried value is set as attributes. Always throws.
[[noreturn]] void raise_package_error(const PackageError& error);

/// The value of `result`, or `raise_package_error` of its error.
template <class T>
T value_or_raise(Result<T>&& result) {
    if (!result) {
        raise_package_error(result.error());
    }
    if constexpr (!std::is_void_v<T>) {
        return std::move(*result);
    }
}

} // namespace tarn_package::python
