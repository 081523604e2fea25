// Two reports compared: the whole run, then the cycles of each operation and each tile.
#include <tarn_package/report_views.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <ostream>
#include <ranges>
#include <span>
#include <tuple>

#include <nlohmann/json.hpp>

#include "printable_text.hpp"
#include "text_format.hpp"
#include "text_table.hpp"
#include "timeline.hpp"
#include "view_tables.hpp"

namespace tarn_package {
namespace {

using detail::TextTable;

/// Changes keyed by what they are a change of, in the order they first appear in either report.
class Changes {
  public:
    CycleChange& at(const CycleChange& key) {
        const auto [found, added] =
            index_.try_emplace(std::tuple(key.name, key.occurrence, key.tile), changes_.size());
        if (added) {
            changes_.push_back(key);
        }
        return changes_[found->second];
    }

    [[nodiscard]] std::vector<CycleChange> largest_first() && {
        std::erase_if(changes_, [](const CycleChange& change) { return change.a == change.b; });
        std::ranges::stable_sort(changes_, std::ranges::greater{}, [](const CycleChange& change) {
            return change.a > change.b ? change.a - change.b : change.b - change.a;
        });
        return std::move(changes_);
    }

  private:
    std::vector<CycleChange> changes_;
    std::map<std::tuple<std::string, std::size_t, std::uint32_t>, std::size_t> index_;
};

struct Sides {
    Changes operations;
    Changes tiles;
};

void add_report(Sides& sides, CycleChange& span, CycleChange& busy, const detail::Timeline& timeline,
                bool second) {
    const auto add = [second](CycleChange& change, std::uint64_t cycles) {
        (second ? change.b : change.a) += cycles;
    };
    add(span, timeline.finish - timeline.origin);
    add(busy, detail::tile_time(timeline));
    for (const detail::Group& group : detail::collect_groups(timeline, true)) {
        add(sides.operations.at(CycleChange{.group = "operation",
                                            .name = std::string(group.name),
                                            .occurrence = group.occurrence,
                                            .tile = 0,
                                            .a = 0,
                                            .b = 0}),
            group.cycles);
    }
    for (const detail::TileTimeline& tile : timeline.tiles) {
        std::uint64_t cycles = 0;
        std::ranges::for_each(tile.steps, [&](const auto& step) { cycles += step.cycles(); });
        add(sides.tiles.at(CycleChange{
                .group = "tile", .name = {}, .occurrence = 0, .tile = tile.physical_tile, .a = 0, .b = 0}),
            cycles);
    }
}

bool selected_tiles_equal(const ProfileReport& a, const ProfileReport& b, const TileSelection* selection) {
    if (selection == nullptr) {
        return a == b;
    }
    const auto kept = [&](const TileProfile& tile) { return selection->contains(tile.physical_tile); };
    auto first = a.tiles | std::views::filter(kept);
    auto second = b.tiles | std::views::filter(kept);
    return a.clock_hz == b.clock_hz && std::ranges::equal(first, second);
}

std::string signed_text(std::int64_t value) {
    return (value > 0 ? "+" : "") + std::to_string(value);
}

/// "+12.5%", "-3.0%", or "new" for a change from nothing.
std::string percent_text(const CycleChange& change) {
    const double percent = change.percent();
    if (std::isinf(percent)) {
        return "new";
    }
    return (change.b < change.a ? "-" : "+") + detail::fixed(percent, 1) + "%";
}

std::string overall_text(std::string_view label, const CycleChange& change) {
    return std::string(label) + " " + std::to_string(change.a) + " -> " + std::to_string(change.b) +
           " cycles (" +
           (change.a == change.b ? "same" : signed_text(change.change()) + ", " + percent_text(change)) + ")";
}

std::size_t shown(const std::vector<CycleChange>& changes, const ReportDiffOptions& options) {
    return std::min(changes.size(), options.top.value_or(changes.size()));
}

void write_changes(std::ostream& out, const std::vector<CycleChange>& changes,
                   const ReportDiffOptions& options, bool operations) {
    const std::size_t rows = shown(changes, options);
    out << "\n"
        << (operations ? "operations" : "tiles") << " changed (" << rows << " of " << changes.size()
        << ", largest change first)\n";
    TextTable table;
    if (operations) {
        table.column("operation");
        table.column("occurrence", TextTable::Align::Right);
    } else {
        table.column("tile", TextTable::Align::Right);
    }
    for (const char* header : {"a_cycles", "b_cycles", "change", "change_%"}) {
        table.column(header, TextTable::Align::Right);
    }
    for (const CycleChange& change : std::span(changes).first(rows)) {
        std::vector<std::string> cells;
        if (operations) {
            cells = {detail::printable(change.name), std::to_string(change.occurrence)};
        } else {
            cells = {std::to_string(change.tile)};
        }
        for (std::string cell : {std::to_string(change.a), std::to_string(change.b),
                                 signed_text(change.change()), percent_text(change)}) {
            cells.push_back(std::move(cell));
        }
        table.row(std::move(cells));
    }
    table.render(out);
}

nlohmann::ordered_json change_json(const CycleChange& change) {
    nlohmann::ordered_json json;
    if (change.group == "operation") {
        json["name"] = change.name;
        json["occurrence"] = change.occurrence;
    } else if (change.group == "tile") {
        json["tile"] = change.tile;
    }
    json["a"] = change.a;
    json["b"] = change.b;
    json["change"] = change.change();
    const double percent = change.percent();
    json["percent"] = std::isinf(percent) ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(percent);
    return json;
}

nlohmann::ordered_json changes_json(const std::vector<CycleChange>& changes,
                                    const ReportDiffOptions& options) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const CycleChange& change : std::span(changes).first(shown(changes, options))) {
        list.push_back(change_json(change));
    }
    return list;
}

} // namespace

