// The class `PackageView`: a package read in place from a file (mapped) or any buffer, without a
// copy of its segments' bytes. A view holds what it reads from (the exported buffer, or the file's
// mapping) for as long as it, or any memoryview of a segment's data, lives; releasing or dropping
// the source object early is therefore safe.

#include "package_view.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <pybind11/stl.h>

#include <tarn_package/package_view.hpp>

#include "logging_bridge.hpp"
#include "package_errors.hpp"
#include "python_io.hpp"
#include "record_classes.hpp"

namespace tarn_package::python {
namespace {

/// A read-only private mapping of a whole file.
class Mapping {
  public:
    // The descriptor is closed once the file is mapped, since the mapping outlives it. An empty
    // file is not mapped at all, because mmap rejects a zero length, so bytes() is then an empty
    // span with a null pointer.
    explicit Mapping(const std::string& path) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            PyErr_SetFromErrnoWithFilename(PyExc_OSError, path.c_str());
            throw py::error_already_set();
        }
        struct stat status {};
        if (::fstat(fd, &status) != 0) {
            ::close(fd);
            PyErr_SetFromErrnoWithFilename(PyExc_OSError, path.c_str());
            throw py::error_already_set();
        }
        size_ = static_cast<std::size_t>(status.st_size);
        if (size_ != 0) {
            void* at = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
            if (at == MAP_FAILED) {
                ::close(fd);
                PyErr_SetFromErrnoWithFilename(PyExc_OSError, path.c_str());
                throw py::error_already_set();
            }
            data_ = static_cast<const std::uint8_t*>(at);
        }
        ::close(fd);
    }
    Mapping(const Mapping&) = delete;
    Mapping& operator=(const Mapping&) = delete;
    // data_ is null for an empty file, so unmapping happens only when a mapping was made.
    ~Mapping() {
        if (data_ != nullptr) {
            ::munmap(const_cast<std::uint8_t*>(data_), size_);
        }
    }

    [[nodiscard]] std::span<const std::uint8_t> bytes() const noexcept { return {data_, size_}; }

  private:
    const std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
};

/// What a view reads from, kept alive by it: the exported buffer (which also keeps a bytearray
/// from being resized), or the mapping of a file.
class Source {
  public:
    Source(const Source&) = delete;
    Source& operator=(const Source&) = delete;
    // PyBuffer_Release needs the GIL. Acquiring it here means the last owner of a state can drop
    // it from code that has released the GIL.
    ~Source() {
        if (exported_) {
            py::gil_scoped_acquire gil;
            PyBuffer_Release(&buffer_);
        }
    }

    // A str or an os.PathLike is mapped as a file, while anything else must export a buffer. A
    // bytes object is therefore read as package data, never as a path.
    static std::unique_ptr<Source> of(py::handle object) {
        auto source = std::unique_ptr<Source>(new Source());
        const py::module_ os = py::module_::import("os");
        if (PyUnicode_Check(object.ptr()) || py::isinstance(object, os.attr("PathLike"))) {
            const auto path = os.attr("fsdecode")(object).cast<std::string>();
            source->mapping_.emplace(path);
            return source;
        }
        // On failure the buffer error is cleared, so only the TypeError naming the object's type
        // reaches Python.
        if (PyObject_GetBuffer(object.ptr(), &source->buffer_, PyBUF_SIMPLE) != 0) {
            PyErr_Clear();
            throw py::type_error(std::string("expected a path or a bytes-like object, got ") +
                                 Py_TYPE(object.ptr())->tp_name);
        }
        // Set only after a successful export, so the destructor releases only a buffer that is
        // actually held.
        source->exported_ = true;
        return source;
    }

    [[nodiscard]] std::span<const std::uint8_t> bytes() const noexcept {
        if (mapping_) {
            return mapping_->bytes();
        }
        return {static_cast<const std::uint8_t*>(buffer_.buf), static_cast<std::size_t>(buffer_.len)};
    }

    /// Whether Python code could write the bytes while they are parsed: a writable buffer.
    [[nodiscard]] bool writable() const noexcept { return exported_ && buffer_.readonly == 0; }

  private:
    // Private, so every Source comes from `of` with exactly one of a mapping or an exported
    // buffer.
    Source() = default;

