#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <tarn_package/error.hpp>
#include <tarn_package/records.hpp>

namespace tarn_package {

/// A set of physical tile numbers, written as a list of numbers and inclusive ranges:
/// "0-63,128".
struct TileSelection {
    /// Inclusive ranges, sorted and merged where they touch.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges;

    /// Parses a list such as "0-63,128"; a number, a range whose end lies before its start, an
    /// empty entry or another character is `Invalid`.
    [[nodiscard]] static Result<TileSelection> parse(std::string_view text);

    [[nodiscard]] bool contains(std::uint32_t tile) const noexcept;

    /// The list in its shortest form: "0-63,128".
    [[nodiscard]] std::string text() const;
};

/// What a table of a report adds up: step kinds, operations, kernels or tiles.
enum class ReportGrouping { Kind, Operation, Kernel, Tile };

/// The name of a grouping as the tool spells it: "kind", "operation", "kernel", "tile".
[[nodiscard]] std::string_view to_string(ReportGrouping grouping) noexcept;

/// What the views show of a report.
struct ReportViewOptions {
    /// The one table to show; without it the table view shows its overview.
    std::optional<ReportGrouping> by;
    /// Rows of a ranked table (the largest first); without it the overview's ranked sections
    /// show 10 rows and a table of `by` shows every row.
    std::optional<std::size_t> top;
    /// The tiles to show; without it, every tile.
    std::optional<TileSelection> tiles;
};

// Three views of a profile report. Each tile's 32-bit counter readings are unwrapped into one
// 64-bit timeline first (a reading below the one before it means the counter wrapped), so a
// tile's times never go backwards. Times are shown in microseconds when the report's `clock_hz`
// is known (not 0), otherwise in cycles. Texts of the report are repaired where they are not
// valid UTF-8 and escaped for the output format.
//
// Each view is written into a stream as it is produced, and is also available as one string.
// Writing keeps in memory the report, a few words per sample and one line or element of the
// output at a time; a failing stream is left in its failed state for the caller to check.

/// A fixed-width text summary. Its overview: the span of the run (first start to last end)
/// apart from the tile time summed over tiles, the spread of busy cycles across tiles, the
/// cycles and share of each step kind, the operations that took the most cycles with their
/// spread across tiles, each tile's cycles per kind and the longest steps. With `options.by`,
/// the heading and the one table of that grouping.
void write_report_table(std::ostream& out, const ProfileReport& report,
                        const ReportViewOptions& options = {});
[[nodiscard]] std::string render_report_table(const ProfileReport& report, const ReportViewOptions& options);
[[nodiscard]] std::string render_report_table(const ProfileReport& report);

/// The table of `by` as comma-separated values for spreadsheets: one header row, then one row
/// per group; numbers unformatted (shares in percent, times in microseconds), texts quoted where
/// they need it.
void write_report_csv(std::ostream& out, const ProfileReport& report, ReportGrouping by,
                      const ReportViewOptions& options = {});
[[nodiscard]] std::string render_report_csv(const ProfileReport& report, ReportGrouping by,
                                            const ReportViewOptions& options = {});

/// A trace in the JSON object form that trace viewers open: one thread per tile, one complete
/// event per sample and one nested complete event per exchange activity. Of the options, only
/// `tiles` applies.
void write_chrome_trace(std::ostream& out, const ProfileReport& report,
                        const ReportViewOptions& options = {});
[[nodiscard]] std::string render_chrome_trace(const ProfileReport& report, const ReportViewOptions& options);
[[nodiscard]] std::string render_chrome_trace(const ProfileReport& report);

/// A self-contained SVG timeline: one row per tile, steps coloured by kind, a legend and a time
/// axis. Without scripts or external resources; sized for one to a few thousand tiles. Of the
/// options, only `tiles` applies.
void write_report_svg(std::ostream& out, const ProfileReport& report, const ReportViewOptions& options = {});
[[nodiscard]] std::string render_report_svg(const ProfileReport& report, const ReportViewOptions& options);
[[nodiscard]] std::string render_report_svg(const ProfileReport& report);

/// A change of cycles between two reports: of an operation (matched by name and occurrence on
/// each tile and summed over tiles) or of a tile (its busy cycles).
struct CycleChange {
    std::string group; ///< "operation" or "tile"
    std::string name;  ///< the operation, with " #n" for its n-th occurrence from the second on, or "tile n"
    std::uint64_t a = 0;
    std::uint64_t b = 0;
};

/// The operations and tiles whose cycles differ between `a` and `b` (one missing from a report
/// counts 0 there), the largest change first; ties keep operations before tiles, in report order.
[[nodiscard]] std::vector<CycleChange> compare_reports(const ProfileReport& a, const ProfileReport& b);

} // namespace tarn_package
