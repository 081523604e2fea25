// Internal header of the Python module: the library's events, handed to Python's logging.
#pragma once

#include <pybind11/pybind11.h>

namespace tarn_package::python {

namespace py = pybind11;

/// Installs the library's event subscriber, which logs every event to `logger` at the level
/// numbers `levels` gives (a dict from "TRACE", "DEBUG", "INFO", "WARN" and "ERROR" to the
/// logging level), with the event's fields in `extra`.
void install_logging_bridge(const py::object& logger, const py::dict& levels);

/// Held (with the GIL) around an operation: asks the logger once which levels it would log, so
/// that while the operation runs without the GIL an event of a disabled level costs one check
/// and takes no lock.
class LoggingScope {
  public:
    LoggingScope();
    ~LoggingScope();
    LoggingScope(const LoggingScope&) = delete;
    LoggingScope& operator=(const LoggingScope&) = delete;

  private:
    int previous_;
};

} // namespace tarn_package::python
