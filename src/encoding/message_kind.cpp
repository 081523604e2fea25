// Telling the two kinds of message apart, and messages in another framing from damaged ones.
#include <tarn_package/message_kind.hpp>
#include <tarn_package/reader_options.hpp>

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "application.capnp.h"
#include "encoding/segment_table.hpp"
#include "encoding/wire_reader.hpp"
#include "out_of_memory.hpp"
#include "profile.capnp.h"

namespace tarn_package {
namespace {

using detail::word_bytes;

// The pointer count of a message's root struct is all that tells the two kinds apart. Stored
// files fix both counts: a schema that changed either would misjudge every file written before.
constexpr std::uint16_t application_root_pointers =
    schema::application::Application::_capnpPrivate::pointerCount;
constexpr std::uint16_t report_root_pointers = schema::profile::Profile::_capnpPrivate::pointerCount;
static_assert(application_root_pointers == 12, "the root of a stored package has 12 pointers");
static_assert(report_root_pointers == 1, "the root of a stored profile report has 1 pointer");

// The diagnoses look only at the root struct, which lies at the start of the message: this much
// of the input, and as many bytes once unpacked, are enough for it.
constexpr std::size_t examined_bytes = std::size_t{1} << 16;

constexpr std::string_view packed_framing = "the message is packed; expected the standard stream framing";
constexpr std::string_view flat_framing =
    "the message has no segment table (flat); expected the standard stream framing";

std::optional<MessageKind> kind_of(std::uint64_t root_pointers) {
    switch (root_pointers) {
    case application_root_pointers:
        return MessageKind::Application;
    case report_root_pointers:
        return MessageKind::ProfileReport;
    default:
        return std::nullopt;
    }
}

// The kind that the root struct of a message whose one segment is `segment` (8-byte aligned)
// tells, read with the reader that loads each pointer once: the bytes may be a mapped file that
// another process is writing.
std::optional<MessageKind> root_kind(std::span<const std::uint8_t> segment) {
    const std::size_t words = segment.size() / word_bytes;
    if (words == 0) {
        return std::nullopt;
    }
    try {
        const detail::wire::Message message(
            {std::span(reinterpret_cast<const detail::wire::Word*>(segment.data()), words)}, words);
        return kind_of(message.root().pointer_count());
    } catch (...) {
        return std::nullopt; // a root pointer that is no struct pointer, or points outside
    }
}

// `bytes` where they lie when they are 8-byte aligned, as the message reader needs them;
// otherwise an aligned copy of their first `examined_bytes`.
class AlignedBytes {
  public:
    explicit AlignedBytes(std::span<const std::uint8_t> bytes) : bytes_(bytes) {
        if (!bytes.empty() && reinterpret_cast<std::uintptr_t>(bytes.data()) % alignof(std::uint64_t) != 0) {
            const auto kept = bytes.first(std::min(bytes.size(), examined_bytes));
            copy_.resize((kept.size() + word_bytes - 1) / word_bytes);
            std::memcpy(copy_.data(), kept.data(), kept.size());
            bytes_ = {reinterpret_cast<const std::uint8_t*>(copy_.data()), kept.size()};
        }
    }

    [[nodiscard]] std::span<const std::uint8_t> bytes() const { return bytes_; }

