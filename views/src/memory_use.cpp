/*
 * Measures how much of each tile's memory window the application's segments occupy, and shows it
 * as a text table, as JSON or as an SVG chart. `memory_use` sums each selected tile's segment
 * sizes, sorts tiles fullest first and picks the minimum, median and maximum entries. The text and
 * JSON writers read that result and cut the tile list to `top`. The SVG writer uses it only for
 * its caption; it draws every selected tile in package order, one column per tile, with one
 * rectangle per segment placed at the segment's address in the window.
 */
#include <tarn_package/package_views.hpp>

#include <tarn_package/package_header.hpp>

#include "text_format.hpp"
#include "text_table.hpp"

#include <algorithm>
#include <cmath>
#include <span>

namespace tarn_package {
namespace {

std::string dec(std::uint64_t value) {
    return std::to_string(value);
}

/// A coordinate with at most two decimals and no trailing zeros.
std::string num(double value) {
    return detail::compact(value, 2);
}

/// "12.5 %" of the window, one decimal.
std::string share(std::uint64_t bytes) {
    // The share is rounded to tenths of a percent by scaling by 1000, rounding, then dividing by
    // 10. A tile one third full gives 333.33, which rounds to 333 and prints as "33.3 %".
    return num(std::round(static_cast<double>(bytes) * 1000.0 / tile_memory_size) / 10.0) + " %";
}

// Gives, for example, "Minimum 1024 bytes (tile 3)".
std::string summary_entry(std::string_view label, const TileMemory& tile) {
    return std::string(label) + " " + dec(tile.used) + " bytes (tile " + dec(tile.tile) + ")";
}

Json tile_json(const TileMemory& tile) {
    return Json{{"tile", tile.tile}, {"used", tile.used}, {"free", tile.free}};
}

} // namespace

MemoryUse memory_use(const Application& app, const PackageViewOptions& options) {
    MemoryUse use;
    use.tiles.reserve(app.tiles.size());
    for (const auto& tile : app.tiles) {
        if (options.tiles && !options.tiles->contains(tile.physical_tile)) {
            continue;
        }
        // Use is the sum of the segments' memory sizes, not of their initialised data.
        std::uint64_t used = 0;
        for (const auto& segment : tile.segments) {
            used += segment.memory_size;
        }
        use.tiles.push_back(
            {tile.physical_tile, used, tile_memory_size - std::min<std::uint64_t>(used, tile_memory_size)});
    }
    // Fuller tiles come first and ties go to the lower tile number, so the order and the chosen
    // summary tiles do not depend on package order.
    std::ranges::sort(use.tiles, [](const TileMemory& a, const TileMemory& b) {
        return a.used != b.used ? a.used > b.used : a.tile < b.tile;
    });
    // With no tiles, the minimum, median and maximum keep their default values.
    if (!use.tiles.empty()) {
        use.maximum = use.tiles.front();
        use.minimum = use.tiles.back();
        // Fullest first, so the lower middle tile sits at the higher index.
        use.median = use.tiles[use.tiles.size() / 2];
    }
    return use;
}

void write_memory_text(std::ostream& out, const MemoryUse& use, std::optional<std::size_t> top) {
    // `shown` is the smaller of the tile count and `top`; without `top` every tile is shown.
    const std::size_t shown = std::min(use.tiles.size(), top.value_or(use.tiles.size()));
    out << "\nMemory use (" << tile_memory_size << " bytes per tile, fullest first";
    if (use.tiles.empty()) {
        out << "): none\n";
        return;
    }
    // The "n of m" note appears only when `top` actually cut rows.
    out << (shown < use.tiles.size() ? ", " + dec(shown) + " of " + dec(use.tiles.size()) : std::string())
        << "):\n";
    detail::TextTable table;
    using Align = detail::TextTable::Align;
    table.column("Tile", Align::Right);
    table.column("Used", Align::Right);
    table.column("Free", Align::Right);
    table.column("Used %", Align::Right);
    for (const auto& tile : std::span(use.tiles).first(shown)) {
        table.row({dec(tile.tile), dec(tile.used), dec(tile.free), share(tile.used)});
    }
    table.render(out, "  ");
    // The summary covers all selected tiles, not only the rows shown.
    out << "  " << summary_entry("Minimum", use.minimum) << ", " << summary_entry("median", use.median)
        << ", " << summary_entry("maximum", use.maximum) << "\n";
}

// Applies the same `top` cut as the text. With no tiles, the summary is an empty object rather
// than holding default entries.
Json memory_json(const MemoryUse& use, std::optional<std::size_t> top) {
    Json tiles = Json::array();
    for (const auto& tile :
         std::span(use.tiles).first(std::min(use.tiles.size(), top.value_or(use.tiles.size())))) {
        tiles.push_back(tile_json(tile));
    }
    Json summary = Json::object();
    if (!use.tiles.empty()) {
        summary = Json{{"minimum", tile_json(use.minimum)},
                       {"median", tile_json(use.median)},
                       {"maximum", tile_json(use.maximum)}};
    }
    return Json{{"window", {{"base", tile_memory_base}, {"size", tile_memory_size}}},
                {"tiles", tiles},
                {"summary", summary}};
}

} // namespace tarn_package

