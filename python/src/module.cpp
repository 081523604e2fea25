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
#include "python_io.hpp"
#include "record_classes.hpp"

namespace tarn_package::python {
namespace {

// Raises TypeError unless `object` is an instance of the record's class.
template <DescribedRecord Record>
void check_type(py::handle object, std::string_view where = RecordFields<Record>::name) {
    try {
        check_record_type(object.ptr(), record_class(record_index<Record>));
    } catch (const ConversionError& error) {
        raise_conversion_error(error, where);
    }
}

// Reads one Application or ProfileReport from a buffer or a binary file.
template <class Record>
py::object read_record(py::handle source) {
    LoggingScope logging;
    std::optional<Result<Record>> result;
    if (is_readable_file(source)) {
        FileInput file(source);
        {
            py::gil_scoped_release released;
            std::istream stream(&file);
            result.emplace(Record::read(stream));
        }
        file.rethrow();
    } else {
        const InputBuffer input(source);
        py::gil_scoped_release released;
        result.emplace(Record::read(input.bytes()));
    }
    return result_to_python(value_or_raise(std::move(*result)));
}

// Writes one Application or ProfileReport and returns `bytes`, or writes it to `file` and
// returns None.
template <class Record>
py::object write_record(py::handle record, py::handle file) {
    const auto value = record_from_python<Record>(record);
    LoggingScope logging;
    std::vector<std::uint8_t> bytes;
    Result<void> written;
    {
        py::gil_scoped_release released;
        written = value.write(bytes);
    }
    value_or_raise(std::move(written));
    if (file.is_none()) {
        return to_bytes(bytes);
    }
    write_to_file(file, bytes);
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
py::bytes tile_image(py::handle app, std::uint32_t physical_tile) {
    check_type<Application>(app);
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

py::object profile_report(py::handle app, py::handle output, std::uint64_t clock_hz) {
    const auto value = record_from_python<Application>(app);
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

std::string json_text_or_raise(const Json& document) {
    return value_or_raise(json_text(document));
}

Json parse_json_or_raise(const std::string& text) {
    return value_or_raise(parse_json(text));
}

// Renders any registered record as its diagnostic text.
std::string render(py::handle record) {
    std::optional<std::string> text;
    std::apply(
        [&](const auto&... each) {
            (
                [&] {
                    using Record = std::remove_cvref_t<decltype(each)>;
                    if (!text && Py_TYPE(record.ptr()) == record_class(record_index<Record>).type) {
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

void bind_operations(py::module_& m) {
    m.def("application_read", &read_record<Application>, py::arg("source"));
    m.def("application_write", &write_record<Application>, py::arg("app"), py::arg("file") = py::none());
    m.def("application_validate", &validate, py::arg("app"));
    m.def("application_tile_image", &tile_image, py::arg("app"), py::arg("physical_tile"));
    m.def("application_profile_report", &profile_report, py::arg("app"), py::arg("output"),
          py::arg("clock_hz"));
    m.def("profile_report_read", &read_record<ProfileReport>, py::arg("source"));
    m.def("profile_report_write", &write_record<ProfileReport>, py::arg("report"),
          py::arg("file") = py::none());
    m.def("binding_size",
          [](py::handle binding) { return binding_size(record_from_python<Binding>(binding)); });
    m.def("validate_host_batch_ends",
          [](py::handle call, const std::string& direction, py::handle ends, std::size_t slice_count) {
              const auto host_call = record_from_python<HostCall>(call);
              const auto batch_ends = value_from_python<std::vector<std::uint32_t>>(ends, "ends");
              value_or_raise(validate_host_batch_ends(host_call, direction, batch_ends, slice_count));
          });
}

void bind_json_and_views(py::module_& m) {
    m.def("application_to_json", [](py::handle app, const std::string& data) {
        return json_text_or_raise(
            application_to_json(record_from_python<Application>(app), json_data_form(data)));
    });
    m.def("application_from_json",
          [](const std::string& text, const std::string& data, const std::string& folder) {
              return result_to_python(value_or_raise(application_from_json(
                  parse_json_or_raise(text), json_data_form(data), elf_reader_in(folder))));
          });
    m.def("profile_report_to_json", [](py::handle report) {
        return json_text_or_raise(profile_report_to_json(record_from_python<ProfileReport>(report)));
    });
    m.def("profile_report_from_json", [](const std::string& text) {
        return result_to_python(value_or_raise(profile_report_from_json(parse_json_or_raise(text))));
    });
    const auto view = [&m](const char* name, std::string (*render_view)(const ProfileReport&)) {
        m.def(name, [render_view](py::handle report) {
            const auto value = record_from_python<ProfileReport>(report);
            py::gil_scoped_release released;
            return render_view(value);
        });
    };
    view("report_table", &render_report_table);
    view("report_chrome_trace", &render_chrome_trace);
    view("report_svg", &render_report_svg);
}

void bind_constants(py::module_& m) {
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

    m.def("describe_records", &tp::describe_records);
    m.def("register_classes", &tp::register_classes, py::arg("records"), py::arg("enums"));
    m.def("register_errors", &tp::register_errors, py::arg("classes"));
    m.def("install_logging_bridge", &tp::install_logging_bridge, py::arg("logger"), py::arg("levels"));
    m.def("render", &tp::render, py::arg("record"));
    m.def("time_native_read", &tp::time_native_read, py::arg("data"), py::arg("repeat"));
    tp::bind_operations(m);
    tp::bind_json_and_views(m);
    tp::bind_elf(m);
    tp::bind_constants(m);
}
