// The fixed-width text summary of a profile report, and its tables as comma-separated values.
#include <tarn_package/report_views.hpp>

#include <algorithm>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "text_format.hpp"
#include "text_table.hpp"
#include "timeline.hpp"
#include "view_tables.hpp"

namespace tarn_package {

namespace {

using detail::TextTable;
using detail::Timeline;
using detail::ViewTable;

/// Rows of the overview's ranked sections when no number is asked for.
constexpr std::size_t overview_rows = 10;

// With an unknown clock (0) only the cycle count is shown; otherwise the same time in microseconds
// follows in parentheses.
std::string cycles_text(std::uint64_t cycles, std::uint64_t clock_hz) {
    std::string text = detail::counted(cycles, "cycle");
    return clock_hz == 0 ? text : text + " (" + detail::micros(cycles, clock_hz) + " us)";
}

// The run's span and the time summed over tiles are different measures; each is named for what
// it is, and the tiles' spread shows which tile held the others up.
void render_heading(std::ostream& out, const Timeline& timeline, const ReportViewOptions& options) {
    out << "profile report: ";
    // With a tile selection, the line reads "N of M tiles" plus the selection text, so tiles left
    // out are visible.
    if (options.tiles) {
        out << timeline.tiles.size() << " of " << detail::counted(timeline.report_tiles, "tile")
            << " (selected " << options.tiles->text() << ")";
    } else {
        out << detail::counted(timeline.tiles.size(), "tile");
    }
    out << ", " << detail::counted(timeline.sample_count, "step") << "\n";
    out << (timeline.clock_hz != 0 ? "clock: " + std::to_string(timeline.clock_hz) + " Hz (" +
                                         detail::frequency(timeline.clock_hz) + ")\n"
                                   : "clock: unknown, times in cycles only\n");
    // Without samples the heading stops after the clock line, and write_report_table then prints
    // "no samples".
    if (timeline.sample_count == 0) {
        return;
    }
    // The span runs from the earliest start to the latest end, while tile time adds up every tile.
    // Four tiles each busy over the same 100 cycles give a span of 100 and a tile time of 400.
    out << "span: " << cycles_text(timeline.finish - timeline.origin, timeline.clock_hz)
        << ", from the first start to the last end\n";
    out << "tile time: " << cycles_text(detail::tile_time(timeline), timeline.clock_hz)
        << ", summed over the tiles' steps\n";
    const detail::TileSpread spread = detail::tile_spread(timeline);
    out << "busy cycles per tile: min " << spread.min << " (tile " << spread.min_tile << "), median "
        << spread.median << ", max " << spread.max << " (tile " << spread.max_tile << ")\n";
}

// Uses each cell's display text and each column's header and alignment. The CSV writer reads
// cell.value and csv_name from the same ViewTable instead.
void render_section(std::ostream& out, const ViewTable& view) {
    TextTable table;
    for (const auto& column : view.columns) {
        table.column(column.header, column.right ? TextTable::Align::Right : TextTable::Align::Left);
    }
    for (const auto& row : view.rows) {
        std::vector<std::string> cells;
        cells.reserve(row.size());
        std::ranges::transform(row, std::back_inserter(cells), [](const auto& cell) { return cell.text; });
        table.row(std::move(cells));
    }
    out << "\n" << view.title << "\n";
    table.render(out);
}

// Kind and Tile have their own builders, and the kind table takes no row limit. Operation and
// Kernel break out of the switch to group_table.
ViewTable grouped_table(const Timeline& timeline, ReportGrouping by, std::optional<std::size_t> top) {
    switch (by) {
    case ReportGrouping::Kind:
        return detail::kind_table(timeline);
    case ReportGrouping::Tile:
        return detail::tile_table(timeline, true, top);
    case ReportGrouping::Operation:
    case ReportGrouping::Kernel:
        break;
    }
    // Also reached by any enumerator the switch does not list.
    return detail::group_table(timeline, by, top);
}

/// A field of comma-separated values: quoted, with quotes doubled, when it holds a comma, a
/// quote, a line break or spaces at its ends.
std::string csv_field(const std::string& value) {
    // For example, a,b becomes "a,b" and a value holding a quote has it doubled inside the quotes.
    // Leading or trailing spaces are quoted so that readers keep them.
    const bool quoted = value.find_first_of(",\"\r\n") != std::string::npos ||
                        (!value.empty() && (value.front() == ' ' || value.back() == ' '));
    if (!quoted) {
        return value;
    }
    std::string field = "\"";
    for (const char c : value) {
        field += c == '"' ? "\"\"" : std::string(1, c);
    }
    return field + "\"";
}

} // namespace

void write_report_table(std::ostream& out, const ProfileReport& report, const ReportViewOptions& options) {
    // The tile selection is passed as a pointer, null when no selection is set.
    const Timeline timeline = detail::build_timeline(report, options.tiles ? &*options.tiles : nullptr);
    render_heading(out, timeline, options);
    if (timeline.sample_count == 0) {
        out << "\nno samples\n";
        return;
    }
    // When a grouping is asked for, only that one section is written, limited by top.
    if (options.by) {
        render_section(out, grouped_table(timeline, *options.by, options.top));
        return;
    }
    // In the overview, top (default 10) limits only the operation and longest sections; the kind
    // and tile tables list every row.
    const std::size_t top = options.top.value_or(overview_rows);
    render_section(out, detail::kind_table(timeline));
    render_section(out, detail::group_table(timeline, ReportGrouping::Operation, top));
    render_section(out, detail::tile_table(timeline, false, std::nullopt));
    render_section(out, detail::longest_table(timeline, top));
}

std::string render_report_table(const ProfileReport& report, const ReportViewOptions& options) {
    std::ostringstream out;
    write_report_table(out, report, options);
    return std::move(out).str();
}

// Writes a header line of column names, then one line per table row. Unlike the text view, it has
// no heading and no "no samples" line.
void write_report_csv(std::ostream& out, const ProfileReport& report, ReportGrouping by,
                      const ReportViewOptions& options) {
    const Timeline timeline = detail::build_timeline(report, options.tiles ? &*options.tiles : nullptr);
    const ViewTable table = grouped_table(timeline, by, options.top);
    // The separator is empty before the first field and a comma before each later one, so no line
    // ends with a comma.
    const char* separator = "";
    for (const auto& column : table.columns) {
        out << separator << csv_field(column.csv_name);
        separator = ",";
    }
    out << "\n";
    for (const auto& row : table.rows) {
        separator = "";
        for (const auto& cell : row) {
            out << separator << csv_field(cell.value);
            separator = ",";
        }
        out << "\n";
    }
}

std::string render_report_csv(const ProfileReport& report, ReportGrouping by,
                              const ReportViewOptions& options) {
    std::ostringstream out;
    write_report_csv(out, report, by, options);
    return std::move(out).str();
}

std::string render_report_table(const ProfileReport& report) {
    return render_report_table(report, ReportViewOptions{});
}

} // namespace tarn_package
