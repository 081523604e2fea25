#include "message_kind.hpp"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string_view>
#include <vector>

#include <capnp/any.h>
#include <capnp/message.h>
#include <capnp/serialize-packed.h>
#include <kj/exception.h>
#include <kj/io.h>

#include "little_endian.hpp"

namespace tarn_package::tool {
namespace {

constexpr std::size_t word_bytes = sizeof(capnp::word);

// The pointer counts of the two root structs, which is all that tells the formats apart.
constexpr std::uint16_t application_root_pointers = 12;
constexpr std::uint16_t report_root_pointers = 1;

// The diagnoses look only at the root struct, which lies at the start of the message; this much
// of the input is enough for it.
constexpr std::size_t examined_bytes = std::size_t{1} << 16;

// The most words a packed message may unpack to while it is diagnosed: as large as the runtime's
// default traversal limit, so a hostile segment table cannot make the diagnosis allocate more.
constexpr std::uint64_t max_unpacked_words = std::uint64_t{8} << 20;

std::optional<MessageKind> kind_of(std::uint16_t root_pointers) {
    switch (root_pointers) {
    case application_root_pointers:
        return MessageKind::Application;
    case report_root_pointers:
        return MessageKind::Report;
    default:
        return std::nullopt;
    }
}

// The pointer count of the root struct of a message whose one segment is `words`.
std::optional<std::uint16_t> root_pointers(std::span<const std::uint8_t> words) {
    const kj::ArrayPtr<const capnp::word> segment(reinterpret_cast<const capnp::word*>(words.data()),
                                                  words.size() / word_bytes);
    if (segment.size() == 0) {
        return std::nullopt;
    }
    std::optional<std::uint16_t> count;
    KJ_IF_MAYBE (fault, kj::runCatchingExceptions([&] {
                     const kj::ArrayPtr<const kj::ArrayPtr<const capnp::word>> segments(&segment, 1);
                     capnp::SegmentArrayMessageReader reader(segments);
                     count = static_cast<std::uint16_t>(
                         reader.getRoot<capnp::AnyStruct>().getPointerSection().size());
                 })) {
        return std::nullopt;
    }
    return count;
}

// The input's first bytes, then zeros without end: the packed reader takes what it needs of it,
// and a message cut off in the examined part still yields its root.
class ZeroPaddedInput final : public kj::InputStream {
  public:
    explicit ZeroPaddedInput(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    std::size_t tryRead(void* buffer, std::size_t, std::size_t max_bytes) override {
        const std::size_t copied = std::min(max_bytes, bytes_.size());
        std::memcpy(buffer, bytes_.data(), copied);
        std::memset(static_cast<char*>(buffer) + copied, 0, max_bytes - copied);
        bytes_ = bytes_.subspan(copied);
        return max_bytes;
    }

  private:
    std::span<const std::uint8_t> bytes_;
};

std::optional<std::uint16_t> packed_root_pointers(std::span<const std::uint8_t> bytes) {
    std::optional<std::uint16_t> count;
    KJ_IF_MAYBE (fault, kj::runCatchingExceptions([&] {
                     ZeroPaddedInput input(bytes);
                     kj::BufferedInputStreamWrapper buffered(input);
                     capnp::ReaderOptions options;
                     options.traversalLimitInWords = max_unpacked_words;
                     capnp::PackedMessageReader reader(buffered, options);
                     count = static_cast<std::uint16_t>(
                         reader.getRoot<capnp::AnyStruct>().getPointerSection().size());
                 })) {
        return std::nullopt;
    }
    return count;
}

} // namespace

std::optional<MessageKind> framed_message_kind(std::span<const std::uint8_t> bytes) {
    // The segment table: the segment count less one, then each segment's size in words, padded
    // to whole words. The root pointer opens the first segment.
    if (bytes.size() < word_bytes) {
        return std::nullopt;
    }
    const std::uint64_t segments = std::uint64_t{detail::load_le32(bytes.data())} + 1;
    const std::uint64_t table_bytes = (segments / 2 + 1) * word_bytes;
    if (table_bytes >= bytes.size()) {
        return std::nullopt;
    }
    const std::uint64_t first_segment_bytes = std::uint64_t{detail::load_le32(bytes.data() + 4)} * word_bytes;
    const auto segment = bytes.subspan(static_cast<std::size_t>(table_bytes));
    const auto pointers = root_pointers(segment.first(
        static_cast<std::size_t>(std::min<std::uint64_t>(first_segment_bytes, segment.size()))));
    return pointers ? kind_of(*pointers) : std::nullopt;
}

std::optional<std::string> other_framing(std::span<const std::uint8_t> bytes, MessageKind kind) {
    const auto start = bytes.first(std::min(bytes.size(), examined_bytes));
    if (const auto pointers = packed_root_pointers(start); pointers && kind_of(*pointers) == kind) {
        return "the message is packed; expected the standard stream framing";
    }
    if (const auto pointers = root_pointers(start); pointers && kind_of(*pointers) == kind) {
        return "the message has no segment table (flat); expected the standard stream framing";
    }
    return std::nullopt;
}

std::optional<std::string> foreign_format(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) {
        return "empty";
    }
    const auto starts_with = [&](std::string_view magic) {
        return bytes.size() >= magic.size() && std::memcmp(bytes.data(), magic.data(), magic.size()) == 0;
    };
    if (starts_with("\x7f"
                    "ELF")) {
        return "an ELF file";
    }
    if (starts_with("\x1f\x8b")) {
        return "gzip-compressed data";
    }
    if (starts_with("PK\x03\x04")) {
        return "a ZIP archive";
    }
    const auto start = bytes.first(std::min(bytes.size(), examined_bytes));
    const auto first = std::ranges::find_if_not(start, [](std::uint8_t c) { return std::isspace(c) != 0; });
    if (first != start.end() && (*first == '{' || *first == '[')) {
        return "JSON text";
    }
    // A message's words hold zero bytes and binary numbers; text holds neither.
    const bool text =
        std::ranges::all_of(start, [](std::uint8_t c) { return c >= 0x20 || std::isspace(c) != 0; });
    if (text) {
        return "text";
    }
    return std::nullopt;
}

} // namespace tarn_package::tool