  private:
    std::vector<std::uint64_t> copy_;
    std::span<const std::uint8_t> bytes_;
};

// The words that the packed framing in `packed` stands for, as far as `words` holds them; the
// rest of `words` stays zero. The packed framing writes each word as a tag byte whose bits mark
// its non-zero bytes, followed by those bytes; a zero tag is followed by the count of further
// zero words, a tag of all ones by the count of further words copied as they are.
void unpack(std::span<const std::uint8_t> packed, std::span<std::uint8_t> words) {
    std::size_t in = 0;
    std::size_t out = 0;
    while (in < packed.size() && out < words.size()) {
        const std::uint8_t tag = packed[in++];
        for (unsigned byte = 0; byte < word_bytes; ++byte) {
            if ((tag >> byte & 1) != 0) {
                if (in == packed.size()) {
                    return;
                }
                words[out + byte] = packed[in++];
            }
        }
        out += word_bytes;
        if ((tag == 0x00 || tag == 0xff) && in < packed.size()) {
            const std::size_t run = std::min<std::size_t>(packed[in++] * word_bytes, words.size() - out);
            if (tag == 0xff) {
                const std::size_t copied = std::min(run, packed.size() - in);
                std::memcpy(words.data() + out, packed.data() + in, copied);
                in += copied;
            }
            out += run;
        }
    }
}

// The kind of a message that opens `start` in the packed framing.
std::optional<MessageKind> packed_kind(std::span<const std::uint8_t> start) {
    std::vector<std::uint64_t> words(examined_bytes / word_bytes, 0);
    const std::span<std::uint8_t> unpacked(reinterpret_cast<std::uint8_t*>(words.data()), examined_bytes);
    unpack(start.first(std::min(start.size(), examined_bytes)), unpacked);
    const auto segment = detail::first_segment(unpacked);
    return segment ? root_kind(*segment) : std::nullopt;
}

// The kind of a message that opens `start` without a segment table: one segment, the root
// pointer first.
std::optional<MessageKind> flat_kind(std::span<const std::uint8_t> start) {
    return root_kind(start.first(std::min(start.size(), examined_bytes)));
}

PackageError wrong_kind(MessageKind expected) {
    return PackageError::invalid(expected == MessageKind::Application
                                     ? "not an application package: it is a profile report"
                                     : "not a profile report: it is an application package")
        .with_reason(PackageError::Reason::WrongMessageKind);
}

PackageError other_framing(std::string_view description) {
    return PackageError(PackageError::Capnp{"FAILED", std::string(description)})
        .with_reason(PackageError::Reason::OtherFraming);
}

// The kind of the message that opens `bytes`, which are 8-byte aligned.
std::optional<MessageKind> stream_kind(std::span<const std::uint8_t> bytes) {
    const auto segment = detail::first_segment(bytes);
    return segment ? root_kind(*segment) : std::nullopt;
}

// What a diagnosis looks at: the kind too, or only the framing when the kind is known.
enum class Checks { KindAndFraming, Framing };

// The error that a read of a message of kind `expected` should report instead of its own
// outcome (`fault`, nothing after a success), if any.
std::optional<PackageError> diagnosis(std::span<const std::uint8_t> start, MessageKind expected,
                                      const PackageError* fault, Checks checks) {
    const AlignedBytes aligned(start);
    if (checks == Checks::KindAndFraming) {
        if (const auto found = stream_kind(aligned.bytes()); found && *found != expected) {
            return wrong_kind(expected);
        }
    }
    if (fault == nullptr || fault->kind() != PackageError::Kind::Capnp) {
        return std::nullopt;
    }
    if (packed_kind(start) == expected) {
        return other_framing(packed_framing);
    }
    if (flat_kind(aligned.bytes()) == expected) {
        return other_framing(flat_framing);
    }
    return std::nullopt;
}

template <MessageRecord Record>
constexpr MessageKind kind_of_record =
    std::same_as<Record, Application> ? MessageKind::Application : MessageKind::ProfileReport;

template <MessageRecord Record>
Result<Record> diagnosed(Result<Record> read, std::span<const std::uint8_t> start, Checks checks) {
    std::optional<PackageError> error;
    try {
        error = diagnosis(start, kind_of_record<Record>, read ? nullptr : &read.error(), checks);
    } catch (const std::bad_alloc&) {
        error = detail::out_of_memory();
    }
    if (error) {
        return std::unexpected(std::move(*error));
    }
    return read;
}

} // namespace

std::optional<MessageKind> message_kind(std::span<const std::uint8_t> bytes) noexcept {
    try {
        const AlignedBytes aligned(bytes);
        return stream_kind(aligned.bytes());
    } catch (...) {
        return std::nullopt; // no memory for an aligned copy of the start
    }
}

Result<Application> diagnose_read(Result<Application> read, std::span<const std::uint8_t> start) {
    return diagnosed(std::move(read), start, Checks::KindAndFraming);
}

Result<ProfileReport> diagnose_read(Result<ProfileReport> read, std::span<const std::uint8_t> start) {
    return diagnosed(std::move(read), start, Checks::KindAndFraming);
}

template <MessageRecord Record>
Result<Record> read_diagnosed(std::span<const std::uint8_t> input) {
    if (const auto found = message_kind(input); found && *found != kind_of_record<Record>) {
        return detail::memory_barrier(
            []() -> Result<Record> { return std::unexpected(wrong_kind(kind_of_record<Record>)); });
    }
    return diagnosed(Record::read(input), input, Checks::Framing);
}

template Result<Application> read_diagnosed<Application>(std::span<const std::uint8_t> input);
template Result<ProfileReport> read_diagnosed<ProfileReport>(std::span<const std::uint8_t> input);

} // namespace tarn_package
