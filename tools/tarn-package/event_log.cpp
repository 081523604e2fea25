#include "event_log.hpp"

#include <tarn_package/events.hpp>
#include <tarn_package/json.hpp>

#include <cstdio>
#include <optional>
#include <string>
#include <variant>

#include "printable_text.hpp"

namespace tarn_package::tool {
namespace {

// Text values come from packages: control characters and stray bytes are escaped so that an event
// stays one line, and values that a reader could not split from the next field are quoted.
std::string text_value(std::string_view value) {
    std::string shown = detail::printable(value);
    if (!shown.empty() && shown == value && value.find_first_of(" \"=\\") == std::string_view::npos) {
        return shown;
    }
    return '"' + detail::printable(value, '"') + '"';
}

std::string text_line(const Event& event) {
    std::string line(to_string(event.level));
    line += ' ';
    line += event.target;
    line += ": ";
    line += event.message;
    for (const auto& field : event.fields) {
        line += ' ';
        line += field.name;
        line += '=';
        if (const auto* number = std::get_if<std::uint64_t>(&field.value)) {
            line += std::to_string(*number);
        } else {
            line += text_value(std::get<std::string_view>(field.value));
        }
    }
    return line;
}

std::string json_line(const Event& event) {
    Json object{{"level", to_string(event.level)}, {"target", event.target}, {"message", event.message}};
    for (const auto& field : event.fields) {
        std::visit([&](const auto& value) { object[std::string(field.name)] = value; }, field.value);
    }
    // The library's texts are UTF-8; anything else is shown, not allowed to fail the command.
    return object.dump(-1, ' ', false, Json::error_handler_t::replace);
}

/// The form of events once `log_events` was called.
std::optional<LogFormat> logging;

void print(const Event& event, LogFormat format) {
    const std::string line = format == LogFormat::Json ? json_line(event) : text_line(event);
    std::fprintf(stderr, "%s\n", line.c_str());
}

} // namespace

void log_events(LogFormat format) {
    logging = format;
    set_event_subscriber([format](const Event& event) { print(event, format); });
}

void log_tool_event(EventLevel level, std::string_view message, std::initializer_list<EventField> fields) {
    if (logging) {
        print(Event{.level = level, .target = "tarn-package", .message = message, .fields = fields},
              *logging);
    }
}

} // namespace tarn_package::tool
