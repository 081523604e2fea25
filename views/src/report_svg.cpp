// The SVG timeline picture of a profile report.
#include <tarn_package/report_views.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <ostream>
#include <sstream>
#include <string>

#include "text.hpp"
#include "text_format.hpp"
#include "timeline.hpp"

namespace tarn_package {

namespace {

// Geometry in pixels. The width is fixed; the height grows with the tile count.
constexpr double image_width = 1200;
constexpr double plot_left = 96;
constexpr double plot_right = image_width - 24;
constexpr double plot_width = plot_right - plot_left;
constexpr double axis_top = 76;
constexpr double rows_top = axis_top + 4;
// Rows share this height until they reach their minimum; 1,500 tiles at the minimum still make
// a picture that a browser scrolls through.
constexpr double rows_budget = 900;
constexpr int max_row_height = 22;
constexpr int min_row_height = 2;
constexpr double label_pitch = 11;
constexpr std::size_t target_ticks = 8;
// Hover texts roughly double the size per step; beyond this many samples they are left out,
// and the picture says so.
constexpr std::size_t max_titled_samples = 2000;
// Names go inside steps only in rows tall enough for a readable font, and only where at least
// a few characters fit; a character is taken as this many font sizes wide.
constexpr double min_named_row_height = 12;
constexpr std::size_t min_named_characters = 4;
constexpr double char_width = 0.6;

/// Kinds light enough in colour to carry dark text: synchronization's orange and idle's grey.
bool light_kind(std::size_t kind) {
    return kind == detail::kind_index(ProfileStepKind::Synchronization) ||
           kind == detail::kind_index(ProfileStepKind::Idle);
}

/// A coordinate with at most two decimals and no trailing zeros.
std::string num(double value) {
    return detail::compact(value, 2);
}

/// Where things go: rows, the time scale of the axis and of the steps.
struct Layout {
    double row_height = max_row_height;
    std::size_t label_every = 1;
    double rows_bottom = rows_top;
    double height = 0;
    std::uint64_t origin = 0;
    double units_per_cycle = 1; // axis units (us or cycles) per cycle
    double span_units = 1;      // length of the axis in axis units
    bool timed = false;

