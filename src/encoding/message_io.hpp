// Internal header, not for clients: framing of one message in and out of the caller's bytes.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include <capnp/message.h>
#include <capnp/serialize.h>

#include "encoding/large_buffer.hpp"
#include "encoding/wire_reader.hpp"

namespace tarn_package::detail {

/// The message builder of the library's writers. Its segments have the sizes of the runtime's
/// default builder (a first segment of 1024 words, then each as large as all before it together,
/// or as the object that needs it), which fix where each object lies, so messages keep their
/// bytes. Each segment is a zeroed `LargeBuffer`, and large byte strings are copied only once,
/// straight from the records into the output, when the message is written.
class OutputMessageBuilder final : public capnp::MessageBuilder {
  public:
    /// Byte strings from this size on are written from the records rather than copied into the
    /// message: below it, keeping track of them would cost more than copying them.
    static constexpr std::size_t deferred_bytes_threshold = 4096;

    OutputMessageBuilder() = default;
    OutputMessageBuilder(const OutputMessageBuilder&) = delete;
    OutputMessageBuilder& operator=(const OutputMessageBuilder&) = delete;

    kj::ArrayPtr<capnp::word> allocateSegment(unsigned minimum_words) override;

    /// Fills `place`, a byte string just created in this message with the length of `bytes`. A
    /// string from `deferred_bytes_threshold` on is left zero there and taken from `bytes` when
    /// the message is written, so `bytes` must stay unchanged until then.
    void fill_bytes(capnp::Data::Builder place, std::span<const std::uint8_t> bytes);

    /// The message in the standard stream framing as the runs of bytes to write in order: its
    /// segment table, put in `table`, then the segments, with the deferred strings' bytes in
    /// their places.
    [[nodiscard]] std::vector<std::span<const std::uint8_t>> framed_runs(std::vector<std::uint8_t>& table);

  private:
    // A byte string left zero in the message and where its bytes come from.
    struct Deferred {
        const std::uint8_t* place;
        std::span<const std::uint8_t> bytes;
    };

    std::vector<LargeBuffer> segments_;
    unsigned next_words_ = capnp::SUGGESTED_FIRST_SEGMENT_WORDS;
    std::size_t segment_bytes_ = 0;
    std::vector<Deferred> deferred_;
    std::size_t deferred_bytes_ = 0;
};

/// Appends `builder`'s message in the standard stream framing to `output`, reserving its size
/// once. Throws the runtime's faults; the caller's barrier turns them into errors.
void write_message(OutputMessageBuilder& builder, std::vector<std::uint8_t>& output);

/// Writes `builder`'s message in the standard stream framing to `output` and flushes it. A stream
/// that refuses bytes throws; bytes it accepted before stay written.
void write_message(OutputMessageBuilder& builder, std::ostream& output);

/// One framed message taken from the caller's bytes and parsed with `capnp_reader_options`.
/// The constructors throw the runtime's faults. No buffer is sized from the segment table
/// before the bytes it claims are known to exist. Views taken from `root` are valid only while
/// the object lives, and, for a span read in place, while the span's bytes do.
class FramedMessage {
  public:
    /// Parses the message at the start of `input`, in place when `input` is 8-byte aligned and
    /// from an aligned copy otherwise. Bytes after the message are not examined.
    explicit FramedMessage(std::span<const std::uint8_t> input);

    /// Reads exactly the bytes of one message from `input`; what follows stays in the stream.
    explicit FramedMessage(std::istream& input);

    FramedMessage(const FramedMessage&) = delete;
    FramedMessage& operator=(const FramedMessage&) = delete;

    template <class Root>
    [[nodiscard]] typename Root::Reader root() {
        return reader_->getRoot<Root>();
    }

    /// The message's size in words, segment table included.
    [[nodiscard]] std::size_t words() const noexcept { return words_; }

    /// The segments of a message read from a stream, in the memory that this object owns.
    [[nodiscard]] std::vector<std::span<const wire::Word>> stream_segments() const;

  private:
    void parse(const std::uint64_t* words, std::size_t word_count);

    // The message's words when they could not be used where they lay: one aligned copy of an
    // unaligned span, or one block per segment of a stream.
    std::vector<LargeBuffer> storage_;
    // The segments of a stream's message, which the reader refers to while it lives.
    std::vector<kj::ArrayPtr<const capnp::word>> segments_;
    std::unique_ptr<capnp::MessageReader> reader_;
    std::size_t words_ = 0;
};

/// A package message read in place from the caller's span when it is 8-byte aligned, and from
/// one aligned copy of the message's bytes otherwise. Throws the runtime's faults.
class SpanMessage {
  public:
    explicit SpanMessage(std::span<const std::uint8_t> input);

    /// The message in `bytes`, which become this object's own (as `copy`).
    explicit SpanMessage(LargeBuffer&& bytes);

    [[nodiscard]] const wire::Message& operator*() const noexcept { return *message_; }
    /// The copy of unaligned input (empty when the input was read in place); the views into it
    /// stay valid when it is moved.
    [[nodiscard]] LargeBuffer& copy() noexcept { return copy_; }

  private:
    LargeBuffer copy_;
    std::optional<wire::Message> message_;
};

/// Reads exactly the bytes of one message from `input`, segment table included, into one
/// buffer, with the bounds of the stream reader: nothing is allocated far ahead of the bytes that
/// arrived. Throws the runtime's faults.
[[nodiscard]] LargeBuffer read_message_bytes(std::istream& input);

/// A package message read from a stream into memory that this object owns.
class StreamMessage {
  public:
    explicit StreamMessage(std::istream& input)
        : framed_(input), message_(framed_.stream_segments(), framed_.words()) {}

    [[nodiscard]] const wire::Message& operator*() const noexcept { return message_; }

  private:
    FramedMessage framed_;
    wire::Message message_;
};

} // namespace tarn_package::detail
