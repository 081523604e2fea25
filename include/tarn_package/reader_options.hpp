#pragma once

// The settings with which the library parses a message. Kept out of the umbrella header so that
// ordinary clients never see the message runtime's headers.

#include <cstddef>

#include <capnp/message.h>

namespace tarn_package {

/// How much of the message the reader may traverse, as a multiple of the message's own size.
/// A reader that reads every object once traverses at most the message's size; the margin
/// leaves room for repeated reads of small objects, while a message whose pointers lead to one
/// object many times (or declare large lists of empty structs) runs out long before it can make
/// the reader build more than a small multiple of its own size.
inline constexpr std::size_t traversal_words_per_message_word = 2;

/// Traversal allowed to every message on top of the multiple, so that tiny messages (a root
/// without fields, an empty list of empty structs) still read.
inline constexpr std::size_t traversal_floor_words = 1024;

/// How many 64-bit words of records a read may build per word of its message (segment table
/// included). Records count at their own size (a `Binding` is 14 words, a `HostCall` 18), texts
/// longer than a string holds inline and byte strings at their bytes, number lists at 4 bytes a
/// number. Every message this library writes builds at most 2 words of records per word: the
/// worst are lists of bindings or profile metadata with short texts, where a 7-word wire
/// `Binding` (4 pointers, two one-word texts, one list tag) becomes a 14-word record and a
/// 4-word `ProfileMetadata` an 8-word one; every other record, text, byte string and number list
/// builds less than it occupies twice. Twice that worst case leaves room for other writers'
/// layouts (older reports with shorter structs), while a hostile message (lists of empty
/// structs, many pointers to one object) is refused once its records would exceed 4 times its
/// own size, before they are built.
inline constexpr std::size_t record_words_per_message_word = 4;

/// Records every message may build on top of the multiple (64 KiB), so that small messages of
/// other writers (a root without fields, a few hundred empty list elements) still read.
inline constexpr std::size_t record_floor_words = 8192;

/// The reader settings for one message of `message_words` 64-bit words, segment table included:
/// a traversal limit of `traversal_words_per_message_word` times the message's size plus
/// `traversal_floor_words`, and a nesting limit of 64. Every message this library writes reads
/// under these settings whatever its size, while one that would make the reader traverse far
/// more than it holds is refused.
[[nodiscard]] capnp::ReaderOptions capnp_reader_options(std::size_t message_words) noexcept;

} // namespace tarn_package
