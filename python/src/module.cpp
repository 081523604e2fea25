// The extension `_tarn_package`: the library's operations on the records of the Python package
// `tarn_package`, which builds the record classes from `describe_records()` and registers them
// here. Every operation converts its Python records to C++ with the GIL held, runs the library
// without it, and converts the result back. Errors of the library are raised as the package's
// `PackageError` subclasses; a value that cannot be a field raises TypeError, ValueError or
// OverflowError naming the field.

#include <chrono>
#include <istream>
#include <new>
#include <optional>
#include <string>

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <tarn_package/fields.hpp>
#include <tarn_package/json.hpp>
#include <tarn_package/package_header.hpp>
#include <tarn_package/profile_decoding.hpp>
#include <tarn_package/render.hpp>
#include <tarn_package/report_views.hpp>
#include <tarn_package/tarn_package.hpp>
#include <tarn_package/validation.hpp>

#include "elf_binding.hpp"
#include "logging_bridge.hpp"
#include "package_errors.hpp"
#include "package_view.hpp"
#include "python_io.hpp"
#include "record_classes.hpp"
#include "record_values.hpp"
#include "report_columns.hpp"

namespace tarn_package::python {
namespace {

// Raises TypeError unless `object` is an instance of the record's class.
template <DescribedRecord Record>
void check_type(py::handle object, std::string_view where = RecordFields<Record>::name) {
    try {
        check_record_type(object.ptr(), record_class<Record>().type);
    } catch (const ConversionError& error) {
        raise_conversion_error(error, where);
    }
}

// Reads one Application or ProfileReport from a path, a buffer or a binary file. A regular file
// is mapped rather than read through Python, and a file object is then positioned after the
// message; other files are read as far as the message goes.
template <class Record>
py::object read_record(py::handle source) {
    LoggingScope logging;
    std::optional<Result<Record>> result;
    switch (source_kind(source)) {
    case SourceKind::Path: {
        const auto file = FileBytes::open_path(source);
        py::gil_scoped_release released;
        result.emplace(Record::read(file.bytes()));
        break;
    }
    case SourceKind::TextFile:
        throw py::type_error("expected a binary file, got a text file: open it in binary mode ('rb')");
    case SourceKind::File: {
        std::uint64_t start = 0;
        if (const auto mapped = map_file_object(source, start)) {
            MemoryInput input(mapped->bytes().subspan(static_cast<std::size_t>(start)));
            {
                py::gil_scoped_release released;
                std::istream stream(&input);
                result.emplace(Record::read(stream));
            }
            source.attr("seek")(start + input.consumed());
            break;
        }
        FileInput file(source);
        {
            py::gil_scoped_release released;
            std::istream stream(&file);
            result.emplace(Record::read(stream));
        }
        file.rethrow();
        break;
    }
    case SourceKind::Buffer: {
        const InputBuffer input(source);
        py::gil_scoped_release released;
        result.emplace(Record::read(input.bytes()));
        break;
    }
    }
    return result_to_python(value_or_raise(std::move(*result)));
}

// Writes one Application or ProfileReport and returns `bytes`, or writes it to a path or a binary
// file and returns None.
template <class Record>
py::object write_record(py::handle record, py::handle target) {
    const auto value = record_from_python<Record>(record);
    LoggingScope logging;
    std::vector<std::uint8_t> bytes;
    Result<void> written;
    {
        py::gil_scoped_release released;
        written = value.write(bytes);
    }
    value_or_raise(std::move(written));
    if (target.is_none()) {
        return to_bytes(bytes);
    }
    switch (source_kind(target)) {
    case SourceKind::Path:
        write_path(target, bytes);
        break;
    case SourceKind::TextFile:
        throw py::type_error("expected a binary file, got a text file: open it in binary mode ('wb')");
    case SourceKind::File:
        write_to_file(target, bytes);
        break;
    case SourceKind::Buffer:
        throw py::type_error(std::string("expected a path or a binary file, got '") +
                             Py_TYPE(target.ptr())->tp_name + "'");
    }
    return py::none();
}

void validate(py::handle app) {
    const auto value = record_from_python<Application>(app);
    Result<void> valid;
    {
        py::gil_scoped_release released;
        valid = value.validate();
    }
    value_or_raise(std::move(valid));
}

// Converts only the first tile numbered `physical_tile`, since the image depends on nothing else:
// a large package is not copied whole for the image of one tile.
py::bytes tile_image(py::handle app, py::handle tile) {
    check_type<Application>(app);
    const auto physical_tile = value_from_python<std::uint32_t>(tile, "physical_tile");
    const auto tiles = value_from_python<py::tuple>(app.attr("tiles"), "Application.tiles");
    Application one_tile;
    for (std::size_t i = 0; i < tiles.size() && one_tile.tiles.empty(); ++i) {
        const std::string where = "Application.tiles[" + std::to_string(i) + "]";
        check_type<TileImage>(tiles[i], where);
        const auto number =
            value_from_python<std::uint32_t>(tiles[i].attr("physical_tile"), where + ".physical_tile");
        if (number == physical_tile) {
            one_tile.tiles.push_back(value_from_python<TileImage>(tiles[i], where));
        }
    }
    LoggingScope logging;
    Result<std::vector<std::uint8_t>> image = std::vector<std::uint8_t>{};
    {
        py::gil_scoped_release released;
        image = one_tile.tile_image(physical_tile);
    }
    return to_bytes(value_or_raise(std::move(image)));
}

py::object profile_report(py::handle app, py::handle output, py::handle clock) {
    const auto value = record_from_python<Application>(app);
    const auto clock_hz = value_from_python<std::uint64_t>(clock, "clock_hz");
    const InputBuffer run_output(output);
    LoggingScope logging;
    std::optional<Result<ProfileReport>> report;
    {
        py::gil_scoped_release released;
        report.emplace(value.profile_report(run_output.bytes(), clock_hz));
    }
    return result_to_python(value_or_raise(std::move(*report)));
}

JsonData json_data_form(const std::string& name) {
    if (name == "base64") {
        return JsonData::Base64;
    }
    if (name == "hex") {
        return JsonData::Hex;
    }
    if (name == "omit") {
        return JsonData::Omit;
    }
    throw py::value_error("data must be 'base64', 'hex' or 'omit', not '" + name + "'");
}

// Runs `work`, which returns a `Result`, with the GIL released, and its value or error with the
// GIL held again.
template <class Work>
auto without_gil(Work&& work) {
    std::optional<decltype(work())> result;
    {
        py::gil_scoped_release released;
        result.emplace(work());
    }
    return value_or_raise(std::move(*result));
}

// Renders any registered record as its diagnostic text.
std::string render(py::handle record) {
    std::optional<std::string> text;
    std::apply(
        [&](const auto&... each) {
            (
                [&] {
                    using Record = std::remove_cvref_t<decltype(each)>;
                    if (!text && Py_TYPE(record.ptr()) == record_class<Record>().type) {
                        text = to_string(record_from_python<Record>(record));
                    }
                }(),
                ...);
        },
        DescribedRecords{});
    if (!text) {
        throw py::type_error(std::string("not a record of tarn_package: ") + Py_TYPE(record.ptr())->tp_name);
    }
    return *text;
}

// The best of `repeat` C++ reads of `data`, in seconds: the library's own time for the bytes the
// Python read is compared with.
double time_native_read(py::handle data, int repeat) {
    const InputBuffer input(data);
    py::gil_scoped_release released;
    double best = 0;
    for (int i = 0; i < repeat; ++i) {
        const auto start = std::chrono::steady_clock::now();
        const auto app = Application::read(input.bytes());
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        if (!app) {
            py::gil_scoped_acquire gil;
            raise_package_error(app.error());
        }
        best = i == 0 ? took.count() : std::min(best, took.count());
    }
    return best;
}

// The best of `repeat` C++ copies and writes of the package in `data`, in seconds: what copying
// and pickling from Python are compared with.
py::tuple time_native_copy_write(py::handle data, int repeat) {
    const InputBuffer input(data);
    py::gil_scoped_release released;
    auto app = Application::read(input.bytes());
    double copy_best = 0;
    double write_best = 0;
    for (int i = 0; i < repeat && app; ++i) {
        auto start = std::chrono::steady_clock::now();
        {
            const Application copy = *app;
            std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
            copy_best = i == 0 ? took.count() : std::min(copy_best, took.count());
        }
        start = std::chrono::steady_clock::now();
        std::vector<std::uint8_t> bytes;
        const auto written = app->write(bytes);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        write_best = i == 0 ? took.count() : std::min(write_best, took.count());
        (void)written;
    }
    py::gil_scoped_acquire gil;
    if (!app) {
        raise_package_error(app.error());
    }
    return py::make_tuple(copy_best, write_best);
}

void bind_operations(py::module_& m) {
    m.def("application_read", &read_record<Application>, py::arg("source"));
    m.def("application_write", &write_record<Application>, py::arg("app"), py::arg("target") = py::none());
    m.def("application_validate", &validate, py::arg("app"));
    m.def("application_tile_image", &tile_image, py::arg("app"), py::arg("physical_tile"));
    m.def("application_profile_report", &profile_report, py::arg("app"), py::arg("output"),
          py::arg("clock_hz"));
    m.def("profile_report_read", &read_record<ProfileReport>, py::arg("source"));
    m.def("profile_report_write", &write_record<ProfileReport>, py::arg("report"),
          py::arg("target") = py::none());
    m.def("binding_size",
          [](py::handle binding) { return binding_size(record_from_python<Binding>(binding)); });
    m.def("validate_host_batch_ends",
          [](py::handle call, py::handle direction, py::handle ends, py::handle count) {
              const auto host_call = record_from_python<HostCall>(call);
              const auto direction_text = value_from_python<std::string>(direction, "direction");
              const auto batch_ends = value_from_python<std::vector<std::uint32_t>>(ends, "ends");
              const auto slice_count = value_from_python<std::uint64_t>(count, "slice_count");
              value_or_raise(validate_host_batch_ends(host_call, direction_text, batch_ends, slice_count));
          });
}

// The views' options from their Python arguments: `by` one of the groupings' names, `top` a
// count, `tiles` a list such as "0-63,128" or an iterable of tile numbers; None leaves each out.
ReportViewOptions view_options(py::handle by, py::handle top, py::handle tiles) {
    ReportViewOptions options;
    if (!by.is_none()) {
        if (!PyUnicode_Check(by.ptr())) {
            throw py::type_error(std::string("by: expected a str, got '") + Py_TYPE(by.ptr())->tp_name + "'");
        }
        const std::string name = py::str(by);
        for (const ReportGrouping grouping : {ReportGrouping::Kind, ReportGrouping::Operation,
                                              ReportGrouping::Kernel, ReportGrouping::Tile}) {
            if (to_string(grouping) == name) {
                options.by = grouping;
            }
        }
        if (!options.by) {
            throw py::value_error("by: expected 'kind', 'operation', 'kernel' or 'tile', got '" +
                                  name.substr(0, 40) + "'");
        }
    }
    if (!top.is_none()) {
        options.top = value_from_python<std::uint64_t>(top, "top");
    }
    if (!tiles.is_none()) {
        std::string text;
        if (PyUnicode_Check(tiles.ptr())) {
            text = py::str(tiles);
        } else {
            const py::list numbers(py::reinterpret_borrow<py::object>(tiles));
            for (const auto tile : value_from_python<std::vector<std::uint32_t>>(numbers, "tiles")) {
                text += (text.empty() ? "" : ",") + std::to_string(tile);
            }
        }
        options.tiles = value_or_raise(TileSelection::parse(text));
    }
    return options;
}

void bind_json_and_views(py::module_& m) {
    // The JSON work runs without the GIL; only taking records from Python and giving them back
    // needs it.
    m.def("application_to_json", [](py::handle app, const std::string& data) {
        const auto form = json_data_form(data);
        const auto value = record_from_python<Application>(app);
        return without_gil([&] { return json_text(application_to_json(value, form)); });
    });
    m.def("application_from_json",
          [](const std::string& text, const std::optional<std::string>& data, const std::string& folder) {
              const auto form = data ? std::optional(json_data_form(*data)) : std::nullopt;
              const auto read_elf = elf_reader_in(folder);
              return result_to_python(without_gil([&]() -> Result<Application> {
                  const auto document = parse_json(text);
                  return document ? application_from_json(*document, form, read_elf)
                                  : std::unexpected(document.error());
              }));
          });
    m.def("profile_report_to_json", [](py::handle report) {
        const auto value = record_from_python<ProfileReport>(report);
        return without_gil([&] { return json_text(profile_report_to_json(value)); });
    });
    m.def("profile_report_from_json", [](const std::string& text) {
        return result_to_python(without_gil([&]() -> Result<ProfileReport> {
            const auto document = parse_json(text);
            return document ? profile_report_from_json(*document) : std::unexpected(document.error());
        }));
    });
    m.def("report_table", [](py::handle report, py::handle by, py::handle top, py::handle tiles) {
        const auto value = record_from_python<ProfileReport>(report);
        const auto options = view_options(by, top, tiles);
        py::gil_scoped_release released;
        return render_report_table(value, options);
    });
    m.def("report_csv", [](py::handle report, py::handle by, py::handle top, py::handle tiles) {
        const auto value = record_from_python<ProfileReport>(report);
        const auto options = view_options(by, top, tiles);
        // The tool's own rule: `top` ranks groups, so it needs `by`.
        if (const auto refusal = report_options_refusal(ReportFormat::Csv, options)) {
            throw py::value_error(*refusal);
        }
        py::gil_scoped_release released;
        return render_report_csv(value, options);
    });
    m.def("report_chrome_trace", [](py::handle report, py::handle tiles) {
        const auto value = record_from_python<ProfileReport>(report);
        const auto options = view_options(py::none(), py::none(), tiles);
        py::gil_scoped_release released;
        return render_chrome_trace(value, options);
    });
    m.def("report_svg", [](py::handle report, py::handle tiles) {
        const auto value = record_from_python<ProfileReport>(report);
        const auto options = view_options(py::none(), py::none(), tiles);
        py::gil_scoped_release released;
        return render_report_svg(value, options);
    });
}

void bind_constants(py::module_& m) {
    m.attr("version") = TARN_PACKAGE_VERSION;
    m.attr("package_schema_version") = package_schema_version;
    m.attr("package_target") = std::string(package_target);
    m.attr("tile_memory_base") = tile_memory_base;
    m.attr("tile_memory_size") = tile_memory_size;
    m.attr("any_tile") = any_tile;
    m.attr("cycle_profile_binding_name") = std::string(cycle_profile_binding_name);
}

} // namespace
} // namespace tarn_package::python

