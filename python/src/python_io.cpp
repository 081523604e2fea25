#include "python_io.hpp"

#include <algorithm>
#include <string>

namespace tarn_package::python {

InputBuffer::InputBuffer(py::handle object) {
    if (PyUnicode_Check(object.ptr()) || PyObject_GetBuffer(object.ptr(), &view_, PyBUF_SIMPLE) != 0) {
        PyErr_Clear();
        throw py::type_error(std::string("expected a bytes-like object or a binary file, got ") +
                             Py_TYPE(object.ptr())->tp_name);
    }
}

InputBuffer::~InputBuffer() {
    PyBuffer_Release(&view_);
}

std::span<const std::uint8_t> InputBuffer::bytes() const noexcept {
    return {static_cast<const std::uint8_t*>(view_.buf), static_cast<std::size_t>(view_.len)};
}

bool is_readable_file(py::handle object) {
    return PyObject_CheckBuffer(object.ptr()) == 0 &&
           (py::hasattr(object, "readinto") || py::hasattr(object, "read"));
}

FileInput::FileInput(py::handle file)
    : file_(py::reinterpret_borrow<py::object>(file)), has_readinto_(py::hasattr(file, "readinto")) {}

void FileInput::rethrow() {
    if (error_) {
        py::error_already_set error = std::move(*error_);
        error_.reset();
        error.restore();
        throw py::error_already_set();
    }
}

std::size_t FileInput::read_some(char* destination, std::size_t count) {
    if (error_) {
        return 0;
    }
    py::gil_scoped_acquire gil;
    try {
        if (has_readinto_) {
            auto view = py::reinterpret_steal<py::object>(
                PyMemoryView_FromMemory(destination, static_cast<Py_ssize_t>(count), PyBUF_WRITE));
            if (!view) {
                throw py::error_already_set();
            }
            const py::object received = file_.attr("readinto")(view);
            view.attr("release")();
            // None: a non-blocking file has nothing now, which for a reader is the end.
            const auto size = received.is_none() ? std::size_t{0} : received.cast<std::size_t>();
            if (size > count) {
                throw py::value_error("readinto() returned more bytes than it was given room for");
            }
            return size;
        }
        const py::object received = file_.attr("read")(count);
        if (received.is_none()) {
            return 0;
        }
        if (!PyBytes_Check(received.ptr())) {
            throw py::type_error(std::string("read() should return bytes, not ") +
                                 Py_TYPE(received.ptr())->tp_name);
        }
        const auto size = static_cast<std::size_t>(PyBytes_GET_SIZE(received.ptr()));
        if (size > count) {
            throw py::value_error("read() returned more bytes than were asked for");
        }
        std::copy_n(PyBytes_AS_STRING(received.ptr()), size, destination);
        return size;
    } catch (py::error_already_set& error) {
        error_.emplace(std::move(error));
    } catch (const py::builtin_exception& error) {
        error.set_error();
        error_.emplace();
    }
    return 0;
}

std::streamsize FileInput::xsgetn(char* destination, std::streamsize count) {
    std::streamsize total = 0;
    if (has_peeked_ && count > 0) {
        destination[total++] = peeked_;
        has_peeked_ = false;
    }
    while (total < count) {
        const std::size_t received = read_some(destination + total, static_cast<std::size_t>(count - total));
        if (received == 0) {
            break;
        }
        total += static_cast<std::streamsize>(received);
    }
    return total;
}

std::streambuf::int_type FileInput::underflow() {
    if (!has_peeked_) {
        if (read_some(&peeked_, 1) == 0) {
            return traits_type::eof();
        }
        has_peeked_ = true;
    }
    return traits_type::to_int_type(peeked_);
}

std::streambuf::int_type FileInput::uflow() {
    const int_type next = underflow();
    has_peeked_ = false;
    return next;
}

py::bytes to_bytes(std::span<const std::uint8_t> data) {
    return {reinterpret_cast<const char*>(data.data()), data.size()};
}

void write_to_file(py::handle file, std::span<const std::uint8_t> data) {
    const py::object write = file.attr("write");
    std::size_t written = 0;
    do {
        auto view = py::reinterpret_steal<py::object>(
            PyMemoryView_FromMemory(const_cast<char*>(reinterpret_cast<const char*>(data.data() + written)),
                                    static_cast<Py_ssize_t>(data.size() - written), PyBUF_READ));
        if (!view) {
            throw py::error_already_set();
        }
        const py::object taken = write(view);
        view.attr("release")();
        // Buffered files take everything and return the count; a raw file may take less.
        if (taken.is_none()) {
            throw py::value_error("the file took no bytes (non-blocking files are not supported)");
        }
        const auto count = taken.cast<std::size_t>();
        if (count == 0 && written < data.size()) {
            throw py::value_error("the file took no bytes");
        }
        written += std::min(count, data.size() - written);
    } while (written < data.size());
}

} // namespace tarn_package::python
