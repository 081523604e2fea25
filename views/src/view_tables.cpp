// The tables of a profile report: by step kind, by operation or kernel with their spread over
// the tiles, by tile, and the longest steps.
#include "view_tables.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <map>
#include <string_view>
#include <unordered_map>

#include "text.hpp"

namespace tarn_package::detail {

namespace {

/// Longest texts of operation and kernel names before they are cut in text.
constexpr std::size_t name_width = 40;

/// Steps and cycles per kind slot.
struct KindTotals {
    // Indexed by kind_index; the last slot gathers steps whose kind number is no enumerant.
    std::array<std::uint64_t, kind_slots> steps{};
    std::array<std::uint64_t, kind_slots> cycles{};
    std::uint64_t all_steps = 0;
    std::uint64_t all_cycles = 0;

    void add(const TimelineStep& step) {
        const std::size_t kind = kind_index(step.sample->step.kind);
        ++steps[kind];
        cycles[kind] += step.cycles();
        ++all_steps;
        all_cycles += step.cycles();
    }

    // Sums a whole tile; callers build totals over many tiles by calling this once per tile.
    void add(const TileTimeline& tile) {
        std::ranges::for_each(tile.steps, [&](const auto& s) { add(s); });
    }
};

/// Kind slots to show: the four kinds always, the slot of unknown numbers only when used.
std::size_t shown_kinds(const KindTotals& totals) {
    return totals.steps[kind_count] == 0 ? kind_count : kind_slots;
}

// Every cell has a text for people and a value for CSV; for a count both are the plain decimal
// number.
ViewCell count(std::uint64_t value) {
    return {std::to_string(value), std::to_string(value)};
}

ViewCell share(std::uint64_t part, std::uint64_t whole) {
    // A zero whole gives "-" in text and an empty CSV value instead of a division by zero.
    if (whole == 0) {
        return {"-", ""};
    }
    const double percent = 100.0 * static_cast<double>(part) / static_cast<double>(whole);
    // The text is rounded to one decimal while the value keeps full precision: 1 of 3 shows
    // "33.3%" with value "33.333333333333336".
    return {fixed(percent, 1) + "%", plain_number(percent)};
}

ViewCell time_cell(std::uint64_t cycles, std::uint64_t clock_hz) {
    return {micros(cycles, clock_hz), plain_number(cycles_to_us(cycles, clock_hz))};
}

// The text is cut to name_width for aligned tables; the CSV value keeps the whole plain text.
ViewCell name(std::string_view text) {
    const std::string plain = plain_text(text);
    return {fit(plain, name_width), plain};
}

ViewCell word(std::string_view text) {
    return {std::string(text), std::string(text)};
}

/// Columns of numbers that every summed table has: cycles, their share and, with a clock, time.
void add_sum_columns(ViewTable& table, bool timed, std::string_view time_header) {
    table.columns.push_back({"cycles", "cycles", true});
    table.columns.push_back({"share", "share_percent", true});
    if (timed) {
        table.columns.push_back({std::string(time_header), std::string(time_header), true});
    }
}

void add_sum_cells(std::vector<ViewCell>& row, std::uint64_t cycles, std::uint64_t whole,
                   std::uint64_t clock_hz) {
    row.push_back(count(cycles));
    row.push_back(share(cycles, whole));
    if (clock_hz != 0) {
        row.push_back(time_cell(cycles, clock_hz));
    }
}

/// Indices of `values` ordered by value, the largest first, ties in their order.
template <class Value>
std::vector<std::size_t> largest_first(const std::vector<Value>& values, auto&& key) {
    std::vector<std::size_t> order(values.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        order[i] = i;
    }
    // Sorting indices with stable_sort keeps equal keys in their input order and leaves `values`
    // untouched.
    std::ranges::stable_sort(order, std::ranges::greater{}, [&](std::size_t i) { return key(values[i]); });
    return order;
}

// Without `top` every row is shown.
std::size_t limit(std::size_t size, std::optional<std::size_t> top) {
    return top ? std::min(size, *top) : size;
}

} // namespace

std::vector<Group> collect_groups(const Timeline& timeline, bool operations) {
    std::vector<Group> groups;
    // Maps name and occurrence to a position in `groups`, so groups keep first-seen order while
    // lookups go by key.
    std::map<std::pair<std::string_view, std::size_t>, std::size_t> index;
    for (std::size_t position = 0; position < timeline.tiles.size(); ++position) {
        const TileTimeline& tile = timeline.tiles[position];
        // Reset for each tile, so the third step named "add" on any tile joins the same group,
        // whatever other tiles ran before.
        std::unordered_map<std::string_view, std::size_t> seen; // occurrences of each name so far
        for (const TimelineStep& step : tile.steps) {
            const ProfileStep& planned = step.sample->step;
            const std::string_view key = operations ? planned.operation : planned.kernel;
            // Kernels always use occurrence 0, so all steps of one kernel name form a single group
            // across tiles.
            const std::size_t occurrence = operations ? ++seen[key] : 0;
            const auto [found, added] = index.try_emplace({key, occurrence}, groups.size());
            if (added) {
                groups.push_back(
                    Group{.name = key, .occurrence = occurrence, .steps = 0, .cycles = 0, .per_tile = {}});
            }
            Group& group = groups[found->second];
            ++group.steps;
            group.cycles += step.cycles();
            // All steps of one tile are visited before the next tile, so comparing with the last
            // entry is enough to start one entry per tile.
            if (group.per_tile.empty() || group.per_tile.back().first != tile.physical_tile) {
                group.per_tile.emplace_back(tile.physical_tile, 0);
            }
            group.per_tile.back().second += step.cycles();
        }
    }
    return groups;
}

// clock_hz must not be 0, as for cycles_to_us.
std::string micros(std::uint64_t cycles, std::uint64_t clock_hz) {
    return fixed(cycles_to_us(cycles, clock_hz), 3);
}

std::string plain_number(double value) {
    char text[32];
    // 32 characters hold the shortest round-trip form of any double, including sign and exponent.
    const auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

std::uint64_t tile_time(const Timeline& timeline) {
    KindTotals totals;
    std::ranges::for_each(timeline.tiles, [&](const auto& tile) { totals.add(tile); });
    return totals.all_cycles;
}

TileSpread tile_spread(const Timeline& timeline) {
    // A tile's busy cycles are the cycles of all its steps, as KindTotals sums them.
    std::vector<std::pair<std::uint64_t, std::uint32_t>> busy; // cycles, physical tile
    for (const TileTimeline& tile : timeline.tiles) {
        KindTotals totals;
        totals.add(tile);
        busy.emplace_back(totals.all_cycles, tile.physical_tile);
    }
    if (busy.empty()) {
        return {};
    }
    // minmax_element gives the first of equal smallest values, so min_tile is the earliest such
    // tile in report order.
    const auto [low, high] = std::ranges::minmax_element(busy, {}, [](const auto& b) { return b.first; });
    std::vector<std::uint64_t> cycles(busy.size());
    std::ranges::transform(busy, cycles.begin(), [](const auto& b) { return b.first; });
    // The lower middle: with 4 tiles this is index 1 and with 5 tiles index 2. nth_element puts
    // the value of that rank there.
    const auto middle = cycles.begin() + static_cast<std::ptrdiff_t>((cycles.size() - 1) / 2);
    std::ranges::nth_element(cycles, middle);
    // minmax_element gives the last of equal largest values; the first such tile is wanted.
    const auto first_max = std::ranges::find(busy, high->first, [](const auto& b) { return b.first; });
    return {.min = low->first,
            .min_tile = low->second,
            .median = *middle,
            .max = first_max->first,
            .max_tile = first_max->second};
}

// Sums every tile, then writes one row per shown kind slot and a final "all" row. Shares are of
// all_cycles, and a hidden slot has no steps, so the kind rows add up to the "all" row.
ViewTable kind_table(const Timeline& timeline) {
    KindTotals totals;
    std::ranges::for_each(timeline.tiles, [&](const auto& tile) { totals.add(tile); });
    ViewTable table{.title = "step kinds, cycles summed over tiles", .columns = {}, .rows = {}};
    table.columns = {{"kind", "kind", false}, {"steps", "steps", true}};
    add_sum_columns(table, timeline.clock_hz != 0, "tile_time_us");
    const auto add_row = [&](std::string_view kind, std::uint64_t steps, std::uint64_t cycles) {
        std::vector<ViewCell> row{word(kind), count(steps)};
        add_sum_cells(row, cycles, totals.all_cycles, timeline.clock_hz);
        table.rows.push_back(std::move(row));
    };
    for (std::size_t kind = 0; kind < shown_kinds(totals); ++kind) {
        add_row(kind_name(kind), totals.steps[kind], totals.cycles[kind]);
    }
    add_row("all", totals.all_steps, totals.all_cycles);
    return table;
}

ViewTable group_table(const Timeline& timeline, ReportGrouping by, std::optional<std::size_t> top) {
    const bool operations = by == ReportGrouping::Operation;
    const std::vector<Group> groups = collect_groups(timeline, operations);
    // Shares are taken over the cycles of every step, so cutting rows with `top` does not change
    // them.
    const std::uint64_t whole = tile_time(timeline);
    const auto order = largest_first(groups, [](const Group& g) { return g.cycles; });
    const std::size_t shown = limit(groups.size(), top);
    ViewTable table;
    table.title = std::string(operations ? "operations" : "kernels") +
                  ", cycles summed over tiles and spread across tiles (" + std::to_string(shown) + " of " +
                  std::to_string(groups.size()) + ")";
    table.columns.push_back(
        {operations ? "operation" : "kernel", operations ? "operation" : "kernel", false});
    if (operations) {
        table.columns.push_back({"occurrence", "occurrence", true});
    }
    table.columns.push_back({"tiles", "tiles", true});
    table.columns.push_back({"steps", "steps", true});
    add_sum_columns(table, timeline.clock_hz != 0, "tile_time_us");
    // The three statistics get "_cycles" CSV names; slowest_tile keeps its name because it holds a
    // tile number.
    for (const char* header : {"min", "median", "max", "slowest_tile"}) {
        table.columns.push_back(
            {header, header == std::string_view("slowest_tile") ? header : std::string(header) + "_cycles",
             true});
    }
    for (std::size_t rank = 0; rank < shown; ++rank) {
        const Group& group = groups[order[rank]];
        std::vector<ViewCell> row{name(group.name)};
        if (operations) {
            row.push_back(count(group.occurrence));
        }
        row.push_back(count(group.per_tile.size()));
        row.push_back(count(group.steps));
        add_sum_cells(row, group.cycles, whole, timeline.clock_hz);
        // A group is created only for a step, so per_tile is never empty, and min, max_element and
        // the middle iterator are always valid.
        std::vector<std::uint64_t> cycles(group.per_tile.size());
        std::ranges::transform(group.per_tile, cycles.begin(), [](const auto& t) { return t.second; });
        // max_element returns the first of equal largest values, so a tie goes to the earliest
        // tile in per_tile.
        const auto slowest = std::ranges::max_element(
            group.per_tile, [](const auto& a, const auto& b) { return a.second < b.second; });
        // Taken before nth_element reorders `cycles`; the median uses the same lower-middle rule
        // as tile_spread.
        const std::uint64_t low = std::ranges::min(cycles);
        const auto middle = cycles.begin() + static_cast<std::ptrdiff_t>((cycles.size() - 1) / 2);
        std::ranges::nth_element(cycles, middle);
        // Cells in column order: min, median and max cycles, then the physical tile of the
        // slowest.
        for (const std::uint64_t value : {low, *middle, slowest->second, std::uint64_t{slowest->first}}) {
            row.push_back(count(value));
        }
        table.rows.push_back(std::move(row));
    }
    return table;
}

ViewTable tile_table(const Timeline& timeline, bool ranked, std::optional<std::size_t> top) {
    // Per-tile totals for the rows, plus a total over all tiles. The total decides only whether
    // the extra kind slot is shown, so every row has the same columns.
    std::vector<KindTotals> totals(timeline.tiles.size());
    KindTotals all;
    for (std::size_t t = 0; t < timeline.tiles.size(); ++t) {
        totals[t].add(timeline.tiles[t]);
        all.add(timeline.tiles[t]);
    }
    const std::size_t kinds = shown_kinds(all);
    const bool timed = timeline.clock_hz != 0;
    ViewTable table;
    table.title = "per tile: cycles and share of each step kind";
    table.columns = {{"tile", "tile", true},
                     {"steps", "steps", true},
                     {"cycles", "cycles", true},
                     {"last_end", "last_end", true}};
    if (timed) {
        table.columns.push_back({"time_us", "time_us", true});
    }
    for (std::size_t kind = 0; kind < kinds; ++kind) {
        const std::string kind_text(kind_name(kind));
        table.columns.push_back({kind_text, kind_text + "_cycles", true});
        table.columns.push_back({"%", kind_text + "_share_percent", true});
    }
    // The identity order lists tiles as the report does; ranking replaces it with busiest first.
    std::vector<std::size_t> order(timeline.tiles.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        order[i] = i;
    }
    if (ranked) {
        order = largest_first(totals, [](const KindTotals& t) { return t.all_cycles; });
        table.title += " (" + std::to_string(limit(order.size(), top)) + " of " +
                       std::to_string(order.size()) + ", busiest first)";
    }
    // `top` applies only when ranked; an unranked table lists every tile.
    for (std::size_t rank = 0; rank < limit(order.size(), ranked ? top : std::nullopt); ++rank) {
        const TileTimeline& tile = timeline.tiles[order[rank]];
        const KindTotals& sums = totals[order[rank]];
        // last_end is the tile's latest step end measured from timeline.origin, the earliest start
        // over all tiles: origin 1000 and a latest end of 5000 give 4000.
        const std::uint64_t end =
            tile.steps.empty() ? 0
                               : std::ranges::max(tile.steps, {}, &TimelineStep::end).end - timeline.origin;
        std::vector<ViewCell> row{count(tile.physical_tile), count(sums.all_steps), count(sums.all_cycles),
                                  count(end)};
        if (timed) {
            row.push_back(time_cell(sums.all_cycles, timeline.clock_hz));
        }
        for (std::size_t kind = 0; kind < kinds; ++kind) {
            row.push_back(count(sums.cycles[kind]));
            row.push_back(share(sums.cycles[kind], sums.all_cycles));
        }
        table.rows.push_back(std::move(row));
    }
    return table;
}

ViewTable longest_table(const Timeline& timeline, std::size_t top) {
    // Each step with the position of its tile in the report, which breaks ties between equally
    // long steps in report order.
    std::vector<std::pair<std::size_t, const TimelineStep*>> steps;
    // sample_count is the number of steps over all tiles, so the vector is never reallocated.
    steps.reserve(timeline.sample_count);
    for (std::size_t t = 0; t < timeline.tiles.size(); ++t) {
        for (const auto& step : timeline.tiles[t].steps) {
            steps.emplace_back(t, &step);
        }
    }
    const std::size_t shown = std::min(steps.size(), top);
    // Only the shown prefix is sorted. Equal cycles order by tile position, then by step address,
    // which within one tile's vector follows step order.
    std::partial_sort(steps.begin(), steps.begin() + static_cast<std::ptrdiff_t>(shown), steps.end(),
                      [](const auto& a, const auto& b) {
                          if (a.second->cycles() != b.second->cycles()) {
                              return a.second->cycles() > b.second->cycles();
                          }
                          return a.first != b.first ? a.first < b.first : a.second < b.second;
                      });
    ViewTable table;
    table.title = "longest steps (" + std::to_string(shown) + " of " + std::to_string(steps.size()) + ")";
    table.columns = {{"rank", "rank", true},
                     {"tile", "tile", true},
                     {"index", "index", true},
                     {"kind", "kind", false},
                     {"cycles", "cycles", true}};
    if (timeline.clock_hz != 0) {
        table.columns.push_back({"time_us", "time_us", true});
    }
    table.columns.push_back({"operation", "operation", false});
    table.columns.push_back({"kernel", "kernel", false});
    for (std::size_t rank = 0; rank < shown; ++rank) {
        const auto& [tile, step] = steps[rank];
        const ProfileStep& planned = step->sample->step;
        // Ranks count from 1; index is the step's local_index in its plan, not its position in the
        // timeline.
        std::vector<ViewCell> row{count(rank + 1), count(timeline.tiles[tile].physical_tile),
                                  count(planned.local_index), word(kind_name(kind_index(planned.kind))),
                                  count(step->cycles())};
        if (timeline.clock_hz != 0) {
            row.push_back(time_cell(step->cycles(), timeline.clock_hz));
        }
        row.push_back(name(planned.operation));
        row.push_back(name(planned.kernel));
        table.rows.push_back(std::move(row));
    }
    return table;
}

} // namespace tarn_package::detail
