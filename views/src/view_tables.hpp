// Internal header of the report views, not for clients: the tables of a report, computed once
// and shown either as aligned text or as comma-separated values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <tarn_package/report_views.hpp>

#include "timeline.hpp"

namespace tarn_package::detail {

struct ViewColumn {
    std::string header;   ///< as the text table heads it
    std::string csv_name; ///< unique among the columns, for the header row of CSV
    bool right = true;    ///< aligned right in text (numbers)
};

/// One cell: its text for people and its value for spreadsheets (numbers unformatted).
struct ViewCell {
    std::string text;
    std::string value;
};

struct ViewTable {
    std::string title;
    std::vector<ViewColumn> columns;
    std::vector<std::vector<ViewCell>> rows;
};

/// One operation or kernel: its steps over all tiles and its cycles on each tile it ran on.
struct Group {
    std::string_view name;
    std::size_t occurrence = 0; ///< of the name on its tile, from 1; 0 for kernels
    std::uint64_t steps = 0;
    std::uint64_t cycles = 0;
    std::vector<std::pair<std::uint32_t, std::uint64_t>> per_tile; ///< physical tile, cycles
};

/// The operations (matched by name and occurrence on each tile) or kernels (by name) of the
/// timeline, in the order they first appear.
[[nodiscard]] std::vector<Group> collect_groups(const Timeline& timeline, bool operations);

/// The cycles of each step kind, summed over the tiles.
[[nodiscard]] ViewTable kind_table(const Timeline& timeline);

/// Operations (matched on every tile by name and occurrence) or kernels (by name), largest
/// first, with their spread over the tiles they ran on; `top` rows at most.
[[nodiscard]] ViewTable group_table(const Timeline& timeline, ReportGrouping by,
                                    std::optional<std::size_t> top);

/// Each tile's steps, busy cycles, end and cycles per kind; in report order, or the largest
/// first and `top` rows at most when `ranked`.
[[nodiscard]] ViewTable tile_table(const Timeline& timeline, bool ranked, std::optional<std::size_t> top);

/// The `top` longest steps of all tiles.
[[nodiscard]] ViewTable longest_table(const Timeline& timeline, std::size_t top);

/// Busy cycles of the tiles: the smallest, the median (the lower middle for an even count) and
/// the largest with the tile that has it (the first such tile in report order).
struct TileSpread {
    std::uint64_t min = 0;
    std::uint32_t min_tile = 0;
    std::uint64_t median = 0;
    std::uint64_t max = 0;
    std::uint32_t max_tile = 0;
};

[[nodiscard]] TileSpread tile_spread(const Timeline& timeline);

/// Cycles summed over all steps of all tiles of the timeline.
[[nodiscard]] std::uint64_t tile_time(const Timeline& timeline);

/// `cycles` in microseconds with three decimals.
[[nodiscard]] std::string micros(std::uint64_t cycles, std::uint64_t clock_hz);

/// The shortest text that reads back as `value` ("0.5", "33.333333333333336").
[[nodiscard]] std::string plain_number(double value);

} // namespace tarn_package::detail
