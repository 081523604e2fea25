#include "encoding/message_io.hpp"

#include <algorithm>
#include <cstring>
#include <functional>
#include <istream>
#include <memory>
#include <ostream>
#include <utility>

#include <kj/debug.h>

#include <tarn_package/reader_options.hpp>

#include "encoding/segment_table.hpp"
#include "little_endian.hpp"

namespace tarn_package::detail {
namespace {

static_assert(word_bytes == sizeof(capnp::word));

// The largest segment the runtime's framing holds, in words.
constexpr unsigned max_segment_words = (1u << 29) - 1;

// A stream's segment is allocated whole only when it is at most twice what has already arrived,
// or this first allowance (64 KiB); a larger one grows with what arrives. So a segment table
// claiming more than the stream holds never makes the reader allocate what it claims, only a
// small multiple of what came. The writer's segments after the first are about as large as all
// before them together, so they are read straight into their own buffer.
constexpr std::size_t first_stream_chunk_words = 8192;

using Segments = kj::ArrayPtr<const kj::ArrayPtr<const capnp::word>>;

// The declared segment count, refused beyond what the runtime's readers accept.
std::uint64_t segment_count(const std::uint8_t* first_word) {
    const std::uint64_t count = declared_segments(first_word);
    if (count > max_segments) {
        KJ_FAIL_REQUIRE("message has too many segments", count);
    }
    return count;
}

/// The segment table of `segments` in the stream framing.
std::vector<std::uint8_t> table_of(Segments segments) {
    if (segments.size() == 0 || segments.size() > max_segments) {
        KJ_FAIL_REQUIRE("message has no segments or too many", segments.size());
    }
    std::vector<std::uint8_t> table(table_words(segments.size()) * word_bytes, 0);
    store_le32(table.data(), static_cast<std::uint32_t>(segments.size() - 1));
    for (std::size_t i = 0; i < segments.size(); ++i) {
        store_le32(table.data() + 4 + 4 * i, static_cast<std::uint32_t>(segments[i].size()));
    }
    return table;
}

void read_exactly(std::istream& input, void* destination, std::size_t size) {
    input.read(static_cast<char*>(destination), static_cast<std::streamsize>(size));
    if (static_cast<std::size_t>(input.gcount()) != size) {
        KJ_FAIL_REQUIRE("message ends prematurely");
    }
}

void write_all(std::ostream& output, const void* bytes, std::size_t size) {
    output.write(static_cast<const char*>(bytes), static_cast<std::streamsize>(size));
    if (!output) {
        KJ_FAIL_REQUIRE("output stream refused bytes");
    }
}

/// How many words the reader may allocate ahead of the bytes, once `received` words arrived.
std::size_t allowance(std::size_t received) {
    return std::max(2 * received, first_stream_chunk_words);
}

/// One segment of `words` words read from `input` into a buffer of its own. The buffer grows
/// with what arrives, never more than `allowance(received)` ahead of it (`received`: the words
/// read so far, updated), and each byte is read once into its final place.
LargeBuffer read_segment(std::istream& input, std::size_t words, std::size_t& received) {
    LargeBuffer segment;
    std::size_t done = 0;
    while (done < words) {
        const std::size_t capacity = std::min(words, done + allowance(received));
        segment.grow(capacity * word_bytes);
        read_exactly(input, segment.data() + done * word_bytes, (capacity - done) * word_bytes);
        received += capacity - done;
        done = capacity;
    }
    return segment;
}

} // namespace

kj::ArrayPtr<capnp::word> OutputMessageBuilder::allocateSegment(unsigned minimum_words) {
    if (minimum_words > max_segment_words) {
        KJ_FAIL_REQUIRE("message needs a segment larger than the framing holds", minimum_words);
    }
    const unsigned words = std::max(minimum_words, next_words_);
    // The segments before are full, so what they hold tells what this one will: when most of
    // it is deferred strings, which stay zero, only the pages written should be faulted.
    const Filling filling = 2 * deferred_bytes_ > segment_bytes_ ? Filling::sparse : Filling::whole;
    LargeBuffer& segment =
        segments_.emplace_back(LargeBuffer::zeroed(std::size_t{words} * word_bytes, filling));
    segment_bytes_ += segment.size();
    // Both terms are below 2^29, so the sum cannot wrap.
    next_words_ = segments_.size() == 1 ? words : std::min(next_words_ + words, max_segment_words);
    return {reinterpret_cast<capnp::word*>(segment.data()), words};
}

void OutputMessageBuilder::fill_bytes(capnp::Data::Builder place, std::span<const std::uint8_t> bytes) {
    if (place.size() != bytes.size()) {
        KJ_FAIL_REQUIRE("byte string created with another length", place.size(), bytes.size());
    }
    if (bytes.empty()) {
        return;
    }
    if (bytes.size() < deferred_bytes_threshold) {
        std::memcpy(place.begin(), bytes.data(), bytes.size());
        return;
    }
    deferred_.push_back({place.begin(), bytes});
    deferred_bytes_ += bytes.size();
}

std::vector<std::span<const std::uint8_t>>
OutputMessageBuilder::framed_runs(std::vector<std::uint8_t>& table) {
    const Segments segments = getSegmentsForOutput();
    table = table_of(segments);
    // Strings lie in the segment they were created in, in address order within it; the
    // segments themselves may lie in any order.
    std::sort(deferred_.begin(), deferred_.end(),
              [](const Deferred& a, const Deferred& b) { return std::less<>()(a.place, b.place); });
    std::vector<std::span<const std::uint8_t>> runs = {table};
    runs.reserve(segments.size() + 2 * deferred_.size() + 1);
    for (const auto& segment : segments) {
        const auto* cursor = segment.asBytes().begin();
        const auto* const end = segment.asBytes().end();
        auto next = std::lower_bound(
            deferred_.begin(), deferred_.end(), cursor,
            [](const Deferred& d, const std::uint8_t* at) { return std::less<>()(d.place, at); });
        for (; next != deferred_.end() && std::less<>()(next->place, end); ++next) {
            if (cursor != next->place) {
                runs.emplace_back(cursor, next->place);
            }
            runs.push_back(next->bytes);
            cursor = next->place + next->bytes.size();
        }
        if (cursor != end) {
            runs.emplace_back(cursor, end);
        }
    }
    return runs;
}

void write_message(OutputMessageBuilder& builder, std::vector<std::uint8_t>& output) {
    std::vector<std::uint8_t> table;
    const auto runs = builder.framed_runs(table);
    std::size_t size = 0;
    for (const auto& run : runs) {
        size += run.size();
    }
    output.reserve(output.size() + size);
    for (const auto& run : runs) {
        output.insert(output.end(), run.begin(), run.end());
    }
}

void write_message(OutputMessageBuilder& builder, std::ostream& output) {
    std::vector<std::uint8_t> table;
    for (const auto& run : builder.framed_runs(table)) {
        write_all(output, run.data(), run.size());
    }
    if (!output.flush()) {
        KJ_FAIL_REQUIRE("output stream refused bytes");
    }
}

FramedMessage::FramedMessage(std::span<const std::uint8_t> input) {
    const std::size_t available = input.size() / word_bytes;
    if (available == 0) {
        KJ_FAIL_REQUIRE("message ends before its segment table", input.size());
    }
    const std::uint64_t segments = segment_count(input.data());
    const std::uint64_t table = table_words(segments);
    if (available < table) {
        KJ_FAIL_REQUIRE("message ends before its segment table", input.size());
    }
    const std::uint64_t total = table + segment_words(input.data(), segments);
    if (available < total) {
        KJ_FAIL_REQUIRE("message ends prematurely", total, available);
    }
    if (reinterpret_cast<std::uintptr_t>(input.data()) % alignof(capnp::word) == 0) {
        parse(reinterpret_cast<const std::uint64_t*>(input.data()), total);
        return;
    }
    const LargeBuffer& copy = storage_.emplace_back(LargeBuffer::uninitialised(total * word_bytes));
    std::memcpy(copy.data(), input.data(), total * word_bytes);
    parse(reinterpret_cast<const std::uint64_t*>(copy.data()), total);
}

FramedMessage::FramedMessage(std::istream& input) {
    std::uint8_t first[word_bytes];
    read_exactly(input, first, word_bytes);
    const std::uint64_t segments = segment_count(first);
    std::vector<std::uint8_t> table(table_words(segments) * word_bytes);
    std::memcpy(table.data(), first, word_bytes);
    read_exactly(input, table.data() + word_bytes, table.size() - word_bytes);
    segments_.reserve(segments);
    storage_.reserve(segments);
    std::size_t received = table.size() / word_bytes;
    for (std::uint64_t i = 0; i < segments; ++i) {
        const std::size_t words = segment_size(table.data(), i);
        storage_.push_back(read_segment(input, words, received));
        segments_.emplace_back(reinterpret_cast<const capnp::word*>(storage_.back().data()), words);
    }
    words_ = received;
    reader_ = std::make_unique<capnp::SegmentArrayMessageReader>(
        kj::arrayPtr(segments_.data(), segments_.size()), capnp_reader_options(words_));
}

void FramedMessage::parse(const std::uint64_t* words, std::size_t word_count) {
    words_ = word_count;
    reader_ = std::make_unique<capnp::FlatArrayMessageReader>(
        kj::arrayPtr(reinterpret_cast<const capnp::word*>(words), word_count),
        capnp_reader_options(word_count));
}

} // namespace tarn_package::detail
