// Lists of physical tiles such as "0-63,128", and the names of the report's groupings.
#include <tarn_package/report_views.hpp>

#include <algorithm>
#include <charconv>

namespace tarn_package {
namespace {

// Reads the whole of `text` as one unsigned 32-bit number. Empty text, a sign, a value above
// 2^32-1 or any trailing character fails, with an error that quotes the whole list.
Result<std::uint32_t> tile_number(std::string_view list, std::string_view text) {
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
        return std::unexpected(PackageError::invalid("tile list \"" + std::string(list) + "\": \"" +
                                                     std::string(text) +
                                                     "\" is not a tile number or a range like 0-63"));
    }
    return value;
}

} // namespace

// Splits at commas into entries that are either "n" or "first-last"; an empty entry, as in "1,,2"
// or a trailing comma, fails. Ranges are then sorted and merged so that contains can search them
// in order.
Result<TileSelection> TileSelection::parse(std::string_view text) {
    TileSelection selection;
    std::string_view rest = text;
    while (true) {
        const std::size_t comma = rest.find(',');
        const std::string_view entry = rest.substr(0, comma);
        const std::size_t dash = entry.find('-');
        const auto first = tile_number(text, entry.substr(0, dash));
        // A single number becomes a range of one tile.
        const auto last = dash == std::string_view::npos ? first : tile_number(text, entry.substr(dash + 1));
        if (!first || !last) {
            // When both ends are bad, the error of the first end is reported.
            return std::unexpected(first ? last.error() : first.error());
        }
        if (*last < *first) {
            return std::unexpected(PackageError::invalid("tile list \"" + std::string(text) + "\": range \"" +
                                                         std::string(entry) + "\" ends before it starts"));
        }
        selection.ranges.emplace_back(*first, *last);
        if (comma == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(comma + 1);
    }
    std::ranges::sort(selection.ranges);
    std::vector<std::pair<std::uint32_t, std::uint32_t>> merged;
    for (const auto& range : selection.ranges) {
        // Widened to 64 bits so that a range ending at 2^32-1 does not wrap when 1 is added.
        // Adjacent ranges merge as well as overlapping ones: 0-3 and 4-7 become 0-7.
        if (!merged.empty() && range.first <= std::uint64_t{merged.back().second} + 1) {
            merged.back().second = std::max(merged.back().second, range.second);
        } else {
            merged.push_back(range);
        }
    }
    selection.ranges = std::move(merged);
    return selection;
}

bool TileSelection::contains(std::uint32_t tile) const noexcept {
    // upper_bound on `first` finds the first range that starts after `tile`. Only the range before
    // it can hold `tile`, since merged ranges neither overlap nor touch.
    const auto after =
        std::ranges::upper_bound(ranges, tile, {}, &std::pair<std::uint32_t, std::uint32_t>::first);
    return after != ranges.begin() && tile <= std::prev(after)->second;
}

// Writes the merged ranges back in list form, e.g. "0-63,128", which parse reads as the same
// selection.
std::string TileSelection::text() const {
    std::string text;
    for (const auto& [first, last] : ranges) {
        text += (text.empty() ? "" : ",") + std::to_string(first);
        if (last != first) {
            text += "-" + std::to_string(last);
        }
    }
    return text;
}

std::string_view to_string(ReportGrouping grouping) noexcept {
    switch (grouping) {
    case ReportGrouping::Kind:
        return "kind";
    case ReportGrouping::Operation:
        return "operation";
    case ReportGrouping::Kernel:
        return "kernel";
    case ReportGrouping::Tile:
        return "tile";
    }
    // Reached only for a value that is none of the enumerators.
    return "unknown";
}

} // namespace tarn_package
