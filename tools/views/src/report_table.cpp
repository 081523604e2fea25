// The fixed-width text summary of a profile report.
#include <tarn_package/report_views.hpp>

#include <algorithm>
#include <array>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "text.hpp"
#include "text_format.hpp"
#include "text_table.hpp"
#include "timeline.hpp"

namespace tarn_package {

namespace {

using detail::fixed;
using detail::kind_slots;
using detail::TextTable;
using Align = TextTable::Align;

/// Longest texts of operation and kernel names before they are cut.
constexpr std::size_t name_width = 40;
// Rows of the longest-steps table; a report with fewer steps shows all of them.
constexpr std::size_t longest_step_count = 10;

/// Steps and cycles per kind slot.
struct KindTotals {
    // Indexed by `detail::kind_index`; the slot at `detail::kind_count`, past the known kinds,
    // collects steps of unknown kind numbers.
    std::array<std::uint64_t, kind_slots> steps{};
    std::array<std::uint64_t, kind_slots> cycles{};
    std::uint64_t all_steps = 0;
    std::uint64_t all_cycles = 0;

    // Counts the step once in its kind's slot and once in the totals, by its unwrapped length, so
    // the slots always sum to `all_steps` and `all_cycles`.
    void add(const detail::TimelineStep& step) {
        const std::size_t kind = detail::kind_index(step.sample->step.kind);
        ++steps[kind];
        cycles[kind] += step.cycles();
        ++all_steps;
        all_cycles += step.cycles();
    }
};

// Percent to one decimal, e.g. 250 of 1000 gives "25.0%"; a zero whole gives "-" rather than
// dividing by zero.
std::string share(std::uint64_t part, std::uint64_t whole) {
    return whole == 0 ? "-" : fixed(100.0 * static_cast<double>(part) / static_cast<double>(whole), 1) + "%";
}

// Only meaningful with a known clock; callers pass it only when `clock_hz` is not 0.
std::string micros(std::uint64_t cycles, std::uint64_t clock_hz) {
    return fixed(detail::cycles_to_us(cycles, clock_hz), 3);
}

/// Kind slots to show: the four kinds always, the slot of unknown numbers only when used.
std::size_t shown_kinds(const KindTotals& totals) {
    // The unknown slot is the last one, so showing it means showing every slot.
    return totals.steps[detail::kind_count] == 0 ? detail::kind_count : kind_slots;
}

// The span is `finish - origin`, first start to last end over all tiles, not tile time summed:
// origin 100 and finish 1100 give "1000 cycles".
void render_heading(std::ostream& out, const detail::Timeline& timeline, const KindTotals& totals) {
    out << "profile report: " << detail::counted(timeline.tiles.size(), "tile") << ", "
        << detail::counted(totals.all_steps, "step") << ", "
        << detail::counted(timeline.finish - timeline.origin, "cycle") << " from first start to last end";
    if (timeline.clock_hz != 0) {
        out << " (" << micros(timeline.finish - timeline.origin, timeline.clock_hz) << " us)";
    }
    // With a known clock the line shows the exact hertz and a readable frequency; otherwise it
    // says times are cycles only.
    out << (timeline.clock_hz != 0 ? "\nclock: " + std::to_string(timeline.clock_hz) + " Hz (" +
                                         detail::frequency(timeline.clock_hz) + ")\n"
                                   : "\nclock: unknown, times in cycles only\n");
}

void render_kinds(std::ostream& out, const detail::Timeline& timeline, const KindTotals& totals) {
    const bool timed = timeline.clock_hz != 0;
    TextTable table;
    for (const char* header : {"kind", "steps", "cycles", "share"}) {
        // The header is a `const char*`, so comparing it through `string_view` compares text, not
        // pointers.
        table.column(header, header == std::string_view("kind") ? Align::Left : Align::Right);
    }
    // The time column is added only with a known clock, and `add_row` pushes a time cell under the
    // same test, so each row matches the columns.
    if (timed) {
        table.column("time_us", Align::Right);
    }
    const auto add_row = [&](std::string name, std::uint64_t steps, std::uint64_t cycles) {
        std::vector<std::string> cells{std::move(name), std::to_string(steps), std::to_string(cycles),
                                       share(cycles, totals.all_cycles)};
        if (timed) {
            cells.push_back(micros(cycles, timeline.clock_hz));
        }
        table.row(std::move(cells));
    };
    for (std::size_t kind = 0; kind < shown_kinds(totals); ++kind) {
        add_row(std::string(detail::kind_name(kind)), totals.steps[kind], totals.cycles[kind]);
    }
    // Since an unused unknown slot holds no steps, the "all" row equals the sum of the rows shown
    // above it.
    add_row("all", totals.all_steps, totals.all_cycles);
    out << "\nstep kinds over all tiles\n";
    table.render(out);
}

// `kinds` comes from the whole report's totals, so every tile row has the same columns even when
// its own unknown slot is empty.
void render_tiles(std::ostream& out, const detail::Timeline& timeline, std::size_t kinds) {
    const bool timed = timeline.clock_hz != 0;
    TextTable table;
    table.column("tile", Align::Right);
    table.column("steps", Align::Right);
    table.column("cycles", Align::Right);
    if (timed) {
        table.column("time_us", Align::Right);
    }
    for (std::size_t kind = 0; kind < kinds; ++kind) {
        table.column(std::string(detail::kind_name(kind)), Align::Right);
        table.column("%", Align::Right);
    }
    // Tiles appear in timeline order, and each share is of that tile's own cycles; a tile without
    // steps shows "-" shares.
    for (const detail::TileTimeline& tile : timeline.tiles) {
        KindTotals totals;
        std::ranges::for_each(tile.steps, [&](const auto& step) { totals.add(step); });
        std::vector<std::string> cells{std::to_string(tile.physical_tile), std::to_string(totals.all_steps),
                                       std::to_string(totals.all_cycles)};
        if (timed) {
            cells.push_back(micros(totals.all_cycles, timeline.clock_hz));
        }
        for (std::size_t kind = 0; kind < kinds; ++kind) {
            cells.push_back(std::to_string(totals.cycles[kind]));
            cells.push_back(share(totals.cycles[kind], totals.all_cycles));
        }
        table.row(std::move(cells));
    }
    out << "\nper tile: cycles and share of each step kind\n";
    table.render(out);
}

void render_longest(std::ostream& out, const detail::Timeline& timeline) {
    // Each step with the position of its tile in the report, which breaks ties between equally
    // long steps in report order.
    std::vector<std::pair<std::size_t, const detail::TimelineStep*>> steps;
    // One entry per sample, so reserving `sample_count` avoids reallocation while collecting.
    steps.reserve(timeline.sample_count);
    for (std::size_t t = 0; t < timeline.tiles.size(); ++t) {
        for (const auto& step : timeline.tiles[t].steps) {
            steps.emplace_back(t, &step);
        }
    }
    // Only the first `shown` entries are ordered by `partial_sort`; the rest stay unsorted and are
    // never printed.
    const std::size_t shown = std::min(steps.size(), longest_step_count);
    std::partial_sort(steps.begin(), steps.begin() + static_cast<std::ptrdiff_t>(shown), steps.end(),
                      [](const auto& a, const auto& b) {
                          if (a.second->cycles() != b.second->cycles()) {
                              return a.second->cycles() > b.second->cycles();
                          }
                          // Equal lengths fall back to tile position, then to the step's address,
                          // which within one tile's vector follows its report order.
                          return a.first != b.first ? a.first < b.first : a.second < b.second;
                      });
    const bool timed = timeline.clock_hz != 0;
    TextTable table;
    for (const char* header : {"rank", "tile", "index"}) {
        table.column(header, Align::Right);
    }
    table.column("kind", Align::Left);
    table.column("cycles", Align::Right);
    if (timed) {
        table.column("time_us", Align::Right);
    }
    table.column("operation", Align::Left);
    table.column("kernel", Align::Left);
    for (std::size_t rank = 0; rank < shown; ++rank) {
        // `tile` is the tile's position in the timeline; the table prints its physical tile
        // number.
        const auto& [tile, step] = steps[rank];
        const ProfileStep& planned = step->sample->step;
        std::vector<std::string> cells{
            std::to_string(rank + 1), std::to_string(timeline.tiles[tile].physical_tile),
            std::to_string(planned.local_index),
            std::string(detail::kind_name(detail::kind_index(planned.kind))), std::to_string(step->cycles())};
        if (timed) {
            cells.push_back(micros(step->cycles(), timeline.clock_hz));
        }
        // Names are escaped as plain text and cut to `name_width`, so one long name cannot widen
        // the table.
        cells.push_back(detail::fit(detail::plain_text(planned.operation), name_width));
        cells.push_back(detail::fit(detail::plain_text(planned.kernel), name_width));
        table.row(std::move(cells));
    }
    // The heading gives both counts, such as "longest steps (10 of 250)".
    out << "\nlongest steps (" << shown << " of " << steps.size() << ")\n";
    table.render(out);
}

} // namespace

// The timeline is built once and shared by every section; the kind totals span all tiles.
void write_report_table(std::ostream& out, const ProfileReport& report) {
    const detail::Timeline timeline = detail::build_timeline(report);
    KindTotals totals;
    for (const auto& tile : timeline.tiles) {
        std::ranges::for_each(tile.steps, [&](const auto& step) { totals.add(step); });
    }
    render_heading(out, timeline, totals);
    // The heading is written even for an empty report; the tables would have no rows, so the
    // output ends here.
    if (totals.all_steps == 0) {
        out << "\nno samples\n";
        return;
    }
    render_kinds(out, timeline, totals);
    // The tile table shows the unknown slot exactly when the whole report's kind table does.
    render_tiles(out, timeline, shown_kinds(totals));
    render_longest(out, timeline);
}

// Renders through a string stream, so the string is exactly what `write_report_table` would write.
std::string render_report_table(const ProfileReport& report) {
    std::ostringstream out;
    write_report_table(out, report);
    return std::move(out).str();
}

} // namespace tarn_package
