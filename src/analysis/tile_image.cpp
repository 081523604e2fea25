#include <tarn_package/records.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "checked.hpp"
#include "model/event_emit.hpp"
#include "out_of_memory.hpp"

namespace tarn_package {
namespace {

using detail::checked_add;
using detail::hex;
using detail::invalid;

/// The run of tile memory that a tile's segments cover: `load_base` up to `end` (exclusive).
struct Extent {
    std::uint32_t load_base = std::numeric_limits<std::uint32_t>::max();
    std::uint32_t end = 0;
};

std::unexpected<PackageError> malformed(const TileImage& tile, const Segment& segment) {
    return invalid("malformed segment on tile " + std::to_string(tile.physical_tile) + ": address=0x" +
                   hex(segment.address) + " memory_size=" + std::to_string(segment.memory_size) +
                   " data_size=" + std::to_string(segment.data.size()));
}

// Every segment counts, those of memory size 0 included. A segment whose end does not fit in 32
// bits is refused: the image would wrap around the address space.
Result<Extent> image_extent(const TileImage& tile) {
    Extent extent;
    for (const auto& segment : tile.segments) {
        const auto end = checked_add(segment.address, segment.memory_size);
        if (!end) {
            return malformed(tile, segment);
        }
        extent.load_base = std::min(extent.load_base, segment.address);
        extent.end = std::max(extent.end, *end);
    }
    return extent;
}

// A segment's data may outgrow its memory size (a package that has not been validated) and still
// land inside the image, which is then laid out as usual; only data that would be written past
// the image's end is refused.
Result<void> check_data_in_image(const TileImage& tile, const Extent& extent) {
    const std::size_t image_size = extent.end - extent.load_base;
    for (const auto& segment : tile.segments) {
        const std::size_t destination = segment.address - extent.load_base;
        const auto data_end = checked_add(destination, segment.data.size());
        if (!data_end || *data_end > image_size) {
            return malformed(tile, segment);
        }
    }
    return {};
}

// One allocation at the final size, reserved but not yet filled. The size stays below 4 GiB,
// but a package that has not been validated may still ask for more than the host can give.
Result<std::vector<std::uint8_t>> reserve_image(const TileImage& tile, std::uint32_t image_size) {
    const auto refuse = [&] {
        return std::unexpected(detail::out_of_memory(std::to_string(image_size) +
                                                     " bytes for the image of tile " +
                                                     std::to_string(tile.physical_tile)));
    };
    if (std::uint64_t{image_size} > std::vector<std::uint8_t>().max_size()) {
        return refuse();
    }
    try {
        std::vector<std::uint8_t> image;
        image.reserve(static_cast<std::size_t>(image_size));
        return image;
    } catch (const std::bad_alloc&) {
        return refuse();
    }
}

// Whether the segments' data, in list order, lies at ascending addresses without overlap, as a
// toolchain lays out a tile. Only then can the image be filled front to back; any other order
// takes the general path.
bool ascending_data(const TileImage& tile) {
    std::uint64_t data_end = 0;
    for (const auto& segment : tile.segments) {
        if (segment.data.empty()) {
            continue; // places no bytes, wherever it lies
        }
        if (segment.address < data_end) {
            return false;
        }
        data_end = std::uint64_t{segment.address} + segment.data.size();
    }
    return true;
}

// Fills the reserved image front to back, each byte written once: zeros for every gap, the data
// of each segment as one block.
void append_in_order(std::vector<std::uint8_t>& image, std::size_t image_size, std::uint32_t load_base,
                     const TileImage& tile) {
    for (const auto& segment : tile.segments) {
        if (!segment.data.empty()) {
            image.resize(segment.address - load_base); // zeros up to the segment, if any
            image.insert(image.end(), segment.data.begin(), segment.data.end());
        }
    }
    image.resize(image_size);
}

// Any other layout: zero the whole image, then copy the segments in list order, so that where
// data overlaps (never in a valid package) the later segment's bytes remain.
void overwrite_in_list_order(std::vector<std::uint8_t>& image, std::size_t image_size,
                             std::uint32_t load_base, const TileImage& tile) {
    image.resize(image_size);
    for (const auto& segment : tile.segments) {
        std::ranges::copy(segment.data, image.data() + (segment.address - load_base));
    }
}

void emit_reconstruction(std::uint32_t physical_tile, std::uint32_t load_base, std::size_t image_bytes) {
    // The address text is built only for a listener.
    if (!detail::events_enabled()) {
        return;
    }
    const std::string base = "0x" + hex(load_base);
    detail::emit(EventLevel::Trace, "reconstructing tile image",
                 {{"physical_tile", std::uint64_t{physical_tile}},
                  {"load_base", std::string_view(base)},
                  {"image_bytes", std::uint64_t{image_bytes}}});
}

} // namespace

Result<std::vector<std::uint8_t>> Application::tile_image(std::uint32_t physical_tile) const {
    const auto tile = std::ranges::find(tiles, physical_tile, &TileImage::physical_tile);
    if (tile == tiles.end()) {
        return invalid("unknown tile " + std::to_string(physical_tile));
    }
    if (tile->segments.empty()) {
        return invalid("tile has no loadable segments");
    }
    auto extent = image_extent(*tile);
    if (!extent) {
        return std::unexpected(std::move(extent.error()));
    }
    if (auto fits = check_data_in_image(*tile, *extent); !fits) {
        return std::unexpected(std::move(fits.error()));
    }
    // Every segment ends at or below `end` and starts at or above `load_base`: no wrap below.
    const std::uint32_t image_size = extent->end - extent->load_base;
    auto image = reserve_image(*tile, image_size);
    if (!image) {
        return image;
    }
    emit_reconstruction(physical_tile, extent->load_base, image_size);
    // In bounds: every segment's data ends inside the image, as checked above, and the image
    // never grows past the capacity reserved for it.
    if (ascending_data(*tile)) {
        append_in_order(*image, image_size, extent->load_base, *tile);
    } else {
        overwrite_in_list_order(*image, image_size, extent->load_base, *tile);
    }
    return image;
}

} // namespace tarn_package
