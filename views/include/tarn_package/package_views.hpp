#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include <tarn_package/json.hpp>
#include <tarn_package/records.hpp>

namespace tarn_package {

/// A summary of a package that was read (so its header held exactly the values this library
/// writes): header, tiles, bindings, host exchange, entry points, configuration writes,
/// profile plans and debug map. Addresses and offsets are in hexadecimal, sizes and counts in
/// decimal.
[[nodiscard]] std::string inspect_text(const Application& app);

/// The bytes of one tile's memory window that its segments take, by their memory sizes.
struct TileMemory {
    std::uint32_t tile = 0;
    std::uint64_t used = 0;
    std::uint64_t free = 0;
};

/// Every tile's use, fullest first (ties in tile order), and the tiles of least, median and
/// most use. A package that was read has no overlapping segments and none outside the window,
/// so the sum of memory sizes is exactly the bytes taken.
struct MemoryUse {
    std::vector<TileMemory> tiles;
    TileMemory minimum;
    TileMemory median; // of an even count, the lower of the two middle tiles
    TileMemory maximum;
};

[[nodiscard]] MemoryUse memory_use(const Application& app);

/// The "Memory" section that ends `inspect_text`'s summary.
void append_memory_text(std::string& out, const MemoryUse& use);

/// The whole summary as JSON: the window, every tile fullest first, and the summary.
[[nodiscard]] Json memory_json(const MemoryUse& use);

/// A picture of every tile's window, one column per tile in tile order, segments at their
/// addresses.
void write_memory_svg(std::ostream& out, const Application& app, const MemoryUse& use);

} // namespace tarn_package