namespace tarn_package {
namespace {

// Geometry in pixels. Columns share the plot width until they reach their minimum of one pixel;
// beyond that the picture grows wider, so every tile keeps a column of its own.
constexpr double plot_left = 72;
constexpr double plot_top = 60;
constexpr double plot_height = 480;
// This is the width the columns share before they shrink to their minimum.
constexpr double plot_budget = 1100;
constexpr double max_column_width = 24;
constexpr double min_column_width = 1;
constexpr double label_pitch = 36;
constexpr std::uint32_t kib = 1024;
// A grid line and label are drawn every 64 KiB of the window.
constexpr std::uint32_t axis_step = 64 * kib;

// Holds the width of one column, how many tiles lie between two labels, and the total width of all
// columns.
struct Columns {
    double width = max_column_width;
    std::size_t label_every = 1;
    double plot_width = 0;
};

/// Tiles between two labels: enough for labels not to overlap, 1, 2 or 5 times a power of ten.
std::size_t label_stride(double column_width) {
    // A column 24 pixels wide needs ceil(36 / 24) = 2 tiles between labels; at 1 pixel, 36 is
    // rounded to a stride of the 1, 2 or 5 form.
    return detail::round_stride(static_cast<std::size_t>(std::ceil(label_pitch / column_width)));
}

Columns columns_for(std::size_t count) {
    Columns columns;
    // A count of zero is treated as one so the division stays defined; the total plot width is
    // then 0.
    const double shared = plot_budget / static_cast<double>(std::max<std::size_t>(count, 1));
    // For example, 20 tiles share 55 pixels each, which is clamped to 24. 100 tiles get 11 pixels
    // each. 2000 tiles would get 0.55 pixels, which is raised to 1, making the plot 2000 pixels
    // wide, beyond the budget.
    columns.width = std::clamp(shared, min_column_width, max_column_width);
    columns.label_every = label_stride(columns.width);
    columns.plot_width = columns.width * static_cast<double>(count);
    return columns;
}

/// The y of an address in the window; the base is at the bottom.
double y_of(std::uint64_t offset) {
    // Offset 0 maps to y = 540, the bottom of the plot, and the full window size maps to y = 60,
    // its top.
    return plot_top + plot_height - static_cast<double>(offset) / tile_memory_size * plot_height;
}

void axis(std::ostream& out, double plot_right) {
    out << "<g class=\"axis\" font-size=\"10\" text-anchor=\"end\" fill=\"#333\">\n";
    // Ticks run from offset 0 upward while they stay within the window. The full-size label is
    // written separately after the loop, without a grid line.
    for (std::uint32_t offset = 0; offset <= tile_memory_size; offset += axis_step) {
        out << "<text x=\"" << num(plot_left - 6) << "\" y=\"" << num(y_of(offset) + 3.5) << "\">"
            << offset / kib << " KiB</text>\n";
        out << "<line x1=\"" << num(plot_left) << "\" x2=\"" << num(plot_right) << "\" y1=\""
            << num(y_of(offset)) << "\" y2=\"" << num(y_of(offset))
            << "\" stroke=\"#ddd\" stroke-width=\"0.5\"/>\n";
    }
    out << "<text x=\"" << num(plot_left - 6) << "\" y=\"" << num(y_of(tile_memory_size) + 3.5) << "\">"
        << tile_memory_size / kib << " KiB</text>\n";
    out << "</g>\n";
}

/// The tiles drawn, in package order.
using DrawnTiles = std::vector<const TileImage*>;

void tile_labels(std::ostream& out, const DrawnTiles& tiles, const Columns& columns) {
    out << "<g class=\"labels\" font-size=\"10\" text-anchor=\"middle\" fill=\"#333\">\n";
    // Every `label_every`-th tile is labelled, starting with the first, at the centre of its
    // column.
    for (std::size_t i = 0; i < tiles.size(); i += columns.label_every) {
        const double x = plot_left + (static_cast<double>(i) + 0.5) * columns.width;
        out << "<text x=\"" << num(x) << "\" y=\"" << num(plot_top + plot_height + 14) << "\">"
            << tiles[i]->physical_tile << "</text>\n";
    }
    out << "<text x=\"" << num(plot_left + columns.plot_width / 2) << "\" y=\""
        << num(plot_top + plot_height + 32) << "\" font-size=\"11\">tile</text>\n</g>\n";
}

void segment_columns(std::ostream& out, const DrawnTiles& tiles, const Columns& columns) {
    // The free-space background spans all columns; segment rectangles are drawn on top of it.
    out << "<g class=\"free\" fill=\"#f2f2f2\">\n<rect x=\"" << num(plot_left) << "\" y=\"" << num(plot_top)
        << "\" width=\"" << num(columns.plot_width) << "\" height=\"" << num(plot_height) << "\"/>\n</g>\n";
    out << "<g class=\"segments\" fill=\"#4c78a8\">\n";
    for (std::size_t i = 0; i < tiles.size(); ++i) {
        const auto& tile = *tiles[i];
        const double x = plot_left + static_cast<double>(i) * columns.width;
        // Thin columns touch, so a gap is left only where the column is wide enough to spare it.
        const double width = columns.width >= 4 ? columns.width - 1 : columns.width;
        // The tile's total, shown as a tooltip, sums every segment, including ones too small to
        // see.
        std::uint64_t used = 0;
        for (const auto& segment : tile.segments) {
            used += segment.memory_size;
        }
        out << "<g><title>tile " << tile.physical_tile << ": " << used << " bytes used</title>\n";
        for (const auto& segment : tile.segments) {
            // Empty segments are skipped so they draw no hairline.
            if (segment.memory_size == 0) {
                continue;
            }
            // Addresses are taken relative to the window base, so a segment starting at the base
            // sits on the bottom edge.
            const std::uint64_t start = segment.address - tile_memory_base;
            // The rectangle's top is the y of the segment's end, because y grows downward.
            const double top = y_of(start + segment.memory_size);
            // Every segment shows, however small, at least as a hairline.
            const double height = std::max(y_of(start) - top, 0.5);
            out << "<rect x=\"" << num(x) << "\" y=\"" << num(top) << "\" width=\"" << num(width)
                << "\" height=\"" << num(height) << "\"/>\n";
        }
        out << "</g>\n";
    }
    out << "</g>\n";
}

} // namespace

void write_memory_svg(std::ostream& out, const Application& app, const PackageViewOptions& options) {
    const MemoryUse use = memory_use(app, options);
    DrawnTiles tiles;
    for (const auto& tile : app.tiles) {
        // The same selection as `memory_use` is applied, but `top` is not, so the chart draws
        // every selected tile.
        if (!options.tiles || options.tiles->contains(tile.physical_tile)) {
            tiles.push_back(&tile);
        }
    }
    const Columns columns = columns_for(tiles.size());
    // The grid lines and plot area are at least 560 pixels wide, even when the columns need less.
    const double plot_right = plot_left + std::max(columns.plot_width, 560.0);
    const double width = plot_right + 24;
    // The 44 pixels under the plot hold the tile labels, at +14, and the "tile" title, at +32.
    const double height = plot_top + plot_height + 44;
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" width=\""
        << num(width) << "\" height=\"" << num(height) << "\" viewBox=\"0 0 " << num(width) << " "
        << num(height) << "\" font-family=\"sans-serif\">\n";
    out << "<rect class=\"background\" width=\"100%\" height=\"100%\" fill=\"#fff\"/>\n";
    out << "<text x=\"12\" y=\"22\" font-size=\"14\" font-weight=\"bold\">Tile memory use ("
        << detail::counted(tiles.size(), "tile") << ")</text>\n";
    // With no tiles, the caption says so; the axis and an empty plot are still drawn.
    if (use.tiles.empty()) {
        out << "<text x=\"12\" y=\"42\" font-size=\"11\" fill=\"#555\">no tiles</text>\n";
    } else {
        out << "<text class=\"caption\" x=\"12\" y=\"42\" font-size=\"11\" fill=\"#555\">used: minimum "
            << use.minimum.used << " bytes (tile " << use.minimum.tile << "), median " << use.median.used
            << " bytes (tile " << use.median.tile << "), maximum " << use.maximum.used << " bytes (tile "
            << use.maximum.tile << ") of " << tile_memory_size << "</text>\n";
    }
    // SVG paints in document order, so the grid is drawn first and the columns and labels are
    // painted over it.
    axis(out, plot_right);
    segment_columns(out, tiles, columns);
    tile_labels(out, tiles, columns);
    out << "</svg>\n";
}

} // namespace tarn_package
