// Internal header of the tool: the differences between two packages or two reports.
#pragma once

#include <string>
#include <vector>

#include <tarn_package/json.hpp>
#include <tarn_package/records.hpp>
#include <tarn_package/report_views.hpp>

namespace tarn_package::tool {

/// One difference of two packages: the JSON path of the value and what differs there, such as
/// {"tiles[3].segments[1].data", "16 bytes differ, first at offset 0x10"} or
/// {"inputs[2]", "only in B"}.
struct PackageDifference {
    std::string path;
    std::string what;
    /// The same as typed JSON members: "a" and "b" for two values, "only_in" for a list item,
    /// "a_bytes", "b_bytes", "differing_bytes" and "first_offset" for byte strings.
    Json values = Json::object();
};

/// Every difference of `a` and `b`, in the order of their records and fields.
[[nodiscard]] std::vector<PackageDifference> package_differences(const Application& a, const Application& b);

/// The `diff` command: exit 0 when the two files are equal, 1 when they differ (for reports, by
/// more than `options.threshold` when given), 2 on error; `options` apply to reports only.
int run_diff(const std::string& first, const std::string& second, bool json,
             const ReportDiffOptions& options);

} // namespace tarn_package::tool
