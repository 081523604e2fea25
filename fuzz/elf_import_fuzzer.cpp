// Reads arbitrary bytes as an ELF executable. A tile that reads holds no segment whose data
// exceeds its memory size, and goes back to ELF and comes back equal; a refusal is `Invalid`.

#include <cstddef>
#include <cstdint>
#include <span>

#include <tarn_package/elf.hpp>

#include "fuzz_checks.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tarn_package;
    const auto tile = tile_from_elf(std::span(data, size), "input.elf");
    fuzzing::require_error_kind(tile, PackageError::Kind::Invalid, "a refused ELF file is Invalid");
    if (!tile) {
        return 0;
    }
    for (const Segment& segment : tile->segments) {
        fuzzing::require(segment.data.size() <= segment.memory_size, "segment data fit their memory size");
    }
    const auto elf = tile_to_elf(*tile);
    fuzzing::require(elf.has_value(), "a tile read from ELF can be written as ELF");
    const auto again = tile_from_elf(*elf, "again.elf");
    fuzzing::require(again.has_value() && *again == *tile, "a tile comes back from its own ELF file");
    return 0;
}