std::int64_t CycleChange::change() const noexcept {
    constexpr auto most = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (b >= a) {
        return static_cast<std::int64_t>(std::min(b - a, most));
    }
    return a - b > most ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(a - b);
}

double CycleChange::percent() const noexcept {
    if (a == b) {
        return 0;
    }
    if (a == 0) {
        return std::numeric_limits<double>::infinity();
    }
    const std::uint64_t difference = b > a ? b - a : a - b;
    return 100.0 * static_cast<double>(difference) / static_cast<double>(a);
}

ReportDiff diff_reports(const ProfileReport& a, const ProfileReport& b, const ReportDiffOptions& options) {
    const TileSelection* selection = options.tiles ? &*options.tiles : nullptr;
    ReportDiff diff;
    diff.a_clock_hz = a.clock_hz;
    diff.b_clock_hz = b.clock_hz;
    diff.span.group = "span";
    diff.busy.group = "busy";
    Sides sides;
    add_report(sides, diff.span, diff.busy, detail::build_timeline(a, selection), false);
    add_report(sides, diff.span, diff.busy, detail::build_timeline(b, selection), true);
    diff.operations = std::move(sides.operations).largest_first();
    diff.tiles = std::move(sides.tiles).largest_first();
    diff.identical = selected_tiles_equal(a, b, selection);
    if (!options.threshold) {
        diff.different = !diff.identical;
    } else {
        const auto above = [&](const CycleChange& change) { return change.percent() > *options.threshold; };
        diff.different = above(diff.span) || above(diff.busy) ||
                         std::ranges::any_of(diff.operations, above) ||
                         std::ranges::any_of(diff.tiles, above);
    }
    return diff;
}

void write_report_diff_text(std::ostream& out, const ReportDiff& diff, const ReportDiffOptions& options) {
    if (diff.identical) {
        return;
    }
    if (diff.a_clock_hz != diff.b_clock_hz) {
        out << "clock_hz: " << diff.a_clock_hz << " in A, " << diff.b_clock_hz << " in B\n";
    }
    out << "overall: " << overall_text("span", diff.span) << ", " << overall_text("busy", diff.busy) << "\n";
    if (diff.operations.empty() && diff.tiles.empty()) {
        if (diff.a_clock_hz == diff.b_clock_hz) {
            out << "the reports differ in their steps' fields, not in cycles\n";
        }
        return;
    }
    write_changes(out, diff.operations, options, true);
    write_changes(out, diff.tiles, options, false);
}

void write_report_diff_json(std::ostream& out, const ReportDiff& diff, const ReportDiffOptions& options) {
    nlohmann::ordered_json json;
    json["kind"] = "report";
    json["equal"] = diff.identical;
    json["different"] = diff.different;
    json["threshold_percent"] =
        options.threshold ? nlohmann::ordered_json(*options.threshold) : nlohmann::ordered_json(nullptr);
    json["clock_hz"] = {{"a", diff.a_clock_hz}, {"b", diff.b_clock_hz}};
    json["span"] = change_json(diff.span);
    json["busy"] = change_json(diff.busy);
    json["operations_changed"] = diff.operations.size();
    json["operations"] = changes_json(diff.operations, options);
    json["tiles_changed"] = diff.tiles.size();
    json["tiles"] = changes_json(diff.tiles, options);
    out << json.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << "\n";
}

} // namespace tarn_package
