// Internal header of the tool: printing the library's events on standard error.
#pragma once

#include <initializer_list>
#include <string_view>

#include <tarn_package/events.hpp>

namespace tarn_package::tool {

enum class LogFormat { Text, Json };

/// Prints every event of the library on standard error, one line each: as text
/// ("INFO tarn_package: application package read tiles=1 compiler=0.1.0") or as a JSON object.
void log_events(LogFormat format);

/// Prints an event of the tool itself (target "tarn-package") as `log_events` prints the
/// library's, when it was called; otherwise nothing.
void log_tool_event(EventLevel level, std::string_view message, std::initializer_list<EventField> fields);

} // namespace tarn_package::tool
