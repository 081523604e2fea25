/*
 * Turns a C++ PackageError into a raised Python exception of the class registered for its variant.
 * register_errors fills a table shared by the process, indexed by Kind, with the classes taken
 * from a dict. raise_package_error looks up the class, builds it with the error's text, sets the
 * variant's fields as attributes, and leaves it as the pending Python error before throwing
 * error_already_set. Before registration, a RuntimeError carrying the message is raised instead.
 */
#include "package_errors.hpp"

#include <array>
#include <cstddef>
#include <string>

namespace tarn_package::python {
namespace {

// register_errors casts each index 0..kind_count-1 to a Kind, and raise_package_error indexes by
// kind(), so both rely on the same numbering of the variant's alternatives.
constexpr std::size_t kind_count = std::variant_size_v<PackageError::Value>;

std::array<PyObject*, kind_count>& error_classes() {
    // Starts with every slot null, which is what routes a raise before registration to
    // RuntimeError. Each stored pointer owns a reference that is never dropped, so the classes
    // stay alive for the process.
    static std::array<PyObject*, kind_count> classes{};
    return classes;
}

// A text of the error as str; bytes that are not UTF-8 (from a name that held such bytes) are
// shown as replacement characters rather than failing the raise.
py::str text(const std::string& value) {
    // A null result means decoding failed with a Python error already set, so that error is what
    // propagates.
    auto decoded = py::reinterpret_steal<py::str>(
        PyUnicode_DecodeUTF8(value.data(), static_cast<Py_ssize_t>(value.size()), "replace"));
    if (!decoded) {
        throw py::error_already_set();
    }
    return decoded;
}

// The attributes of each variant: what it carries, under the names the C++ fields have.
void set_attributes(py::object& exception, const PackageError::Value& value) {
    std::visit(
        [&](const auto& fault) {
            using Fault = std::decay_t<decltype(fault)>;
            if constexpr (std::is_same_v<Fault, PackageError::Capnp>) {
                exception.attr("kind") = text(fault.kind);
                exception.attr("description") = text(fault.description);
            } else if constexpr (std::is_same_v<Fault, PackageError::Io>) {
                exception.attr("code") = fault.code.value();
                exception.attr("category") = py::str(fault.code.category().name());
                exception.attr("description") = text(fault.description);
            } else if constexpr (std::is_same_v<Fault, PackageError::Utf8>) {
                exception.attr("valid_up_to") = fault.valid_up_to;
            } else if constexpr (std::is_same_v<Fault, PackageError::SchemaEnum>) {
                exception.attr("value") = fault.value;
            } else {
                // Every alternative other than the four above lands here, so each one must have a
                // `message` string or this instantiation does not compile.
                exception.attr("message") = text(fault.message);
            }
        },
        value);
}

} // namespace

void register_errors(const py::dict& classes) {
    for (std::size_t i = 0; i < kind_count; ++i) {
        const auto name = std::string(to_string(static_cast<PackageError::Kind>(i)));
        // A name missing from the dict raises KeyError here. In that case the slots filled before
        // it stay set and the rest stay null.
        error_classes()[i] = py::object(classes[name.c_str()]).release().ptr();
    }
}

void raise_package_error(const PackageError& error) {
    PyObject* cls = error_classes()[static_cast<std::size_t>(error.kind())];
    if (cls == nullptr) {
        PyErr_SetString(PyExc_RuntimeError, error.what().c_str());
        throw py::error_already_set();
    }
    // Borrowed, because the table keeps its own reference to the class.
    py::object exception = py::reinterpret_borrow<py::object>(cls)(text(error.what()));
    set_attributes(exception, error.value);
    // Setting the instance itself as the pending error, then throwing error_already_set, hands
    // Python this exact object with its attributes.
    PyErr_SetObject(cls, exception.ptr());
    throw py::error_already_set();
}

} // namespace tarn_package::python
