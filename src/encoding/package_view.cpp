/*
 * Opens a package message as a view: the tiles and their segments stay as spans into the message
 * bytes, and everything else is converted into an Application's records. Both `open` and `read`
 * hand a framing lambda to `open_contents`. Under `capnp_barrier` it frames the bytes, runs
 * `parse_view` into a fresh Contents, records the message size and keeps any copy `SpanMessage`
 * made. Then, outside the barrier, it validates and emits the read event. The accessors return
 * references into the Contents that the unique_ptr holds.
 */
#include <tarn_package/package_view.hpp>

#include <algorithm>
#include <istream>
#include <utility>

#include "analysis/package_rules.hpp"
#include "encoding/capnp_errors.hpp"
#include "encoding/large_buffer.hpp"
#include "encoding/message_io.hpp"
#include "encoding/package_parse.hpp"
#include "model/event_emit.hpp"

namespace tarn_package {

/// What a view holds: the records of everything but the tiles, the tiles and their segments as
/// views, and the aligned copy of input that was not aligned.
struct PackageView::Contents {
    // Empty when the message was framed in place from the input; `copied()` tests exactly this.
    detail::LargeBuffer copy;
    Application body;
    detail::ViewTiles tiles;
    // The message's size in bytes, set only after `parse_view` succeeds.
    std::size_t message_bytes = 0;
};

PackageView::PackageView(std::unique_ptr<Contents> contents) noexcept : contents_(std::move(contents)) {}
PackageView::PackageView(PackageView&&) noexcept = default;
PackageView& PackageView::operator=(PackageView&&) noexcept = default;
PackageView::~PackageView() = default;

namespace {

/// Reads, converts and validates the message that `frame()` returns as a `SpanMessage`, as
/// `Application::read` does, keeping what the message's bytes were copied into.
template <class Frame>
Result<std::unique_ptr<PackageView::Contents>> open_contents(Frame&& frame) {
    // The start event goes out before any framing, so it appears even for messages that then fail.
    if (detail::events_enabled()) {
        detail::emit(EventLevel::Info, "reading application package");
    }
    // Framing and conversion run inside `capnp_barrier`, which handles the faults the runtime
    // throws, the record budget's refusal among them; validation runs after it.
    auto contents = detail::capnp_barrier([&]() -> Result<std::unique_ptr<PackageView::Contents>> {
        auto parsed = std::make_unique<PackageView::Contents>();
        // `frame()` is called inside the barrier so that faults while framing or reading the
        // stream are handled there too.
        detail::SpanMessage framed = frame();
        if (auto body = detail::parse_view(*framed, parsed->body, parsed->tiles); !body) {
            return std::unexpected(std::move(body.error()));
        }
        // Counted from the framed message's words, for example 1,000 words give 8,000 bytes.
        parsed->message_bytes = (*framed).words() * sizeof(std::uint64_t);
        // Kept in the Contents so that, when the input had to be copied, the segment spans
        // `parse_view` left in `tiles` stay backed by this buffer.
        parsed->copy = std::move(framed.copy());
        return parsed;
    });
    if (!contents) {
        return contents;
    }
    const PackageView::Contents& parsed = **contents;
    // Validation sees the records and the tile views together; a package that converts but breaks
    // the package rules still fails, and no read event is emitted for it.
    if (auto valid = detail::validate_package(parsed.body, parsed.tiles.tiles); !valid) {
        return std::unexpected(std::move(valid.error()));
    }
    detail::emit_package_read(parsed.body, parsed.tiles.tiles.size());
    return contents;
}

} // namespace

// When `copied()` is false afterwards, the segment spans point into `message` itself, so those
// bytes must outlive the view.
Result<PackageView> PackageView::open(std::span<const std::uint8_t> message) {
    auto contents = open_contents([&] { return detail::SpanMessage(message); });
    if (!contents) {
        return std::unexpected(std::move(contents.error()));
    }
    return PackageView(std::move(*contents));
}

Result<PackageView> PackageView::read(std::istream& input) {
    auto contents = open_contents([&] { return detail::SpanMessage(detail::read_message_bytes(input)); });
    if (!contents) {
        return std::unexpected(std::move(contents.error()));
    }
    return PackageView(std::move(*contents));
}

std::span<const TileView> PackageView::tiles() const noexcept {
    return contents_->tiles.tiles;
}

// Linear search by physical tile number. If several tiles share a number, the first in message
// order is returned; it returns nullptr when none matches.
const TileView* PackageView::find_tile(std::uint32_t physical_tile) const noexcept {
    const auto all = tiles();
    const auto found = std::ranges::find(all, physical_tile, &TileView::physical_tile);
    return found == all.end() ? nullptr : &*found;
}

const std::string& PackageView::compiler_version() const noexcept {
    return contents_->body.compiler_version;
}
const std::vector<Binding>& PackageView::inputs() const noexcept {
    return contents_->body.inputs;
}
const std::vector<Binding>& PackageView::outputs() const noexcept {
    return contents_->body.outputs;
}
const std::vector<Binding>& PackageView::weights() const noexcept {
    return contents_->body.weights;
}
const HostExchange& PackageView::host_exchange() const noexcept {
    return contents_->body.host_exchange;
}
const std::vector<EntryPoint>& PackageView::entry_points() const noexcept {
    return contents_->body.entry_points;
}
const std::vector<DeviceConfigWrite>& PackageView::device_config_writes() const noexcept {
    return contents_->body.device_config_writes;
}
const std::vector<TileProfilePlan>& PackageView::profile_tiles() const noexcept {
    return contents_->body.profile_tiles;
}
const std::vector<DebugSymbol>& PackageView::debug_symbols() const noexcept {
    return contents_->body.debug_symbols;
}
const std::vector<DebugRegion>& PackageView::debug_regions() const noexcept {
    return contents_->body.debug_regions;
}

std::size_t PackageView::message_size() const noexcept {
    return contents_->message_bytes;
}

bool PackageView::copied() const noexcept {
    return contents_->copy.size() != 0;
}

// Starts from a copy of the body, whose tile list `parse_view` leaves empty. It then rebuilds each
// tile as a TileImage with its segment bytes copied out of the message, so the result holds no
// spans into it.
Application PackageView::to_application() const {
    Application app = contents_->body;
    app.tiles.reserve(contents_->tiles.tiles.size());
    for (const TileView& tile : contents_->tiles.tiles) {
        TileImage& out = app.tiles.emplace_back(TileImage{.physical_tile = tile.physical_tile,
                                                          .entry_point = tile.entry_point,
                                                          .command_address = tile.command_address,
                                                          .diagnostic_address = tile.diagnostic_address,
                                                          .segments = {}});
        out.segments.reserve(tile.segments.size());
        for (const SegmentView& segment : tile.segments) {
            out.segments.push_back(Segment{.address = segment.address,
                                           .memory_size = segment.memory_size,
                                           .data = {segment.data.begin(), segment.data.end()},
                                           .flags = segment.flags});
        }
    }
    return app;
}

// The profile needs only the outputs and the plans, which the view holds as records.
Result<ProfileReport> PackageView::profile_report(std::span<const std::uint8_t> output,
                                                  std::uint64_t clock_hz) const {
    return contents_->body.profile_report(output, clock_hz);
}

} // namespace tarn_package
