#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <tarn_package/error.hpp>
#include <tarn_package/records.hpp>

namespace tarn_package {

/// One segment of a tile as it lies in the message: `data` points into the viewed bytes.
struct SegmentView {
    std::uint32_t address = 0;
    std::uint32_t memory_size = 0;
    std::span<const std::uint8_t> data;
    std::uint32_t flags = 0;
};

/// One tile of the package; `segments` live as long as the view.
struct TileView {
    std::uint32_t physical_tile = 0;
    std::uint32_t entry_point = 0;
    std::uint32_t command_address = 0;
    std::uint32_t diagnostic_address = 0;
    std::span<const SegmentView> segments;
};

/// A read-only view of one package message in bytes that the caller owns: the package checked
/// exactly as `Application::read` checks it, without copying any segment's bytes.
///
/// What it borrows: the bytes given to `open`, which must outlive the view and every span taken
/// from it. Bytes that are not 8-byte aligned are copied once into memory the view owns, and then
/// borrowed from nowhere.
///
/// What happens if the bytes change: `open` loads every pointer and size of the message once and
/// keeps what it found, so no later call reads a pointer again. A change of the bytes during or
/// after `open`, by another thread or process, never makes the library crash or read outside the
/// message; the result may then be an error, or data (texts, segment bytes) other than what was
/// checked. A caller who needs the checked bytes to stay as they were must keep writers out.
///
/// Everything but the segments' bytes (bindings, host exchange, profile plans, debug map) is held
/// as records. The view is movable, not copyable; moving keeps every span valid.
class PackageView {
  public:
    /// Checks the message at the start of `message` exactly as `Application::read` does, in the
    /// same order, and fails exactly when it fails, with an equal error; the same two events are
    /// emitted. Bytes after the message are ignored.
    [[nodiscard]] static Result<PackageView> open(std::span<const std::uint8_t> message);

    /// Reads exactly the bytes of one message from `input` (a pipe, say) into memory that the view
    /// owns, then checks them as `open` does; the stream is left after the message, as
    /// `Application::read` leaves it.
    [[nodiscard]] static Result<PackageView> read(std::istream& input);

    PackageView(PackageView&&) noexcept;
    PackageView& operator=(PackageView&&) noexcept;
    PackageView(const PackageView&) = delete;
    PackageView& operator=(const PackageView&) = delete;
    ~PackageView();

    /// The tiles in message order.
    [[nodiscard]] std::span<const TileView> tiles() const noexcept;
    /// The first tile numbered `physical_tile`, or nullptr.
    [[nodiscard]] const TileView* find_tile(std::uint32_t physical_tile) const noexcept;

    [[nodiscard]] const std::string& compiler_version() const noexcept;
    [[nodiscard]] const std::vector<Binding>& inputs() const noexcept;
    [[nodiscard]] const std::vector<Binding>& outputs() const noexcept;
    [[nodiscard]] const std::vector<Binding>& weights() const noexcept;
    [[nodiscard]] const HostExchange& host_exchange() const noexcept;
    [[nodiscard]] const std::vector<EntryPoint>& entry_points() const noexcept;
    [[nodiscard]] const std::vector<DeviceConfigWrite>& device_config_writes() const noexcept;
    [[nodiscard]] const std::vector<TileProfilePlan>& profile_tiles() const noexcept;
    [[nodiscard]] const std::vector<DebugSymbol>& debug_symbols() const noexcept;
    [[nodiscard]] const std::vector<DebugRegion>& debug_regions() const noexcept;

    /// The message's length in bytes, segment table included; bytes after it were ignored.
    [[nodiscard]] std::size_t message_size() const noexcept;
    /// Whether the view reads from memory of its own: a copy of input that was not 8-byte aligned,
    /// or the bytes `read` took from a stream.
    [[nodiscard]] bool copied() const noexcept;

    /// Records equal to what `Application::read` returns for the same bytes (if they have not
    /// changed since `open`). Allocates the whole package, as copying an `Application` does.
    [[nodiscard]] Application to_application() const;

    /// The image of the first tile numbered `physical_tile`, with the result, errors and event of
    /// `Application::tile_image`; reads only that tile's segment bytes.
    [[nodiscard]] Result<std::vector<std::uint8_t>> tile_image(std::uint32_t physical_tile) const;

    /// The length in bytes of that image, or the error `tile_image` would return.
    [[nodiscard]] Result<std::size_t> tile_image_size(std::uint32_t physical_tile) const;

    /// Lays that image into `out`, which must be exactly `tile_image_size` bytes long (a
    /// loader's staging or device buffer); allocates nothing. Every byte of `out` is written.
    [[nodiscard]] Result<void> tile_image_into(std::uint32_t physical_tile,
                                               std::span<std::uint8_t> out) const;

    /// `Application::profile_report` of the package.
    [[nodiscard]] Result<ProfileReport> profile_report(std::span<const std::uint8_t> output,
                                                       std::uint64_t clock_hz) const;

    /// What a view holds; defined inside the library.
    struct Contents;

  private:
    explicit PackageView(std::unique_ptr<Contents> contents) noexcept;

    std::unique_ptr<Contents> contents_;
};

} // namespace tarn_package