    [[nodiscard]] double x_of_units(double units) const {
        return plot_left + units / span_units * plot_width;
    }
    [[nodiscard]] double x_of(std::uint64_t cycle) const {
        return x_of_units(static_cast<double>(cycle - origin) * units_per_cycle);
    }
    [[nodiscard]] double row_y(std::size_t row) const {
        return rows_top + static_cast<double>(row) * row_height;
    }
};

/// Rows between two tile labels: enough for labels not to overlap, rounded up to 1, 2 or 5 times
/// a power of ten so that tiles numbered from 0 get round labels.
std::size_t label_stride(double row_height) {
    return detail::round_stride(static_cast<std::size_t>(std::ceil(label_pitch / row_height)));
}

Layout make_layout(const detail::Timeline& timeline) {
    Layout layout;
    const auto rows = static_cast<double>(std::max<std::size_t>(timeline.tiles.size(), 1));
    layout.row_height = std::clamp<double>(std::floor(rows_budget / rows), min_row_height, max_row_height);
    layout.label_every = label_stride(layout.row_height);
    layout.rows_bottom = rows_top + rows * layout.row_height;
    layout.height = layout.rows_bottom + 46;
    layout.origin = timeline.origin;
    layout.timed = timeline.clock_hz != 0;
    layout.units_per_cycle = layout.timed ? detail::cycles_to_us(1, timeline.clock_hz) : 1.0;
    const double span = static_cast<double>(timeline.finish - timeline.origin) * layout.units_per_cycle;
    layout.span_units = span > 0 ? span : 1.0;
    return layout;
}

/// A tick distance of 1, 2 or 5 times a power of ten giving about `target_ticks` ticks (from 6
/// to 12 or so).
double tick_step(double span) {
    const double raw = span / target_ticks;
    const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
    const double residual = raw / magnitude;
    return magnitude * (residual < 1.5 ? 1 : residual < 3 ? 2 : residual < 7 ? 5 : 10);
}

std::string tick_label(double value, double step) {
    const int decimals = step >= 1 ? 0 : static_cast<int>(std::ceil(-std::log10(step) - 1e-9));
    return detail::fixed(value, decimals);
}

void render_axis(std::ostream& out, const Layout& layout) {
    const double step = tick_step(layout.span_units);
    const double bottom = layout.rows_bottom;
    const auto ticks = [&](auto&& draw) {
        for (std::size_t i = 0; static_cast<double>(i) * step <= layout.span_units * (1 + 1e-9); ++i) {
            const double value = static_cast<double>(i) * step;
            draw(num(layout.x_of_units(value)), tick_label(value, step));
        }
    };
    out << "<g class=\"grid\" stroke=\"#d8d8d8\" stroke-width=\"1\">\n";
    ticks([&](const std::string& x, const std::string&) {
        out << "<line x1=\"" << x << "\" y1=\"" << num(axis_top - 4) << "\" x2=\"" << x << "\" y2=\""
            << num(bottom + 4) << "\"/>\n";
    });
    out << "</g>\n<g class=\"ticks\" font-size=\"10\" text-anchor=\"middle\" fill=\"#333\">\n";
    ticks([&](const std::string& x, const std::string& label) {
        out << "<text x=\"" << x << "\" y=\"" << num(axis_top - 7) << "\">" << label << "</text>\n";
        out << "<text x=\"" << x << "\" y=\"" << num(bottom + 16) << "\">" << label << "</text>\n";
    });
    out << "</g>\n";
    out << "<g stroke=\"#333\" stroke-width=\"1\">\n<line x1=\"" << num(plot_left) << "\" y1=\""
        << num(axis_top) << "\" x2=\"" << num(plot_right) << "\" y2=\"" << num(axis_top)
        << "\"/>\n<line x1=\"" << num(plot_left) << "\" y1=\"" << num(bottom) << "\" x2=\"" << num(plot_right)
        << "\" y2=\"" << num(bottom) << "\"/>\n</g>\n";
    out << "<text x=\"" << num((plot_left + plot_right) / 2) << "\" y=\"" << num(bottom + 34)
        << "\" font-size=\"11\" text-anchor=\"middle\">time since the first reading ("
        << (layout.timed ? "\u00b5s" : "cycles") << ")</text>\n";
}

void render_heading(std::ostream& out, const detail::Timeline& timeline, std::size_t kinds) {
    std::string heading = "profile report: " + detail::counted(timeline.tiles.size(), "tile") + ", " +
                          detail::counted(timeline.sample_count, "step") + ", ";
    heading += timeline.clock_hz != 0 ? "clock " + detail::frequency(timeline.clock_hz)
                                      : "clock unknown, times in cycles";
    out << "<title>" << heading << "</title>\n";
    out << "<text x=\"12\" y=\"22\" font-size=\"14\" font-weight=\"bold\">" << heading << "</text>\n";
    out << "<g class=\"legend\" font-size=\"11\">\n";
    double x = plot_left;
    for (std::size_t kind = 0; kind < kinds; ++kind) {
        out << "<rect x=\"" << num(x) << "\" y=\"34\" width=\"12\" height=\"12\" fill=\""
            << detail::kind_colour(kind) << "\"/>\n";
        out << "<text x=\"" << num(x + 17) << "\" y=\"44\">" << detail::kind_name(kind) << "</text>\n";
        x += 34 + 6.2 * static_cast<double>(detail::kind_name(kind).size());
    }
    out << "</g>\n";
}

/// Alternate rows get a band, then every row (or every `label_every`-th) its label.
void render_rows(std::ostream& out, const detail::Timeline& timeline, const Layout& layout) {
    out << "<g class=\"bands\" fill=\"#f2f2f2\">\n";
    if (layout.row_height >= 6) {
        for (std::size_t row = 1; row < timeline.tiles.size(); row += 2) {
            out << "<rect x=\"" << num(plot_left) << "\" y=\"" << num(layout.row_y(row)) << "\" width=\""
                << num(plot_width) << "\" height=\"" << num(layout.row_height) << "\"/>\n";
        }
    }
    const double font = layout.label_every == 1 ? std::min(11.0, layout.row_height - 1) : 10.0;
    out << "</g>\n<g class=\"labels\" font-size=\"" << num(font) << "\" text-anchor=\"end\">\n";
    for (std::size_t row = 0; row < timeline.tiles.size(); row += layout.label_every) {
        const double y = layout.row_y(row);
        const double baseline = y + layout.row_height / 2 + font * 0.35;
        out << "<text x=\"" << num(plot_left - 7) << "\" y=\"" << num(baseline) << "\">tile "
            << timeline.tiles[row].physical_tile << "</text>\n";
        if (layout.label_every > 1) {
            // Thinned labels point at their row.
            const std::string middle = num(y + layout.row_height / 2);
            out << "<line x1=\"" << num(plot_left - 5) << "\" y1=\"" << middle << "\" x2=\"" << num(plot_left)
                << "\" y2=\"" << middle << "\" stroke=\"#333\"/>\n";
        }
    }
    out << "</g>\n";
}

std::string hover_text(const detail::TimelineStep& step, std::uint32_t tile, std::uint64_t clock_hz) {
    const ProfileStep& planned = step.sample->step;
    std::string text = "tile " + std::to_string(tile) + ", step " + std::to_string(planned.local_index) +
                       ": " + std::string(detail::kind_name(detail::kind_index(planned.kind))) +
                       "\noperation: " + planned.operation + "\nkernel: " + planned.kernel + "\n" +
                       std::to_string(step.cycles()) + " cycles";
    if (clock_hz != 0) {
        text += " (" + detail::fixed(detail::cycles_to_us(step.cycles(), clock_hz), 3) + " \u00b5s)";
    }
    return detail::xml_escape(text);
}

/// Consecutive pixel columns of one row whose steps are each narrower than a pixel, drawn as one
/// rect in the colour of the kind that has the most cycles in each column.
struct MergedRun {
    double first = 0; // left edge of the first column
    double last = 0;  // left edge of the last column
    std::size_t kind = 0;
    std::size_t steps = 0;
};

/// The sub-pixel steps of one pixel column: cycles and steps per kind.
struct PixelColumn {
    double left = -1;
    std::array<std::uint64_t, detail::kind_slots> cycles{};
    std::array<std::size_t, detail::kind_slots> steps{};
    std::size_t count = 0;

