// The fixed-width text summary of a profile report, and its tables as comma-separated values.
#include <tarn_package/report_views.hpp>

#include <tarn_package/json.hpp>

#include <algorithm>
#include <initializer_list>
#include <optional>
#include <ostream>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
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

std::string cycles_text(std::uint64_t cycles, std::uint64_t clock_hz) {
    std::string text = detail::counted(cycles, "cycle");
    return clock_hz == 0 ? text : text + " (" + detail::micros(cycles, clock_hz) + " us)";
}

// The run's span and the time summed over tiles are different measures; each is named for what
// it is, and the tiles' spread shows which tile held the others up.
void render_heading(std::ostream& out, const Timeline& timeline, const ReportViewOptions& options) {
    out << "profile report: ";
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
    if (timeline.sample_count == 0) {
        return;
    }
    out << "span: " << cycles_text(timeline.finish - timeline.origin, timeline.clock_hz)
        << ", from the first start to the last end\n";
    out << "tile time: " << cycles_text(detail::tile_time(timeline), timeline.clock_hz)
        << ", summed over the tiles' steps\n";
    const detail::TileSpread spread = detail::tile_spread(timeline);
    out << "busy cycles per tile: min " << spread.min << " (tile " << spread.min_tile << "), median "
        << spread.median << ", max " << spread.max << " (tile " << spread.max_tile << ")\n";
}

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
    return detail::group_table(timeline, by, top);
}

/// A field of comma-separated values: quoted, with quotes doubled, when it holds a comma, a
/// quote, a line break or spaces at its ends.
void write_csv_field(std::ostream& out, std::string_view value) {
    const bool quoted = value.find_first_of(",\"\r\n") != std::string_view::npos ||
                        (!value.empty() && (value.front() == ' ' || value.back() == ' '));
    if (!quoted) {
        out << value;
        return;
    }
    out << '"';
    for (std::size_t quote = value.find('"'); quote != std::string_view::npos; quote = value.find('"')) {
        out << value.substr(0, quote + 1) << '"';
        value.remove_prefix(quote + 1);
    }
    out << value << '"';
}

/// Fields, each after a comma but the first, without the line's end.
void write_csv_fields(std::ostream& out, std::initializer_list<std::string_view> fields) {
    const char* separator = "";
    for (const std::string_view field : fields) {
        out << separator;
        write_csv_field(out, field);
        separator = ",";
    }
}

/// One row per sample, written as it is made.
void write_sample_csv(std::ostream& out, const Timeline& timeline) {
    const bool timed = timeline.clock_hz != 0;
    out << "tile,sample,step_index,operation,kernel,kind,phase,epoch,start_cycle,end_cycle,cycles"
        << (timed ? ",start_us,duration_us\n" : "\n");
    for (const detail::TileTimeline& tile : timeline.tiles) {
        const std::string tile_text = std::to_string(tile.physical_tile);
        for (std::size_t position = 0; position < tile.steps.size(); ++position) {
            const detail::TimelineStep& step = tile.steps[position];
            const ProfileStep& planned = step.sample->step;
            const std::uint64_t start = step.start - timeline.origin;
            const auto text = [](std::uint64_t value) { return std::to_string(value); };
            write_csv_fields(out, {tile_text, text(position), text(planned.local_index), planned.operation,
                                   planned.kernel, detail::kind_name(detail::kind_index(planned.kind)),
                                   text(planned.phase), text(planned.epoch), text(start),
                                   text(step.end - timeline.origin), text(step.cycles())});
            if (timed) {
                out << ',' << detail::plain_number(detail::cycles_to_us(start, timeline.clock_hz)) << ','
                    << detail::plain_number(detail::cycles_to_us(step.cycles(), timeline.clock_hz));
            }
            out << '\n';
        }
    }
}

void write_grouped_csv(std::ostream& out, const ViewTable& table) {
    const char* separator = "";
    for (const auto& column : table.columns) {
        out << separator;
        write_csv_field(out, column.csv_name);
        separator = ",";
    }
    out << "\n";
    for (const auto& row : std::span(table.rows).first(table.rows.size() - table.total_rows)) {
        separator = "";
        for (const auto& cell : row) {
            out << separator;
            write_csv_field(out, cell.value);
            separator = ",";
        }
        out << "\n";
    }
}

/// Of the options given, the first that `format` does not take, and why.
std::optional<std::string> unused_option(ReportFormat format, const ReportViewOptions& options) {
    const std::string shown = "--format " + std::string(to_string(format));
    switch (format) {
    case ReportFormat::Table:
        return std::nullopt;
    case ReportFormat::Csv:
        if (options.top && !options.by) {
            return "--top does not apply to " + shown +
                   " without --by: it writes every sample; rank the rows "
                   "where the data are loaded, or add --by to rank groups";
        }
        return std::nullopt;
    case ReportFormat::JsonForm:
    case ReportFormat::ChromeTrace:
    case ReportFormat::Svg:
        break;
    }
    const std::string what = format == ReportFormat::JsonForm
                                 ? "the report itself, every sample of the tiles shown"
                                 : "a timeline of every sample of the tiles shown";
    if (options.by) {
        return "--by does not apply to " + shown + ": it writes " + what + "; use --format table or csv";
    }
    if (options.top) {
        return "--top does not apply to " + shown + ": it writes " + what +
               "; use --tiles to show fewer tiles";
    }
    return std::nullopt;
}

