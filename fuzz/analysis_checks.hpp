// Checks of the two analyses against plain reference computations: the image of a tile and the
// cycle profile of a run. They hold for any package, valid or not.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <tarn_package/profile_decoding.hpp>
#include <tarn_package/tarn_package.hpp>

#include "fuzz_checks.hpp"
#include "little_endian.hpp"

namespace tarn_package::fuzzing {

/// Larger images are not built: a package that was not validated may ask for up to 4 GiB, and
/// the wrapping and overrunning layouts lie at the 32-bit limit, not at large sizes. A valid
/// image fits in the tile memory window, 0x9c000 bytes.
inline constexpr std::uint64_t max_checked_image_bytes = std::uint64_t{1} << 20;

/// The first tile of `app` with this number, as the image is built from it.
inline const TileImage* find_tile(const Application& app, std::uint32_t physical_tile) {
    const auto tile = std::ranges::find(app.tiles, physical_tile, &TileImage::physical_tile);
    return tile == app.tiles.end() ? nullptr : &*tile;
}

/// The image laid out byte by byte in 64-bit arithmetic, later segments over earlier ones, or
/// nothing where that would wrap around 32 bits or write past the image's end.
inline std::optional<std::vector<std::uint8_t>> reference_image(const TileImage& tile) {
    std::uint64_t load_base = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t end = 0;
    for (const auto& segment : tile.segments) {
        load_base = std::min<std::uint64_t>(load_base, segment.address);
        end = std::max<std::uint64_t>(end, std::uint64_t{segment.address} + segment.memory_size);
    }
    if (end > std::numeric_limits<std::uint32_t>::max()) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> image(end - load_base);
    for (const auto& segment : tile.segments) {
        const std::uint64_t at = segment.address - load_base;
        if (at + segment.data.size() > image.size()) {
            return std::nullopt;
        }
        std::ranges::copy(segment.data, image.begin() + static_cast<std::ptrdiff_t>(at));
    }
    return image;
}

/// The image of `physical_tile`, with a check of the one event that building it emits: the tile,
/// its lowest segment address and the image's size, and no event when it is refused.
inline Result<std::vector<std::uint8_t>> observed_tile_image(const Application& app,
                                                             std::uint32_t physical_tile) {
    std::vector<std::string> events;
    auto previous = set_event_subscriber([&](const Event& event) {
        std::string text(event.message);
        for (const EventField& field : event.fields) {
            text += " " + std::string(field.name) + "=";
            if (const auto* number = std::get_if<std::uint64_t>(&field.value)) {
                text += std::to_string(*number);
            } else {
                text += std::get<std::string_view>(field.value);
            }
        }
        events.push_back(std::move(text));
    });
    auto image = app.tile_image(physical_tile);
    set_event_subscriber(std::move(previous));
    if (!image) {
        require(events.empty(), "a refused image emits no event");
        return image;
    }
    const TileImage& tile = *find_tile(app, physical_tile);
    const auto lowest = std::ranges::min(tile.segments, {}, &Segment::address).address;
    char base[16];
    std::snprintf(base, sizeof base, "0x%x", lowest);
    require(events.size() == 1 &&
                events.front() == "reconstructing tile image physical_tile=" + std::to_string(physical_tile) +
                                      " load_base=" + base + " image_bytes=" + std::to_string(image->size()),
            "an image emits one event with its tile, load base and size");
    return image;
}

/// The image of every tile of `app`, checked against the reference. A valid package must give
/// every image whose tile has segments; another package may refuse a tile, but what it gives
/// must be right, and a tile whose layout would wrap or overrun must be refused.
inline void check_tile_images(const Application& app, bool valid) {
    for (const auto& listed : app.tiles) {
        const TileImage& tile = *find_tile(app, listed.physical_tile);
        if (tile.segments.empty()) {
            const auto image = observed_tile_image(app, tile.physical_tile);
            require(!image && image.error().what() == "Invalid: tile has no loadable segments",
                    "a tile without segments has no image");
            continue;
        }
        std::uint64_t low = std::numeric_limits<std::uint64_t>::max();
        std::uint64_t high = 0;
        for (const auto& segment : tile.segments) {
            low = std::min<std::uint64_t>(low, segment.address);
            high = std::max<std::uint64_t>(high, std::uint64_t{segment.address} + segment.memory_size);
        }
        if (high - low > max_checked_image_bytes) {
            require(!valid, "a valid tile's image is at most the tile memory");
            continue;
        }
        const auto image = observed_tile_image(app, tile.physical_tile);
        const auto expected = reference_image(tile);
        if (valid) {
            require(image.has_value(), "every tile of a valid package has an image");
        }
        if (image) {
            require(expected.has_value(), "an image that would wrap or overrun is refused");
            require(*image == *expected, "the image holds every segment's data in place and zeros elsewhere");
        } else {
            require_error_kind(image, PackageError::Kind::Invalid, "a refused image is Invalid");
        }
    }
    // One past the largest tile number names no tile, unless that number wraps.
    std::uint32_t largest = 0;
    for (const auto& tile : app.tiles) {
        largest = std::max(largest, tile.physical_tile);
    }
    if (largest != std::numeric_limits<std::uint32_t>::max()) {
        const auto image = observed_tile_image(app, largest + 1);
        require(!image && image.error().what() == "Invalid: unknown tile " + std::to_string(largest + 1),
                "an unknown tile has no image");
    }
}

/// Where the cycle profile binding's bytes start in the run output, if every output before it
/// has an extent that adds up without overflow.
inline std::optional<std::uint64_t> profile_binding_base(const Application& app) {
    std::uint64_t base = 0;
    for (const auto& binding : app.outputs) {
        if (binding.name == cycle_profile_binding_name) {
            return base;
        }
        const std::uint64_t extent = binding_size(binding);
        if (extent > std::numeric_limits<std::uint64_t>::max() - base) {
            return std::nullopt;
        }
        base += extent;
    }
    return std::nullopt;
}

/// The last slice of the cycle profile binding on `tile`.
inline const RegionSlice* profile_slice(const Application& app, std::uint32_t tile) {
    const auto binding = std::ranges::find(app.outputs, cycle_profile_binding_name, &Binding::name);
    const RegionSlice* found = nullptr;
    for (const auto& slice : binding->slices) {
        if (slice.tile == tile) {
            found = &slice;
        }
    }
    return found;
}

/// Decodes a run and checks the report against the plans: one tile per plan in plan order, one
/// sample per planned step carrying that step, and readings taken from the plan's slice of the
/// run output. Every refusal is `Invalid`.
inline void check_profile_report(const Application& app, std::span<const std::uint8_t> output,
                                 std::uint64_t clock_hz) {
    const auto report = app.profile_report(output, clock_hz);
    if (!report) {
        require_error_kind(report, PackageError::Kind::Invalid, "a refused profile is Invalid");
        return;
    }
    require(report->clock_hz == clock_hz, "the clock frequency is copied");
    require(report->tiles.size() == app.profile_tiles.size(), "one profiled tile per plan");
    const auto base = profile_binding_base(app);
    require(base.has_value(), "a decoded run has a cycle profile binding");
    for (std::size_t k = 0; k < report->tiles.size(); ++k) {
        const auto& plan = app.profile_tiles[k];
        const auto& tile = report->tiles[k];
        require(tile.physical_tile == plan.physical_tile, "profiled tiles follow the plans");
        require(tile.samples.size() == plan.steps.size(), "one sample per planned step");
        const RegionSlice* slice = profile_slice(app, plan.physical_tile);
        require(slice != nullptr && slice->size == 4 * (std::uint64_t{plan.steps.size()} + 1),
                "a decoded tile has a slice of one word per step and one more");
        const std::uint64_t start = *base + slice->file_offset;
        require(start >= *base && slice->size <= output.size() && start <= output.size() - slice->size,
                "the slice lies in the run output");
        const auto word = [&](std::size_t i) { return detail::load_le32(output.data() + start + 4 * i); };
        for (std::size_t i = 0; i < tile.samples.size(); ++i) {
            const auto& sample = tile.samples[i];
            require(sample.step == plan.steps[i], "a sample carries its planned step");
            require(sample.start_cycle == word(i) && sample.end_cycle == word(i + 1),
                    "a sample's readings are the words at its step and the next");
        }
    }
}

} // namespace tarn_package::fuzzing
