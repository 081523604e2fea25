// Internal header of the tool: what several commands share: exit statuses, diagnostics,
// reading packages and reports from files, and writing a report in one of its views.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>

#include <tarn_package/records.hpp>
#include <tarn_package/report_views.hpp>

namespace tarn_package::tool {

inline constexpr int exit_success = 0;
/// A package, report or input that was refused, or a file that could not be read or written.
inline constexpr int exit_refused = 1;
inline constexpr int exit_usage = 2;

/// The error as shown to people: its one-line rendering, with control characters and bytes that
/// are not UTF-8 escaped; a file of the wrong kind is named without the error's kind.
[[nodiscard]] std::string describe(const PackageError& error);

/// Prints "tarn-package: <subject>: <error>" on standard error, both shown as `describe` does;
/// returns `exit_refused`.
int fail(std::string_view subject, const PackageError& error);

/// As `fail`, for an output: "-" is named "standard output".
int fail_output(const std::string& output, const PackageError& error);

/// Reads the file (or standard input for "-") as a package: header, decoding and validation. A file
/// is mapped and read in place, standard input and pipes as streams; either is read only as far
/// as the message reaches. A profile report is refused as "not an application package: it is a
/// profile report", and a package in another framing with a diagnostic that says so.
[[nodiscard]] Result<Application> read_package(const std::string& path);

/// Reads the file (or standard input for "-") as a profile report, as `read_package` reads a package.
[[nodiscard]] Result<ProfileReport> read_report(const std::string& path);

/// The address at which the image of `tile` starts: the lowest segment address of the first tile
/// with that number. The tile must exist and have segments, as after a successful tile_image.
[[nodiscard]] std::uint32_t load_base(const Application& app, std::uint32_t tile);

enum class ReportFormat { Table, Json, ChromeTrace, Svg, Csv };

/// Writes the report in `format` into `out` as it is produced; `Csv` needs `view.by`.
[[nodiscard]] Result<void> write_report(std::ostream& out, const ProfileReport& report, ReportFormat format,
                                        const ReportViewOptions& view = {});

/// The report in `format`, as text.
[[nodiscard]] Result<std::string> render_report(const ProfileReport& report, ReportFormat format);

} // namespace tarn_package::tool
