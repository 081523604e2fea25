#include "logging_bridge.hpp"

#include <array>
#include <cstddef>
#include <string>

#include <tarn_package/events.hpp>

namespace tarn_package::python {
namespace {

constexpr std::array<EventLevel, 5> levels_in_order{EventLevel::Trace, EventLevel::Debug, EventLevel::Info,
                                                    EventLevel::Warn, EventLevel::Error};

// Set once by install_logging_bridge and referenced for the life of the process.
PyObject* logger = nullptr;
std::array<int, levels_in_order.size()> level_numbers{};

// The lowest event level the logger takes on this thread, for the operation running here;
// past the last level means none.
constexpr int nothing_enabled = static_cast<int>(levels_in_order.size());
thread_local int lowest_enabled = nothing_enabled;

// Attribute names of a log record, which `extra` may not overwrite; an event field of such a
// name is passed with a trailing underscore.
bool reserved(std::string_view name) {
    static constexpr std::array<std::string_view, 23> names{
        "args",      "asctime",   "created", "exc_info",    "exc_text",        "filename",   "funcName",
        "levelname", "levelno",   "lineno",  "message",     "module",          "msecs",      "msg",
        "name",      "pathname",  "process", "processName", "relativeCreated", "stack_info", "taskName",
        "thread",    "threadName"};
    for (const auto reserved_name : names) {
        if (reserved_name == name) {
            return true;
        }
    }
    return false;
}

py::object field_value(const EventField& field) {
    if (const auto* number = std::get_if<std::uint64_t>(&field.value)) {
        return py::int_(*number);
    }
    const auto text = std::get<std::string_view>(field.value);
    return py::reinterpret_steal<py::object>(
        PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace"));
}

void log_event(const Event& event) {
    const auto level = static_cast<int>(event.level);
    if (level < lowest_enabled) {
        return;
    }
    py::gil_scoped_acquire gil;
    try {
        py::dict extra;
        for (const EventField& field : event.fields) {
            std::string name(field.name);
            if (reserved(name)) {
                name += '_';
            }
            extra[py::str(name)] = field_value(field);
        }
        py::reinterpret_borrow<py::object>(logger).attr("log")(level_numbers[static_cast<std::size_t>(level)],
                                                               py::str(std::string(event.message)),
                                                               py::arg("extra") = extra);
    } catch (py::error_already_set& error) {
        // A failing handler must not fail the operation; Python reports it as unraisable.
        error.discard_as_unraisable("tarn_package logging");
    }
}

} // namespace

void install_logging_bridge(const py::object& target, const py::dict& levels) {
    logger = py::object(target).release().ptr();
    for (std::size_t i = 0; i < levels_in_order.size(); ++i) {
        level_numbers[i] = levels[py::str(std::string(to_string(levels_in_order[i])))].cast<int>();
    }
    set_event_subscriber(log_event);
}

LoggingScope::LoggingScope() : previous_(lowest_enabled) {
    lowest_enabled = nothing_enabled;
    if (logger == nullptr) {
        return;
    }
    // Levels are ordered: the first one enabled is the lowest.
    const auto is_enabled = py::reinterpret_borrow<py::object>(logger).attr("isEnabledFor");
    for (std::size_t i = 0; i < levels_in_order.size(); ++i) {
        if (is_enabled(level_numbers[i]).cast<bool>()) {
            lowest_enabled = static_cast<int>(i);
            return;
        }
    }
}

LoggingScope::~LoggingScope() {
    lowest_enabled = previous_;
}

} // namespace tarn_package::python
