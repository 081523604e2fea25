/*
 * Checks a package against its structural rules and reports the first rule it breaks as an invalid
 * result. `Application::validate` and `detail::validate_package` both run the one template
 * `validate_rules` inside `memory_barrier`; the first passes the records' own tiles, the second
 * the view's tiles. `check_tiles` fills the set of tile numbers, and the rules after it check
 * profile plans, debug regions and binding slices against that set. The host exchange rules build
 * a map from page index to page size, which the startup and call checks then use.
 */
#include <tarn_package/package_header.hpp>
#include <tarn_package/records.hpp>
#include <tarn_package/validation.hpp>

#include <algorithm>
#include <limits>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "analysis/package_rules.hpp"
#include "checked.hpp"
#include "model/seeded_hash.hpp"
#include "out_of_memory.hpp"

namespace tarn_package {
namespace {

using detail::checked_add;
using detail::hex;
using detail::invalid;

// The part of every tile's memory that segments and binding slices may occupy.
constexpr std::uint32_t window_start = tile_memory_base;
// Half-open window: a segment or slice may end exactly at `window_end` but not past it.
constexpr std::uint32_t window_end = tile_memory_base + tile_memory_size;

// Keyed by numbers and names from the package, so hashed with the process's secret key.
using NumberSet = std::unordered_set<std::uint32_t, detail::SeededHash>;
using TileIds = NumberSet;
using PageSizes = std::unordered_map<std::uint32_t, std::uint64_t, detail::SeededHash>;
using NameSet = std::unordered_set<std::string_view, detail::SeededHash>;

// The rules that look at tiles are templates over the tile kind: the records' `TileImage`, whose
// segments own their bytes, and the view's `TileView`, whose segments point into the message.
// Both offer the same fields, and a segment's `data` has a `size()` either way.

Result<void> check_config_writes(const std::vector<DeviceConfigWrite>& writes) {
    // Each write needs its own offset: two aligned writes to the same offset are refused like a
    // misaligned one.
    NumberSet config_offsets;
    config_offsets.reserve(writes.size());
    for (const auto& write : writes) {
        // `& 3` requires a multiple of 4: offset 8 passes, offset 6 fails.
        if ((write.offset & 3u) != 0 || !config_offsets.insert(write.offset).second) {
            return invalid("unaligned or duplicate device configuration write");
        }
    }
    return {};
}

// Half-open range of tile memory, `start` included and `end` excluded.
struct Range {
    std::uint32_t start = 0;
    std::uint32_t end = 0;
};

template <class Tile>
Result<void> check_overlaps(const Tile& tile, std::vector<Range>& ranges) {
    // `ranges` is one buffer that `check_tiles` reuses for every tile, so it must be emptied
    // before each tile.
    ranges.clear();
    for (const auto& segment : tile.segments) {
        // Segments of memory size 0 occupy nothing, so they may lie anywhere, even inside another
        // segment.
        if (segment.memory_size != 0) {
            // Every end fits: the segment rules ran before this.
            ranges.push_back({segment.address, segment.address + segment.memory_size});
        }
    }
    std::ranges::sort(ranges, [](const Range& a, const Range& b) {
        return std::pair(a.start, a.end) < std::pair(b.start, b.end);
    });
    // In start order, any overlap shows between neighbours.
    for (std::size_t i = 1; i < ranges.size(); ++i) {
        const Range& p = ranges[i - 1];
        const Range& q = ranges[i];
        // Touching ranges do not overlap: 0x100..0x200 and 0x200..0x280 pass, while 0x100..0x201
        // and 0x200..0x280 fail.
        if (p.end > q.start) {
            return invalid("overlapping segments on tile " + std::to_string(tile.physical_tile) + ": 0x" +
                           hex(p.start) + "..0x" + hex(p.end) + " and 0x" + hex(q.start) + "..0x" +
                           hex(q.end));
        }
    }
    return {};
}

template <class Tile>
Result<void> check_segments(const Tile& tile) {
    for (const auto& segment : tile.segments) {
        // The sum is checked in 32 bits, so a segment that wraps past the top of the address space
        // is refused here, before `check_overlaps` adds the same values unchecked.
        const auto end = checked_add(segment.address, segment.memory_size);
        if (!end) {
            return invalid("segment address overflow");
        }
        // The segment's data must fit in its memory size; any remaining memory is left for zeros.
        if (segment.address < window_start || *end > window_end ||
            segment.data.size() > segment.memory_size) {
            return invalid("invalid segment on tile " + std::to_string(tile.physical_tile) + ": address=0x" +
                           hex(segment.address) + " end=0x" + hex(*end) +
                           " memory_size=" + std::to_string(segment.memory_size) +
                           " data_size=" + std::to_string(segment.data.size()));
        }
    }
    return {};
}

// Fills `seen` with the tiles' numbers: once every tile passed, it is the set of all of them.
template <class Tiles>
Result<void> check_tiles(const Tiles& tiles, TileIds& seen) {
    // `check_tiles` does not clear `seen`; the rules expect it to start empty, as `validate_rules`
    // passes it.
    seen.reserve(tiles.size());
    std::vector<Range> ranges;
    for (const auto& tile : tiles) {
        // The duplicate check comes first, so a repeated tile is reported even when its segments
        // are valid.
        if (!seen.insert(tile.physical_tile).second) {
            return invalid("duplicate physical tile " + std::to_string(tile.physical_tile));
        }
        if (auto checked = check_segments(tile); !checked) {
            return checked;
        }
        if (auto checked = check_overlaps(tile, ranges); !checked) {
            return checked;
        }
    }
    return {};
}

Result<void> check_profile_plans(const std::vector<TileProfilePlan>& plans, const TileIds& tile_ids) {
    NumberSet profile_tile_ids;
    profile_tile_ids.reserve(plans.size());
    for (const auto& plan : plans) {
        // Each plan must name a known tile, and each tile may have at most one plan.
        if (!tile_ids.contains(plan.physical_tile) || !profile_tile_ids.insert(plan.physical_tile).second) {
            return invalid("invalid tile profile plan");
        }
        for (std::size_t i = 0; i < plan.steps.size(); ++i) {
            // The steps must be numbered 0, 1, 2 and so on in list order; any gap, repeat or
            // reordering fails.
            if (plan.steps[i].local_index != i) {
                return invalid("invalid tile profile plan");
            }
        }
    }
    return {};
}

// `any_tile` stands for every tile; any other tile number must be in the package. The address plus
// the size must fit without overflow, and the region must be named and non-empty.
bool region_is_valid(const DebugRegion& region, const TileIds& tile_ids) {
    return !region.name.empty() && region.size != 0 && checked_add(region.address, region.size) &&
           (region.physical_tile == any_tile || tile_ids.contains(region.physical_tile));
}

// Both the symbol rule and the region rule report the same message, so the message does not say
// which one failed.
Result<void> check_debug_map(const Application& app, const TileIds& tile_ids) {
    const bool symbols_named = std::ranges::none_of(
        app.debug_symbols, [](const DebugSymbol& symbol) { return symbol.name.empty(); });
    const bool regions_valid = std::ranges::all_of(
        app.debug_regions, [&](const DebugRegion& region) { return region_is_valid(region, tile_ids); });
    if (!symbols_named || !regions_valid) {
        return invalid("invalid package debug map");
    }
    return {};
}

Result<void> check_binding_slices(const Binding& binding, const TileIds& tile_ids) {
    for (const auto& slice : binding.slices) {
        // `size` is checked against the 32-bit maximum before it is narrowed, so the cast below
        // loses nothing.
        if (slice.size > std::numeric_limits<std::uint32_t>::max()) {
            return invalid("binding " + binding.name + " slice is too large");
        }
        const auto end = checked_add(slice.tile_address, static_cast<std::uint32_t>(slice.size));
        if (!end) {
            return invalid("binding address overflow");
        }
        // The slice's tile must exist, and its bytes must lie in the same window as segments.
        if (!tile_ids.contains(slice.tile) || slice.tile_address < window_start || *end > window_end) {
            return invalid("binding " + binding.name + " references invalid tile memory");
        }
    }
    return {};
}

Result<void> check_bindings(const Application& app, const TileIds& tile_ids) {
    NameSet binding_names;
    binding_names.reserve(app.inputs.size() + app.outputs.size() + app.weights.size());
    // The three lists share one name set, so an input and an output with the same name are
    // refused.
    for (const auto* list : {&app.inputs, &app.outputs, &app.weights}) {
        for (const auto& binding : *list) {
            if (binding.name.empty() || !binding_names.insert(binding.name).second) {
                // The set holds views of names owned by `app`, which outlives the set. An empty
                // name yields a message that ends in a space.
                return invalid("empty or duplicate binding " + binding.name);
            }
            if (auto checked = check_binding_slices(binding, tile_ids); !checked) {
                return checked;
            }
        }
    }
    return {};
}

Result<PageSizes> check_page_table(const HostExchange& host) {
    PageSizes pages;
    pages.reserve(host.pages.size());
    for (const auto& page : host.pages) {
        // `emplace` keeps the first entry for a repeated index. The map then holds fewer entries
        // than `pages`, and the check below refuses it.
        pages.emplace(page.index, page.size);
    }
    const bool attach_known =
        std::ranges::all_of(host.attach_order, [&](std::uint32_t index) { return pages.contains(index); });
    // Every index in `attach_order` must name a page in the table.
    if (pages.size() < host.pages.size() || !attach_known) {
        return invalid("invalid host page table");
    }
    return pages;
}

// True when `size` bytes from `offset` lie inside a page of `page_size` bytes.
bool fits_in_page(std::uint64_t offset, std::uint64_t size, std::uint64_t page_size) {
    // A range that ends exactly at the page size fits: offset 4092 with size 4 in a 4096-byte page
    // gives end 4096.
    const auto end = checked_add(offset, size);
    return end && *end <= page_size;
}

Result<void> check_startup_protocol(const HostExchange& host, const PageSizes& pages) {
    // Without host calls the command word is not checked at all.
    if (host.calls.empty()) {
        return {};
    }
    const auto page = pages.find(host.command_page);
    // The command word is 4 bytes at `command_offset` in `command_page`.
    if (page == pages.end() || !fits_in_page(host.command_offset, 4, page->second)) {
        return invalid("invalid host startup protocol");
    }
    return {};
}

Result<void> check_host_slices(const HostCall& call, const std::vector<HostSlice>& slices,
                               const PageSizes& pages) {
    for (const auto& slice : slices) {
        const auto page = pages.find(slice.page);
        if (page == pages.end()) {
            return invalid("host call " + call.name + " references missing page");
        }
        if (!fits_in_page(slice.page_offset, slice.size, page->second)) {
            return invalid("host call " + call.name + " exceeds page bounds");
        }
    }
    return {};
}

Result<void> check_host_call(const HostCall& call, const PageSizes& pages) {
    // Order: invocations first, then input and output batch boundaries, then the page bounds of
    // each input and output slice.
    if (call.invocations == 0) {
        return invalid("host call " + call.name + " has no invocations");
    }
    if (auto checked = validate_host_batch_ends(call, "input", call.input_batch_ends, call.inputs.size());
        !checked) {
        return checked;
    }
    if (auto checked = validate_host_batch_ends(call, "output", call.output_batch_ends, call.outputs.size());
        !checked) {
        return checked;
    }
    if (auto checked = check_host_slices(call, call.inputs, pages); !checked) {
        return checked;
    }
    return check_host_slices(call, call.outputs, pages);
}

Result<void> check_host_exchange(const HostExchange& host) {
    auto pages = check_page_table(host);
    if (!pages) {
        return std::unexpected(std::move(pages.error()));
    }
    if (auto checked = check_startup_protocol(host, *pages); !checked) {
        return checked;
    }
    for (const auto& call : host.calls) {
        if (auto checked = check_host_call(call, *pages); !checked) {
            return checked;
        }
    }
    return {};
}

} // namespace

// Ends must rise strictly, each must be at most `slice_count`, and the last must equal it. With 5
// slices, {2, 5} passes, {2, 2} fails as a boundary, and {3} fails as covering 3 of 5. Empty
// `ends` pass only when `slice_count` is 0.
Result<void> validate_host_batch_ends(const HostCall& call, std::string_view direction,
                                      std::span<const std::uint32_t> ends, std::size_t slice_count) {
    std::size_t previous = 0;
    for (const std::uint32_t end : ends) {
        // This branch is compiled only where `size_t` is narrower than 32 bits; elsewhere every
        // `uint32_t` end fits.
        if constexpr (std::numeric_limits<std::size_t>::max() < std::numeric_limits<std::uint32_t>::max()) {
            if (end > std::numeric_limits<std::size_t>::max()) {
                return invalid("host batch index exceeds usize");
            }
        }
        const auto boundary = static_cast<std::size_t>(end);
        if (boundary <= previous || boundary > slice_count) {
            return invalid("host call " + call.name + " has invalid " + std::string(direction) +
                           " batch boundary " + std::to_string(end));
        }
        previous = boundary;
    }
    if (previous != slice_count) {
        return invalid("host call " + call.name + " " + std::string(direction) + " batches cover " +
                       std::to_string(previous) + " of " + std::to_string(slice_count) + " slices");
    }
    return {};
}

namespace {

// The rules run in this order and the first broken one is reported; callers rely on the order.
// `tiles` are the package's tiles; `app.tiles` is not looked at.
template <class Tiles>
Result<void> validate_rules(const Application& app, const Tiles& tiles) {
    // An empty tile list is refused before any other rule runs.
    if (tiles.empty()) {
        return invalid("application has no tiles");
    }
    if (auto checked = check_config_writes(app.device_config_writes); !checked) {
        return checked;
    }
    // Filled by `check_tiles` and read by every rule after it, which is why those rules must come
    // later.
    TileIds tile_ids;
    if (auto checked = check_tiles(tiles, tile_ids); !checked) {
        return checked;
    }
    if (auto checked = check_profile_plans(app.profile_tiles, tile_ids); !checked) {
        return checked;
    }
    if (auto checked = check_debug_map(app, tile_ids); !checked) {
        return checked;
    }
    if (auto checked = check_bindings(app, tile_ids); !checked) {
        return checked;
    }
    return check_host_exchange(app.host_exchange);
}

} // namespace

// The rules' hash sets and sorted copies allocate; running out is an error, not a throw.
Result<void> Application::validate() const {
    return detail::memory_barrier([&] { return validate_rules(*this, tiles); });
}

// The same rules as `Application::validate`, applied to tiles taken from a view instead of the
// records.
Result<void> detail::validate_package(const Application& rest, std::span<const TileView> tiles) {
    return detail::memory_barrier([&] { return validate_rules(rest, tiles); });
}

} // namespace tarn_package
