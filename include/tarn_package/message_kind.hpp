#pragma once

#include <concepts>
#include <cstdint>
#include <optional>
#include <span>

#include <tarn_package/error.hpp>
#include <tarn_package/records.hpp>

namespace tarn_package {

/// The two kinds of message that the library reads and writes.
enum class MessageKind : std::uint8_t { Application, ProfileReport };

/// The kind of the message that opens `bytes` in the standard stream framing, told from the
/// pointer count of its root struct alone; nothing when the bytes tell neither kind. Only the
/// segment table and the root struct are looked at, so `bytes` may be just the start of an
/// input and may stop anywhere after the root.
[[nodiscard]] std::optional<MessageKind> message_kind(std::span<const std::uint8_t> bytes) noexcept;

/// The outcome of `Application::read` on an input that began with `start` (the input, or its
/// first 64 KiB or more), as a reader of files reports it:
/// - when `start` holds a profile report in the standard stream framing: `Invalid` "not an
///   application package: it is a profile report" with reason `WrongMessageKind`, whatever the
///   read returned;
/// - when the read failed with `Capnp` and `start` holds a package in the packed framing or
///   without a segment table: `Capnp` "FAILED" "the message is packed; expected the standard
///   stream framing" or "the message has no segment table (flat); expected the standard stream
///   framing", with reason `OtherFraming`;
/// - otherwise `read` as it was.
[[nodiscard]] Result<Application> diagnose_read(Result<Application> read,
                                                std::span<const std::uint8_t> start);

/// As above, for `ProfileReport::read`: a package is "not a profile report: it is an application
/// package".
[[nodiscard]] Result<ProfileReport> diagnose_read(Result<ProfileReport> read,
                                                  std::span<const std::uint8_t> start);

/// The records that a message holds, one per kind.
template <class Record>
concept MessageRecord = std::same_as<Record, Application> || std::same_as<Record, ProfileReport>;

/// `Record::read(input)` with the diagnoses of `diagnose_read`, for a reader of whole inputs such
/// as mapped files: a message of the other kind is refused before anything of it is decoded.
template <MessageRecord Record>
[[nodiscard]] Result<Record> read_diagnosed(std::span<const std::uint8_t> input);

} // namespace tarn_package
