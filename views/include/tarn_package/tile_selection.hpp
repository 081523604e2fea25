#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <tarn_package/error.hpp>

namespace tarn_package {

/// A set of physical tile numbers, written as a list of numbers and inclusive ranges:
/// "0-63,128".
struct TileSelection {
    /// Inclusive ranges, sorted and merged where they touch.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges;

    /// Parses a list such as "0-63,128"; a number, a range whose end lies before its start, an
    /// empty entry or another character is `Invalid`.
    [[nodiscard]] static Result<TileSelection> parse(std::string_view text);

    [[nodiscard]] bool contains(std::uint32_t tile) const noexcept;

    /// The list in its shortest form: "0-63,128".
    [[nodiscard]] std::string text() const;
};

} // namespace tarn_package
