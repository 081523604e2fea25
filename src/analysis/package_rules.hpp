// Internal header, not for clients: validation of a package whose tiles are held apart from its
// other records, as the view holds them. The rules are the ones of `Application::validate`,
// written once for both kinds of tile.
#pragma once

#include <span>

#include <tarn_package/error.hpp>
#include <tarn_package/package_view.hpp>
#include <tarn_package/records.hpp>

namespace tarn_package::detail {

/// `Application::validate` of the package made of `rest` (whose own `tiles` are not looked at)
/// and `tiles`.
[[nodiscard]] Result<void> validate_package(const Application& rest, std::span<const TileView> tiles);

} // namespace tarn_package::detail
