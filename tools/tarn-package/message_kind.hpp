// Internal header of the tool: telling packages from reports, and messages of another framing
// from damaged ones, for diagnostics.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace tarn_package::tool {

/// The two kinds of file the tool reads as messages.
enum class MessageKind { Application, Report };

/// The kind of the framed message at the start of `bytes`, told from the pointer count of its root
/// struct (an application package's root has 12 pointers, a profile report's 1); nothing when the
/// bytes tell neither. `bytes` must be 8-byte aligned; they may stop anywhere after the root.
[[nodiscard]] std::optional<MessageKind> framed_message_kind(std::span<const std::uint8_t> bytes);

/// When `bytes`, which did not read as a framed message, hold a message of `kind` in the packed
/// framing or without a segment table, a description that says so. `bytes` must be 8-byte aligned
/// and may be only the start of the input.
[[nodiscard]] std::optional<std::string> other_framing(std::span<const std::uint8_t> bytes, MessageKind kind);

/// What `bytes`, the start of an input that did not read as a message, look like to a person, when
/// they look like something else: "empty", "JSON text", "an ELF file", "gzip-compressed data",
/// "a ZIP archive" or "text"; nothing otherwise (a damaged message, say).
[[nodiscard]] std::optional<std::string> foreign_format(std::span<const std::uint8_t> bytes);

} // namespace tarn_package::tool