/// The tiles of `report` that `selection` holds, for the JSON form, which takes the report whole.
ProfileReport selected_tiles(const ProfileReport& report, const TileSelection& selection) {
    ProfileReport selected{.clock_hz = report.clock_hz, .tiles = {}};
    std::ranges::copy_if(report.tiles, std::back_inserter(selected.tiles),
                         [&](const TileProfile& tile) { return selection.contains(tile.physical_tile); });
    return selected;
}

} // namespace

std::string_view to_string(ReportFormat format) noexcept {
    switch (format) {
    case ReportFormat::Table:
        return "table";
    case ReportFormat::JsonForm:
        return "json";
    case ReportFormat::ChromeTrace:
        return "chrome-trace";
    case ReportFormat::Svg:
        return "svg";
    case ReportFormat::Csv:
        return "csv";
    }
    return "unknown";
}

std::optional<std::string> report_options_refusal(ReportFormat format, const ReportViewOptions& options) {
    return unused_option(format, options);
}

Result<void> write_report(std::ostream& out, const ProfileReport& report, ReportFormat format,
                          const ReportViewOptions& options) {
    if (auto refusal = report_options_refusal(format, options)) {
        return std::unexpected(PackageError::invalid(std::move(*refusal)));
    }
    if (options.tiles && std::ranges::none_of(report.tiles, [&](const TileProfile& tile) {
            return options.tiles->contains(tile.physical_tile);
        })) {
        return std::unexpected(
            PackageError::invalid("no tile of the report is in the selection " + options.tiles->text()));
    }
    switch (format) {
    case ReportFormat::JsonForm:
        return options.tiles ? write_profile_report_json(out, selected_tiles(report, *options.tiles))
                             : write_profile_report_json(out, report);
    case ReportFormat::Table:
        write_report_table(out, report, options);
        return {};
    case ReportFormat::ChromeTrace:
        write_chrome_trace(out, report, options);
        return {};
    case ReportFormat::Svg:
        write_report_svg(out, report, options);
        return {};
    case ReportFormat::Csv:
        write_report_csv(out, report, options);
        return {};
    }
    return std::unexpected(PackageError::invalid("unknown report format"));
}

void write_report_table(std::ostream& out, const ProfileReport& report, const ReportViewOptions& options) {
    const Timeline timeline = detail::build_timeline(report, options.tiles ? &*options.tiles : nullptr);
    render_heading(out, timeline, options);
    if (timeline.sample_count == 0) {
        out << "\nno samples\n";
        return;
    }
    if (options.by) {
        render_section(out, grouped_table(timeline, *options.by, options.top));
        return;
    }
    const std::size_t top = options.top.value_or(overview_rows);
    render_section(out, detail::kind_table(timeline));
    render_section(out, detail::group_table(timeline, ReportGrouping::Operation, top));
    render_section(out, detail::tile_table(timeline, options.top.has_value(), options.top));
    render_section(out, detail::longest_table(timeline, top));
}

std::string render_report_table(const ProfileReport& report, const ReportViewOptions& options) {
    std::ostringstream out;
    write_report_table(out, report, options);
    return std::move(out).str();
}

void write_report_csv(std::ostream& out, const ProfileReport& report, const ReportViewOptions& options) {
    const Timeline timeline = detail::build_timeline(report, options.tiles ? &*options.tiles : nullptr);
    if (options.by) {
        write_grouped_csv(out, grouped_table(timeline, *options.by, options.top));
    } else {
        write_sample_csv(out, timeline);
    }
}

std::string render_report_csv(const ProfileReport& report, const ReportViewOptions& options) {
    std::ostringstream out;
    write_report_csv(out, report, options);
    return std::move(out).str();
}

void write_report_csv(std::ostream& out, const ProfileReport& report, ReportGrouping by,
                      const ReportViewOptions& options) {
    ReportViewOptions grouped = options;
    grouped.by = by;
    write_report_csv(out, report, grouped);
}

std::string render_report_csv(const ProfileReport& report, ReportGrouping by,
                              const ReportViewOptions& options) {
    ReportViewOptions grouped = options;
    grouped.by = by;
    return render_report_csv(report, grouped);
}

std::string render_report_table(const ProfileReport& report) {
    return render_report_table(report, ReportViewOptions{});
}

} // namespace tarn_package
