// Internal header of the tool: one function per command. Each prints its own results and
// diagnostics and returns the process's exit status.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <tarn_package/json.hpp>
#include <tarn_package/report_views.hpp>

#include "command_helpers.hpp"

namespace tarn_package::tool {

/// Writes the sample package, or its profiled variant, and with `run_output` not empty the
/// outputs of a profiling run of it.
int run_example(const std::string& output, bool profiled, const std::string& run_output);
int run_validate(const std::vector<std::string>& files);
/// Prints the summary of a package, or with `json` its memory use as JSON; with `svg` not empty
/// also draws the memory use of every tile into that file.
int run_inspect(const std::string& file, bool json, const std::string& svg, const std::string& output);
int run_dump(const std::string& file, JsonData data, const std::string& output);
int run_pack(const std::string& file, JsonData data, const std::string& output);
int run_image(const std::string& file, std::uint32_t tile, const std::string& output);
int run_profile(const std::string& package, const std::string& run_output, std::uint64_t clock_hz,
                const std::string& output);
int run_report(const std::string& file, ReportFormat format, const ReportViewOptions& view,
               const std::string& output);
/// The whole road on the sample package, in a temporary folder or in `keep` when not empty.
int run_demo(const std::string& keep);

} // namespace tarn_package::tool
