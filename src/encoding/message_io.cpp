#include "encoding/message_io.hpp"

#include <algorithm>
#include <cstring>
#include <istream>
#include <memory>
#include <ostream>
#include <utility>

#include <kj/debug.h>

#include <tarn_package/reader_options.hpp>

#include "little_endian.hpp"

namespace tarn_package::detail {
namespace {

constexpr std::size_t word_bytes = sizeof(capnp::word);

// The most segments a message may declare, as many as the runtime's own readers accept. A
// message of this library's writer has a few dozen at most, since each new segment is at least
// as large as all before it.
constexpr std::uint64_t max_segments = 512;

// A stream's segment is allocated whole only when it is at most twice what has already arrived,
// or this first allowance (64 KiB); a larger one is read in pieces that grow with what has
// arrived and then joined. So a segment table claiming more than the stream holds never makes
// the reader allocate what it claims, only a small multiple of what came. The writer's segments
// after the first are about as large as all before them together, so they are read straight
// into their own block.
constexpr std::size_t first_stream_chunk_words = 8192;

using Segments = kj::ArrayPtr<const kj::ArrayPtr<const capnp::word>>;

std::unique_ptr<capnp::word[]> uninitialised_words(std::size_t count) {
    return std::make_unique_for_overwrite<capnp::word[]>(count);
}

// The segment table opens with the segment count less one, then one 32-bit size in words per
// segment, padded to whole words.
std::uint64_t segment_count(const std::uint8_t* first_word) {
    const std::uint64_t count = std::uint64_t{load_le32(first_word)} + 1;
    if (count > max_segments) {
        KJ_FAIL_REQUIRE("message has too many segments", count);
    }
    return count;
}

std::uint64_t table_words(std::uint64_t segments) {
    return (segments + 2) / 2;
}

std::uint64_t segment_size(const std::uint8_t* table, std::uint64_t index) {
    return load_le32(table + 4 + 4 * index);
}

// Cannot overflow: at most 512 sizes below 2^32 each.
std::uint64_t segment_words(const std::uint8_t* table, std::uint64_t segments) {
    std::uint64_t words = 0;
    for (std::uint64_t i = 0; i < segments; ++i) {
        words += segment_size(table, i);
    }
    return words;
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

kj::ArrayPtr<const std::uint8_t> bytes_of(kj::ArrayPtr<const capnp::word> segment) {
    return segment.asBytes();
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

/// One segment of `words` words read from `input`, allocated within what `received` (the words
/// read so far, updated) vouches for.
std::unique_ptr<capnp::word[]> read_segment(std::istream& input, std::size_t words, std::size_t& received) {
    std::vector<std::pair<std::unique_ptr<capnp::word[]>, std::size_t>> pieces;
    std::size_t done = 0;
    while (words - done > allowance(received)) {
        const std::size_t piece = allowance(received);
        auto block = uninitialised_words(piece);
        read_exactly(input, block.get(), piece * word_bytes);
        pieces.emplace_back(std::move(block), piece);
        done += piece;
        received += piece;
    }
    auto segment = uninitialised_words(words);
    std::size_t joined = 0;
    for (const auto& [block, size] : pieces) {
        std::memcpy(segment.get() + joined, block.get(), size * word_bytes);
        joined += size;
    }
    pieces.clear();
    read_exactly(input, segment.get() + done, (words - done) * word_bytes);
    received += words - done;
    return segment;
}

} // namespace

void write_message(capnp::MessageBuilder& builder, std::vector<std::uint8_t>& output) {
    const Segments segments = builder.getSegmentsForOutput();
    const std::vector<std::uint8_t> table = table_of(segments);
    std::size_t size = table.size();
    for (const auto& segment : segments) {
        size += segment.size() * word_bytes;
    }
    output.reserve(output.size() + size);
    output.insert(output.end(), table.begin(), table.end());
    for (const auto& segment : segments) {
        const auto bytes = bytes_of(segment);
        output.insert(output.end(), bytes.begin(), bytes.end());
    }
}

void write_message(capnp::MessageBuilder& builder, std::ostream& output) {
    const Segments segments = builder.getSegmentsForOutput();
    const std::vector<std::uint8_t> table = table_of(segments);
    write_all(output, table.data(), table.size());
    for (const auto& segment : segments) {
        write_all(output, segment.begin(), segment.size() * word_bytes);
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
    auto& copy = storage_.emplace_back(uninitialised_words(total));
    std::memcpy(copy.get(), input.data(), total * word_bytes);
    parse(reinterpret_cast<const std::uint64_t*>(copy.get()), total);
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
        segments_.emplace_back(storage_.back().get(), words);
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