    Py_buffer buffer_{};
    bool exported_ = false;
    std::optional<Mapping> mapping_;
};

/// A view and what it reads from, shared by the view object, its tiles, segments and every
/// memoryview of segment data.
struct ViewState {
    std::unique_ptr<Source> source;
    // Declared after `source`, so it is destroyed first, while the bytes it points into still
    // exist. It stays empty until parsing succeeds.
    std::optional<PackageView> view;
};

using State = std::shared_ptr<const ViewState>;

/// The exporter behind a segment's memoryview: read-only bytes of the package.
struct SegmentData {
    // Holding the state keeps `bytes` valid for as long as any memoryview made from this exporter
    // lives.
    State state;
    std::span<const std::uint8_t> bytes;
};

struct SegmentHandle {
    State state;
    // Points into the view's own storage and is valid only while `state` holds that view.
    const SegmentView* segment;
};

struct TileHandle {
    State state;
    const TileView* tile;
};

struct ViewHandle {
    State state;

    [[nodiscard]] const PackageView& view() const { return *state->view; }
};

// Takes the source's bytes first, then parses them, and stores the view in the same state that
// owns the source. If parsing fails, value_or_raise throws and the state is dropped, which
// releases the buffer or unmaps the file.
ViewHandle open_view(py::handle object) {
    auto state = std::make_shared<ViewState>();
    state->source = Source::of(object);
    const auto bytes = state->source->bytes();
    LoggingScope logging;
    std::optional<Result<PackageView>> opened;
    // A writable buffer is parsed with the GIL held. Read-only buffers and mappings cannot change
    // under the parser, so the GIL is released for them and other Python threads can run.
    if (state->source->writable()) {
        // With the GIL held no Python thread can write the buffer while it is parsed.
        opened.emplace(PackageView::open(bytes));
    } else {
        py::gil_scoped_release released;
        opened.emplace(PackageView::open(bytes));
    }
    state->view.emplace(value_or_raise(std::move(*opened)));
    return ViewHandle{std::move(state)};
}

py::memoryview segment_data(const SegmentHandle& handle) {
    // The exporter carries a copy of the shared state, and the memoryview keeps the exporter
    // alive, so the segment bytes outlive the handle and the source object.
    const py::object exporter = py::cast(SegmentData{handle.state, handle.segment->data});
    return py::memoryview(exporter);
}

py::list tiles_of(const ViewHandle& handle) {
    py::list tiles;
    for (const TileView& tile : handle.view().tiles()) {
        // Each tile handle holds the shared state plus a pointer into the view's tile list, so
        // tiles stay usable after the view object is gone.
        tiles.append(TileHandle{handle.state, &tile});
    }
    return tiles;
}

py::list segments_of(const TileHandle& handle) {
    py::list segments;
    for (const SegmentView& segment : handle.tile->segments) {
        segments.append(SegmentHandle{handle.state, &segment});
    }
    return segments;
}

py::bytes tile_image(const ViewHandle& handle, std::uint32_t physical_tile) {
    LoggingScope logging;
    std::optional<Result<std::vector<std::uint8_t>>> image;
    {
        py::gil_scoped_release released;
        // The image is built without the GIL, and is copied into bytes only after the GIL is taken
        // back.
        image.emplace(handle.view().tile_image(physical_tile));
    }
    return to_bytes(value_or_raise(std::move(*image)));
}

void tile_image_into(const ViewHandle& handle, std::uint32_t physical_tile, py::handle out) {
    Py_buffer target{};
    // The image is laid straight into `out`, so it must be one contiguous, writable block. Holding
    // the export also stops a bytearray from being resized during the call.
    if (PyObject_GetBuffer(out.ptr(), &target, PyBUF_WRITABLE | PyBUF_C_CONTIGUOUS) != 0) {
        PyErr_Clear();
        throw py::type_error(std::string("expected a writable contiguous buffer, got ") +
                             Py_TYPE(out.ptr())->tp_name);
    }
    const std::span<std::uint8_t> bytes(static_cast<std::uint8_t*>(target.buf),
                                        static_cast<std::size_t>(target.len));
    LoggingScope logging;
    Result<void> laid;
    {
        py::gil_scoped_release released;
        laid = handle.view().tile_image_into(physical_tile, bytes);
    }
    // Released before the result is checked, so a failed lay-out still gives the buffer back.
    PyBuffer_Release(&target);
    value_or_raise(std::move(laid));
}