    /// The kind with the most cycles; more steps, then the lower kind, break ties.
    [[nodiscard]] std::size_t dominant() const {
        std::size_t best = 0;
        for (std::size_t kind = 1; kind < detail::kind_slots; ++kind) {
            if (cycles[kind] > cycles[best] || (cycles[kind] == cycles[best] && steps[kind] > steps[best])) {
                best = kind;
            }
        }
        return best;
    }
};

/// Walks the steps of one row: `wide(step, x, width)` for every step at least a pixel wide and
/// `merged(run)` for each run of columns of narrower steps, so that thousands of steps per tile
/// read as their phases instead of blending into one colour.
template <class Wide, class Merged>
void walk_row(const detail::TileTimeline& tile, const Layout& layout, Wide&& wide, Merged&& merged) {
    MergedRun run; // open while it holds steps
    PixelColumn column;
    const auto close_run = [&] {
        if (run.steps != 0) {
            merged(run);
        }
        run = MergedRun{};
    };
    const auto flush_column = [&] {
        if (column.count == 0) {
            return;
        }
        const std::size_t kind = column.dominant();
        if (run.steps != 0 && run.kind == kind && column.left == run.last + 1) {
            run.last = column.left;
            run.steps += column.count;
        } else {
            close_run();
            run = MergedRun{.first = column.left, .last = column.left, .kind = kind, .steps = column.count};
        }
        column = PixelColumn{};
    };
    for (const detail::TimelineStep& step : tile.steps) {
        const double x = layout.x_of(step.start);
        const double width = layout.x_of(step.end) - x;
        if (width >= 1) {
            flush_column();
            close_run();
            wide(step, x, width);
            continue;
        }
        const double left = std::floor(x);
        if (left != column.left) {
            flush_column();
            column.left = left;
        }
        const std::size_t kind = detail::kind_index(step.sample->step.kind);
        column.cycles[kind] += step.cycles();
        ++column.steps[kind];
        ++column.count;
    }
    flush_column();
    close_run();
}

/// One group per kind, so each step rect carries only its geometry; one pass over the
/// timeline per kind keeps the output streaming.
void render_steps(std::ostream& out, const detail::Timeline& timeline, const Layout& layout,
                  std::size_t kinds) {
    const bool titled = timeline.sample_count <= max_titled_samples;
    const double gap = layout.row_height >= 5 ? 1 : 0;
    const std::string height = num(layout.row_height - gap);
    for (std::size_t kind = 0; kind < kinds; ++kind) {
        out << "<g class=\"steps\" fill=\"" << detail::kind_colour(kind) << "\">\n";
        for (std::size_t row = 0; row < timeline.tiles.size(); ++row) {
            const detail::TileTimeline& tile = timeline.tiles[row];
            const std::string y = num(layout.row_y(row) + gap / 2);
            const auto wide = [&](const detail::TimelineStep& step, double x, double width) {
                if (detail::kind_index(step.sample->step.kind) != kind) {
                    return;
                }
                out << "<rect x=\"" << num(x) << "\" y=\"" << y << "\" width=\"" << num(width)
                    << "\" height=\"" << height << "\"";
                if (titled) {
                    out << "><title>" << hover_text(step, tile.physical_tile, timeline.clock_hz)
                        << "</title></rect>\n";
                } else {
                    out << "/>\n";
                }
            };
            const auto merged = [&](const MergedRun& run) {
                if (run.kind != kind) {
                    return;
                }
                const double width = std::max(std::min(run.last + 1, plot_right) - run.first, 0.5);
                out << "<rect class=\"merged\" x=\"" << num(run.first) << "\" y=\"" << y << "\" width=\""
                    << num(width) << "\" height=\"" << height << "\"";
                if (titled) {
                    out << "><title>tile " << tile.physical_tile << ": " << detail::counted(run.steps, "step")
                        << " narrower than a pixel, mostly " << detail::kind_name(run.kind)
                        << "</title></rect>\n";
                } else {
                    out << "/>\n";
                }
            };
            walk_row(tile, layout, wide, merged);
        }
        out << "</g>\n";
    }
}

/// Operation names inside the steps wide enough to hold a few characters, cut with an ellipsis.
void render_names(std::ostream& out, const detail::Timeline& timeline, const Layout& layout) {
    if (layout.row_height < min_named_row_height) {
        return;
    }
    const double font = std::min(11.0, layout.row_height - 4);
    out << "<g class=\"names\" font-size=\"" << num(font) << "\" pointer-events=\"none\">\n";
    for (std::size_t row = 0; row < timeline.tiles.size(); ++row) {
        const std::string baseline = num(layout.row_y(row) + layout.row_height / 2 + font * 0.35);
        const auto wide = [&](const detail::TimelineStep& step, double x, double width) {
            const std::string name = detail::plain_text(step.sample->step.operation);
            const auto room = static_cast<std::size_t>(std::max((width - 6) / (char_width * font), 0.0));
            const std::string shown = detail::fit_ellipsis(name, room);
            if (shown.empty() || (shown != name && room < min_named_characters)) {
                return;
            }
            const std::size_t kind = detail::kind_index(step.sample->step.kind);
            out << "<text x=\"" << num(x + 3) << "\" y=\"" << baseline << "\" fill=\""
                << (light_kind(kind) ? "#222" : "#fff") << "\">" << detail::xml_escape(shown) << "</text>\n";
        };
        walk_row(timeline.tiles[row], layout, wide, [](const MergedRun&) {});
    }
    out << "</g>\n";
}

/// The kind slots to show: the four kinds, and the slot of unknown numbers only when used.
std::size_t shown_kinds(const detail::Timeline& timeline) {
    for (const auto& tile : timeline.tiles) {
        for (const auto& step : tile.steps) {
            if (detail::kind_index(step.sample->step.kind) == detail::kind_count) {
                return detail::kind_slots;
            }
        }
    }
    return detail::kind_count;
}

} // namespace

void write_report_svg(std::ostream& out, const ProfileReport& report, const ReportViewOptions& options) {
    const detail::Timeline timeline =
        detail::build_timeline(report, options.tiles ? &*options.tiles : nullptr);
    const std::size_t kinds = shown_kinds(timeline);
    const Layout layout = make_layout(timeline);
    const double height = timeline.sample_count == 0 ? 90 : layout.height;
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" width=\""
        << num(image_width) << "\" height=\"" << num(height) << "\" viewBox=\"0 0 " << num(image_width) << " "
        << num(height) << "\" font-family=\"sans-serif\">\n";
    out << "<rect class=\"background\" width=\"100%\" height=\"100%\" fill=\"#fff\"/>\n";
    render_heading(out, timeline, kinds);
    if (timeline.sample_count == 0) {
        out << "<text x=\"" << num(plot_left) << "\" y=\"72\" font-size=\"12\">no samples</text>\n";
    } else {
        render_rows(out, timeline, layout);
        render_axis(out, layout);
        render_steps(out, timeline, layout, kinds);
        render_names(out, timeline, layout);
        if (timeline.sample_count > max_titled_samples) {
            out << "<text class=\"caption\" x=\"" << num(plot_right) << "\" y=\"22\" font-size=\"11\" "
                << "text-anchor=\"end\" fill=\"#555\">hover texts left out: " << timeline.sample_count
                << " steps, more than " << max_titled_samples << "</text>\n";
        }
    }
    out << "</svg>\n";
}

std::string render_report_svg(const ProfileReport& report, const ReportViewOptions& options) {
    std::ostringstream out;
    write_report_svg(out, report, options);
    return std::move(out).str();
}

std::string render_report_svg(const ProfileReport& report) {
    return render_report_svg(report, ReportViewOptions{});
}

} // namespace tarn_package
