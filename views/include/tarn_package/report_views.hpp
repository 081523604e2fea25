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
#include <tarn_package/tile_selection.hpp>

namespace tarn_package {

/// What a table of a report adds up: step kinds, operations, kernels or tiles.
enum class ReportGrouping { Kind, Operation, Kernel, Tile };

/// The name of a grouping as the tool spells it: "kind", "operation", "kernel", "tile".
[[nodiscard]] std::string_view to_string(ReportGrouping grouping) noexcept;

/// What the views show of a report. Each view takes the options that fit it and refuses the
/// others (see `report_options_refusal`), so that no option is silently ignored.
struct ReportViewOptions {
    /// The one table to show (table and CSV views); without it the table view shows its overview
    /// and the CSV view one row per sample.
    std::optional<ReportGrouping> by;
    /// Rows of each ranked table (table and grouped CSV views), the largest first; without it the
    /// overview's ranked sections show 10 rows, its per-tile section every tile in report order,
    /// and a table of `by` every row. With it, the overview's per-tile section shows the busiest
    /// tiles.
    std::optional<std::size_t> top;
    /// The tiles to show and count (every view); without it, every tile.
    std::optional<TileSelection> tiles;
};

/// The forms a report is shown in: the text summary, the report's own JSON form, a trace for
/// trace viewers, an SVG timeline and comma-separated values.
enum class ReportFormat { Table, JsonForm, ChromeTrace, Svg, Csv };

/// The name of a format as the tool spells it: "table", "json", "chrome-trace", "svg", "csv".
[[nodiscard]] std::string_view to_string(ReportFormat format) noexcept;

/// Why `options` cannot be shown in `format` ("--by does not apply to --format svg: ..."), or
/// nothing when every option given applies: `by` applies to the table and CSV, `top` to the table
/// and grouped CSV, `tiles` to every format.
[[nodiscard]] std::optional<std::string> report_options_refusal(ReportFormat format,
                                                                const ReportViewOptions& options);

/// Writes the report in `format` with `options` as it is produced. Options that do not apply, or
/// a selection that holds no tile of the report, are `Invalid` before anything is written; the
/// JSON form refuses texts that are not UTF-8 as the JSON writer does.
[[nodiscard]] Result<void> write_report(std::ostream& out, const ProfileReport& report, ReportFormat format,
                                        const ReportViewOptions& options = {});

// Three views of a profile report. Each tile's 32-bit counter readings are unwrapped into one
// 64-bit timeline first (a reading below the one before it means the counter wrapped), so a
// tile's times never go backwards. Times are shown in microseconds when the report's `clock_hz`
// is known (not 0), otherwise in cycles. Texts of the report are made safe for the output format:
// in the text table and SVG, control characters, bidirectional marks and bytes that are not UTF-8
// are written as escapes ("\n", "\u202e", "\xff") as the package summary writes them; in JSON
// and XML they are escaped as those formats escape them; CSV keeps them exactly.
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

/// Comma-separated values for spreadsheets and data frames: one header row, then without
/// `options.by` one row per sample (tile, sample position on its tile, step index, operation,
/// kernel, kind, phase, epoch, start and end in cycles since the run's first start, cycles, and
/// with a known clock start and duration in microseconds), or with it one row per group of that
/// table, without a total row, so that columns sum to the whole. Numbers unformatted (shares in
/// percent, times in microseconds); fields quoted as RFC 4180 has it where they need it. Names
/// are written exactly as the report holds them, bytes that are not UTF-8 and control characters
/// included: the values are data, not text for a terminal.
void write_report_csv(std::ostream& out, const ProfileReport& report, const ReportViewOptions& options = {});
[[nodiscard]] std::string render_report_csv(const ProfileReport& report,
                                            const ReportViewOptions& options = {});
/// The table of `by`, as `write_report_csv` with `options.by` set to `by`.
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

/// A change of cycles between two reports: of the whole run, of an operation (matched by name
/// and occurrence on each tile and summed over tiles) or of a tile (its busy cycles).
struct CycleChange {
    std::string group;          ///< "span", "busy", "operation" or "tile"
    std::string name;           ///< an operation's name exactly as the reports hold it; else empty
    std::size_t occurrence = 0; ///< of an operation's name on its tiles, from 1; else 0
    std::uint32_t tile = 0;     ///< the physical tile of a tile's change; else 0
    std::uint64_t a = 0;
    std::uint64_t b = 0;

    /// `b - a`, saturated to the range of the result.
    [[nodiscard]] std::int64_t change() const noexcept;
    /// The change in percent of `a`, as a magnitude: 0 without change, infinity when `a` is 0
    /// and `b` is not.
    [[nodiscard]] double percent() const noexcept;
};

/// What the comparison of two reports shows and counts.
struct ReportDiffOptions {
    /// Rows of the operations and of the tiles, the largest changes first; without it, every
    /// changed one.
    std::optional<std::size_t> top;
    /// The tiles compared (in both reports); without it, every tile.
    std::optional<TileSelection> tiles;
    /// A change in percent: with it, the reports count as different only when some change
    /// (span, busy cycles, an operation or a tile) is larger, as a gate for CI; without it, when
    /// they differ at all.
    std::optional<double> threshold;
};

/// Two reports compared: the run's span (first start to last end) and busy cycles (summed over
/// the tiles' steps), then each operation and tile whose cycles changed (one missing from a
/// report counts 0 there), the largest change first, ties in report order.
struct ReportDiff {
    std::uint64_t a_clock_hz = 0;
    std::uint64_t b_clock_hz = 0;
    CycleChange span;
    CycleChange busy;
    std::vector<CycleChange> operations;
    std::vector<CycleChange> tiles;
    /// Whether the reports (their selected tiles) are equal in every field.
    bool identical = true;
    /// Whether they differ as `ReportDiffOptions::threshold` counts.
    bool different = false;
};

[[nodiscard]] ReportDiff diff_reports(const ProfileReport& a, const ProfileReport& b,
                                      const ReportDiffOptions& options = {});

/// The comparison as text: nothing for identical reports; else a line for a changed clock, the
/// overall line, then the operations and the tiles as tables of `options.top` rows at most.
/// Names are escaped as the text table escapes them.
void write_report_diff_text(std::ostream& out, const ReportDiff& diff, const ReportDiffOptions& options = {});

/// The comparison as JSON: `equal`, `different`, the threshold, both clocks, `span` and `busy`,
/// and the `operations` and `tiles`, each change as `a`, `b`, `change` and `percent` (null where
/// infinite) numbers beside the operation's `name` and `occurrence` or the `tile`.
void write_report_diff_json(std::ostream& out, const ReportDiff& diff, const ReportDiffOptions& options = {});

} // namespace tarn_package