py::object to_application(const ViewHandle& handle) {
    // to_application yields a value rather than a Result, so there is no error to raise and no
    // logging scope.
    std::optional<Application> app;
    {
        py::gil_scoped_release released;
        app.emplace(handle.view().to_application());
    }
    return result_to_python(std::move(*app));
}

py::object profile_report(const ViewHandle& handle, py::handle output, std::uint64_t clock_hz) {
    // Holds the export of `output` until the report is built, since the parser reads those bytes
    // with the GIL released.
    const InputBuffer run_output(output);
    LoggingScope logging;
    std::optional<Result<ProfileReport>> report;
    {
        py::gil_scoped_release released;
        report.emplace(handle.view().profile_report(run_output.bytes(), clock_hz));
    }
    return result_to_python(value_or_raise(std::move(*report)));
}

template <class T>
py::list records_of(const std::vector<T>& records) {
    py::list list;
    for (const T& record : records) {
        // Each record is copied, leaving the view's own records untouched while the copy is
        // converted.
        list.append(result_to_python(T(record)));
    }
    return list;
}

} // namespace

void bind_package_view(py::module_& m) {
    py::class_<SegmentData>(m, "SegmentData", py::buffer_protocol(), "Read-only bytes of a viewed package.")
        .def_buffer([](SegmentData& data) {
            // The buffer describes one dimension of bytes with stride 1 and is marked read-only.
            // The const_cast only satisfies buffer_info's signature.
            return py::buffer_info(const_cast<std::uint8_t*>(data.bytes.data()), 1,
                                   py::format_descriptor<std::uint8_t>::format(), 1, {data.bytes.size()}, {1},
                                   /*readonly=*/true);
        });
    py::class_<SegmentHandle>(m, "NativeSegmentView",
                              "One segment of a viewed package; `data` shares its memory.")
        .def_property_readonly("address", [](const SegmentHandle& s) { return s.segment->address; })
        .def_property_readonly("memory_size", [](const SegmentHandle& s) { return s.segment->memory_size; })
        .def_property_readonly("flags", [](const SegmentHandle& s) { return s.segment->flags; })
        .def_property_readonly("data", &segment_data);
    py::class_<TileHandle>(m, "NativeTileView", "One tile of a viewed package.")
        .def_property_readonly("physical_tile", [](const TileHandle& t) { return t.tile->physical_tile; })
        .def_property_readonly("entry_point", [](const TileHandle& t) { return t.tile->entry_point; })
        .def_property_readonly("command_address", [](const TileHandle& t) { return t.tile->command_address; })
        .def_property_readonly("diagnostic_address",
                               [](const TileHandle& t) { return t.tile->diagnostic_address; })
        .def_property_readonly("segments", &segments_of);
    py::class_<ViewHandle>(m, "NativePackageView")
        .def_static("open", &open_view, py::arg("source"))
        .def_property_readonly("tiles", &tiles_of)
        .def_property_readonly("compiler_version",
                               [](const ViewHandle& v) { return v.view().compiler_version(); })
        .def_property_readonly("inputs", [](const ViewHandle& v) { return records_of(v.view().inputs()); })
        .def_property_readonly("outputs", [](const ViewHandle& v) { return records_of(v.view().outputs()); })
        .def_property_readonly("weights", [](const ViewHandle& v) { return records_of(v.view().weights()); })
        .def_property_readonly("message_size", [](const ViewHandle& v) { return v.view().message_size(); })
        .def("tile_image", &tile_image, py::arg("physical_tile"))
        .def(
            "tile_image_size",
            [](const ViewHandle& v, std::uint32_t physical_tile) {
                // Unlike the other calls, this runs with the GIL held and without a logging scope.
                return value_or_raise(v.view().tile_image_size(physical_tile));
            },
            py::arg("physical_tile"))
        .def("tile_image_into", &tile_image_into, py::arg("physical_tile"), py::arg("out"))
        .def("to_application", &to_application)
        .def("profile_report", &profile_report, py::arg("output"), py::arg("clock_hz"));
}

} // namespace tarn_package::python
