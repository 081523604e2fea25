// Two reports compared by the cycles of each operation and each tile.
#include <tarn_package/report_views.hpp>

#include <algorithm>
#include <map>

#include "text.hpp"
#include "timeline.hpp"
#include "view_tables.hpp"

namespace tarn_package {
namespace {

/// Cycles per name, in the order the names first appear in either report.
class Changes {
  public:
    // Adds to side a for the first report and to side b for the second. A (group, name) pair seen
    // in only one report keeps 0 on the other side.
    void add(std::string group, std::string name, std::uint64_t cycles, bool second) {
        // try_emplace stores the next vector position only for a new key. Each pair therefore gets
        // one entry, the vector keeps first-seen order, and a repeated key returns its stored
        // position.
        const auto [found, added] = index_.try_emplace({group, name}, changes_.size());
        if (added) {
            changes_.push_back(
                CycleChange{.group = std::move(group), .name = std::move(name), .a = 0, .b = 0});
        }
        (second ? changes_[found->second].b : changes_[found->second].a) += cycles;
    }

    void add_report(const ProfileReport& report, bool second) {
        const detail::Timeline timeline = detail::build_timeline(report);
        for (const detail::Group& group : detail::collect_groups(timeline, true)) {
            std::string name = detail::plain_text(group.name);
            // Later occurrences of one operation name get a suffix, so its second occurrence
            // becomes "name #2" and is matched with the second occurrence in the other report.
            if (group.occurrence > 1) {
                name += " #" + std::to_string(group.occurrence);
            }
            add("operation", std::move(name), group.cycles, second);
        }
        for (const detail::TileTimeline& tile : timeline.tiles) {
            std::uint64_t busy = 0;
            // A tile's busy cycles are the sum of its steps' cycles.
            std::ranges::for_each(tile.steps, [&](const auto& step) { busy += step.cycles(); });
            add("tile", "tile " + std::to_string(tile.physical_tile), busy, second);
        }
    }

    // Rvalue-qualified because it moves changes_ out.
    [[nodiscard]] std::vector<CycleChange> largest_first() && {
        // Names with equal cycles in both reports are dropped.
        std::erase_if(changes_, [](const CycleChange& change) { return change.a == change.b; });
        // Stable sort: among equal differences, such as a=10,b=4 and a=2,b=8, first-seen order
        // stays.
        std::ranges::stable_sort(changes_, std::ranges::greater{}, [](const CycleChange& change) {
            // Subtracts the smaller from the larger because unsigned subtraction would wrap.
            return change.a > change.b ? change.a - change.b : change.b - change.a;
        });
        return std::move(changes_);
    }

  private:
    std::vector<CycleChange> changes_;
    std::map<std::pair<std::string, std::string>, std::size_t> index_;
};

} // namespace

std::vector<CycleChange> compare_reports(const ProfileReport& a, const ProfileReport& b) {
    Changes changes;
    // Report a is added first, so its names lead the first-seen order.
    changes.add_report(a, false);
    changes.add_report(b, true);
    return std::move(changes).largest_first();
}

} // namespace tarn_package
