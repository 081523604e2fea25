// Internal header, not for clients: the one conversion of a package message, from the header
// gate to the last debug region, serving both the records of `Application::read` and the view.
#pragma once

#include <vector>

#include <tarn_package/error.hpp>
#include <tarn_package/package_view.hpp>
#include <tarn_package/records.hpp>

#include "encoding/wire_reader.hpp"

namespace tarn_package::detail {

/// The tiles of a view: their segments in one list, each tile's span pointing into it.
struct ViewTiles {
    std::vector<TileView> tiles;
    std::vector<SegmentView> segments;
};

/// Checks the header and converts the body of `message` into records, in the reading order,
/// refusing what would build more than the message's record budget. The first fault ends it.
/// Throws the runtime's faults; does not validate.
[[nodiscard]] Result<Application> parse_records(const wire::Message& message);

/// The same checks and faults as `parse_records`, in the same order, converting everything but the
/// tiles into `body` and the tiles into `tiles`, whose segment bytes stay in the message.
[[nodiscard]] Result<void> parse_view(const wire::Message& message, Application& body, ViewTiles& tiles);

/// Emits the event of a package read: "application package read" with its tile count and
/// compiler version.
void emit_package_read(const Application& app, std::size_t tiles);

} // namespace tarn_package::detail