PYBIND11_MODULE(_tarn_package, m) {
    namespace tp = tarn_package::python;
    namespace py = pybind11;
    m.doc() = "The C++ core of the tarn_package module; use the package tarn_package instead.";

    // No C++ exception reaches Python as anything but a Python error: the library reports its
    // failures as values, and running out of memory in the binding is MemoryError.
    py::register_exception_translator([](std::exception_ptr thrown) {
        try {
            if (thrown) {
                std::rethrow_exception(thrown);
            }
        } catch (const std::bad_alloc&) {
            PyErr_NoMemory();
        }
    });

    py::class_<tp::SegmentBytes>(m, "SegmentBytes", py::buffer_protocol(),
                                 "Segment data read from a package, not yet copied into bytes.")
        .def_buffer([](tp::SegmentBytes& data) {
            return py::buffer_info(data.bytes.data(), 1, py::format_descriptor<std::uint8_t>::format(), 1,
                                   {data.bytes.size()}, {1}, /*readonly=*/true);
        })
        .def("__len__", [](const tp::SegmentBytes& data) { return data.bytes.size(); })
        .def("__bytes__", [](const tp::SegmentBytes& data) { return tp::to_bytes(data.bytes); });
    tp::segment_bytes_type() = reinterpret_cast<PyTypeObject*>(py::type::of<tp::SegmentBytes>().ptr());

    m.def("describe_records", &tp::describe_records);
    m.def("register_classes", &tp::register_classes, py::arg("records"), py::arg("enums"));
    m.def("register_errors", &tp::register_errors, py::arg("classes"));
    m.def("install_logging_bridge", &tp::install_logging_bridge, py::arg("logger"), py::arg("levels"));
    m.def("render", &tp::render, py::arg("record"));
    m.def("copy_record", &tp::copy_record, py::arg("record"));
    m.def("report_columns", &tp::report_columns, py::arg("report"));
    m.def("records_equal", &tp::records_equal, py::arg("a"), py::arg("b"));
    m.def("pickle_record", &tp::pickle_record, py::arg("record"));
    m.def("unpickle_record", &tp::unpickle_record, py::arg("cls"), py::arg("data"), py::arg("beside"));
    m.def("time_native_read", &tp::time_native_read, py::arg("data"), py::arg("repeat"));
    m.def("time_native_copy_write", &tp::time_native_copy_write, py::arg("data"), py::arg("repeat"));
    tp::bind_operations(m);
    tp::bind_json_and_views(m);
    tp::bind_elf(m);
    tp::bind_constants(m);
    tp::bind_package_view(m);
}
