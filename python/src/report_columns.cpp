/*
 * Turns a ProfileReport into a dict of numpy columns, one row per cycle sample, reading record
 * slots by offset. report_columns looks up every field offset once, counts rows over all tiles,
 * allocates the arrays, then fills them in a second pass in tile order and sample order. Counter
 * readings are 32-bit and may wrap, so unwrap_after places them on a rising 64-bit timeline per
 * tile. The earliest start across all tiles becomes the origin of the microsecond columns.
 */
#include "report_columns.hpp"

#include <cstdint>
#include <string_view>
#include <vector>

#include <pybind11/numpy.h>

#include "record_classes.hpp"

namespace tarn_package::python {
namespace {

// Where the field `name` of `Record` lies in an instance.
template <DescribedRecord Record>
Py_ssize_t offset_of(std::string_view name) {
    // `index` counts every field in declaration order, so it matches the position in the class's
    // slot table.
    std::size_t index = 0;
    std::size_t found = 0;
    for_each_field<Record>([&](const auto& field) {
        if (field.name == name) {
            found = index;
        }
        ++index;
    });
    return record_class<Record>().fields.at(found).offset;
}

// The value of a field that is known to hold an unsigned 32-bit int (every field is checked when
// it is set).
std::uint32_t u32_at(PyObject* record, Py_ssize_t offset) {
    return static_cast<std::uint32_t>(PyLong_AsUnsignedLong(slot_value(record, offset)));
}

// The smallest value >= `previous` whose low 32 bits are `reading`: a reading below the low bits
// of `previous` means the counter wrapped once in between. The views place samples the same
// way: each start against the previous start, each end against its own start.
std::uint64_t unwrap_after(std::uint64_t previous, std::uint32_t reading) {
    // Example: previous 0x1_FFFFFFF0 and reading 0x10 give 0x1_00000010, which is below previous,
    // so the result is 0x2_00000010.
    constexpr std::uint64_t period = std::uint64_t{1} << 32;
    const std::uint64_t value = (previous & ~(period - 1)) | reading;
    return value < previous ? value + period : value;
}

template <class T>
py::array_t<T> column(std::size_t rows) {
    return py::array_t<T>(static_cast<py::ssize_t>(rows));
}

py::array objects(std::size_t rows) {
    const std::vector<py::ssize_t> shape{static_cast<py::ssize_t>(rows)};
    // An empty strides vector lets numpy pick contiguous strides, which put_object relies on when
    // it indexes by row.
    return py::array(py::dtype("O"), shape, std::vector<py::ssize_t>{});
}

void put_object(py::array& array, std::size_t row, PyObject* value) {
    auto** slot = static_cast<PyObject**>(array.mutable_data()) + row;
    // Py_XSETREF stores the new reference, owned by the array from then on, and releases whatever
    // the slot held before, which may be null.
    Py_XSETREF(*slot, Py_NewRef(value));
}

} // namespace

py::dict report_columns(py::handle report) {
    check_record_type(report.ptr(), record_class<ProfileReport>().type);
    const auto report_tiles = offset_of<ProfileReport>("tiles");
    const auto tile_number = offset_of<TileProfile>("physical_tile");
    const auto tile_samples = offset_of<TileProfile>("samples");
    const auto sample_step = offset_of<CycleSample>("step");
    const auto sample_start = offset_of<CycleSample>("start_cycle");
    const auto sample_end = offset_of<CycleSample>("end_cycle");
    const auto step_phase = offset_of<ProfileStep>("phase");
    const auto step_epoch = offset_of<ProfileStep>("epoch");
    const auto step_operation = offset_of<ProfileStep>("operation");
    const auto step_kind = offset_of<ProfileStep>("kind");
    const auto step_kernel = offset_of<ProfileStep>("kernel");

    const std::uint64_t clock_hz = value_from_python<std::uint64_t>(
        slot_value(report.ptr(), offset_of<ProfileReport>("clock_hz")), "ProfileReport.clock_hz");
    PyObject* tiles = slot_value(report.ptr(), report_tiles);
    const auto tiles_list = value_from_python<py::tuple>(tiles, "ProfileReport.tiles");
    // First pass: checks every tile's class and sums the sample counts, so every column can be
    // allocated at its final length.
    std::size_t rows = 0;
    for (const py::handle tile : tiles_list) {
        check_record_type(tile.ptr(), record_class<TileProfile>().type);
        rows += static_cast<std::size_t>(PyList_GET_SIZE(slot_value(tile.ptr(), tile_samples)));
    }

    // The names of the kinds, by the enumerant objects the steps hold.
    const auto& kind_members = enum_members(EnumerantTable<ProfileStepKind>::name);
    // Indexed by enumerant number. Numbers with no member are null in kind_members and become None
    // here.
    std::vector<py::object> kind_names;
    for (PyObject* member : kind_members) {
        kind_names.push_back(member != nullptr ? py::object(py::handle(member).attr("name")) : py::none());
    }

    auto physical_tile = column<std::uint32_t>(rows);
    auto index = column<std::uint32_t>(rows);
    auto phase = column<std::uint32_t>(rows);
    auto epoch = column<std::uint32_t>(rows);
    auto start_cycle = column<std::uint32_t>(rows);
    auto end_cycle = column<std::uint32_t>(rows);
    auto cycles = column<std::uint64_t>(rows);
    std::vector<std::uint64_t> starts(rows);
    py::array operation = objects(rows);
    py::array kernel = objects(rows);
    py::array kind = objects(rows);

    std::size_t row = 0;
    std::uint64_t origin = 0;
    bool any = false;
    for (const py::handle tile : tiles_list) {
        const std::uint32_t number = u32_at(tile.ptr(), tile_number);
        const auto samples =
            value_from_python<py::tuple>(slot_value(tile.ptr(), tile_samples), "TileProfile.samples");
        // Each tile's timeline is unwrapped on its own, starting from its first sample.
        std::uint64_t previous = 0;
        for (std::size_t i = 0; i < samples.size(); ++i, ++row) {
            PyObject* sample = samples[i].ptr();
            check_record_type(sample, record_class<CycleSample>().type);
            PyObject* step = slot_value(sample, sample_step);
            const std::uint32_t first = u32_at(sample, sample_start);
            const std::uint32_t last = u32_at(sample, sample_end);
            // The first sample of a tile is placed against itself and keeps its raw reading. Later
            // samples are placed against the previous start: previous 0xFFFFFF00 and reading 0x40
            // give 0x1_00000040.
            const std::uint64_t start = unwrap_after(i == 0 ? first : previous, first);
            previous = start;
            // The origin is the smallest unwrapped start over all tiles, so start_us is never
            // negative.
            origin = any ? std::min(origin, start) : start;
            any = true;
            physical_tile.mutable_at(row) = number;
            index.mutable_at(row) = static_cast<std::uint32_t>(i);
            phase.mutable_at(row) = u32_at(step, step_phase);
            epoch.mutable_at(row) = u32_at(step, step_epoch);
            start_cycle.mutable_at(row) = first;
            end_cycle.mutable_at(row) = last;
            // The end is placed against its own start. For start 0xFFFFFF00 and end 0x40, the end
            // becomes 0x1_00000040, so cycles is 0x140 = 320.
            cycles.mutable_at(row) = unwrap_after(start, last) - start;
            starts[row] = start;
            put_object(operation, row, slot_value(step, step_operation));
            put_object(kernel, row, slot_value(step, step_kernel));
            PyObject* kind_value = slot_value(step, step_kind);
            // A kind with a known name is shown by that name. Otherwise the raw kind object from
            // the step is stored instead.
            const auto kind_number = static_cast<std::size_t>(PyLong_AsSize_t(kind_value));
            put_object(kind, row,
                       kind_number < kind_names.size() && !kind_names[kind_number].is_none()
                           ? kind_names[kind_number].ptr()
                           : kind_value);
        }
    }

    py::dict columns;
    columns["physical_tile"] = physical_tile;
    columns["index"] = index;
    columns["operation"] = operation;
    columns["kernel"] = kernel;
    columns["kind"] = kind;
    columns["phase"] = phase;
    columns["epoch"] = epoch;
    columns["start_cycle"] = start_cycle;
    columns["end_cycle"] = end_cycle;
    columns["cycles"] = cycles;
    // With clock_hz of zero, the microsecond columns are left out. At 1e9 Hz the scale is 0.001,
    // so 320 cycles give 0.32 µs.
    if (clock_hz != 0) {
        auto start_us = column<double>(rows);
        auto duration_us = column<double>(rows);
        const double scale = 1e6 / static_cast<double>(clock_hz);
        for (std::size_t i = 0; i < rows; ++i) {
            start_us.mutable_at(i) = static_cast<double>(starts[i] - origin) * scale;
            duration_us.mutable_at(i) = static_cast<double>(cycles.at(i)) * scale;
        }
        columns["start_us"] = start_us;
        columns["duration_us"] = duration_us;
    }
    return columns;
}

} // namespace tarn_package::python
