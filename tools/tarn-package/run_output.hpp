// Internal header of the tool: decoding a profile from a run output that may be far larger than
// the part of it the profile needs.
#pragma once

#include <cstdint>

#include <tarn_package/records.hpp>

#include "tool_io.hpp"

namespace tarn_package::tool {

/// The profile report of `app` from the run output `run`, reading only what the profile binding
/// needs. A mapped file is handed over in place, so only the pages of the binding's slices are
/// loaded. A stream's bytes before the profile binding are read and dropped, and only the
/// binding's own bytes are kept, so memory is bounded by the binding's extent (and by the
/// stream limit) whatever offsets the outputs declare. The report and its errors are those of
/// `Application::profile_report` on the whole run output. `app` is handed back unchanged.
[[nodiscard]] Result<ProfileReport> profile_run_output(Application& app, InputFile& run,
                                                       std::uint64_t clock_hz);

} // namespace tarn_package::tool
