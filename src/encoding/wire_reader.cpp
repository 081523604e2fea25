/*
 * Decodes a framed Cap'n Proto message in place. The constructor checks the segment table and
 * fixes each segment's span, and root() reads the first pointer of segment 0. Each StructRef
 * accessor passes one pointer word to a Message reader. That reader loads the pointer once,
 * resolves far pointers through follow, and has object bound the target's whole extent inside its
 * segment. It then charges those words to the traversal allowance before building a view. Each
 * view keeps its segment id so its own pointers resolve in the right segment, and all reads of one
 * message draw on one allowance through const methods.
 */
#include "encoding/wire_reader.hpp"

#include <limits>

#include <kj/debug.h>

#include <tarn_package/reader_options.hpp>

namespace tarn_package::detail::wire {
namespace {

// Segment sizes, offsets and object extents are all counted in these 8-byte words.
constexpr std::size_t word_bytes = sizeof(Word);

// The most segments a message may declare, as many as the runtime's own readers accept. A
// message of this library's writer has a few dozen at most.
constexpr std::uint64_t max_segments = 512;

// Pointer kinds, in the two low bits of a pointer word.
constexpr Word struct_kind = 0;
constexpr Word list_kind = 1;
// Kind 3 has no constant: follow treats it like a struct or list pointer, and every reader then
// refuses it by its kind check.
constexpr Word far_kind = 2;

// List element sizes, in bits 32 to 34 of a list pointer.
enum ElementSize : unsigned {
    // The enumerators run 0 to 7 to match the 3-bit field that element_size extracts, and
    // element_bits is indexed by them.
    void_size,
    bit_size,
    byte_size,
    two_bytes,
    four_bytes,
    eight_bytes,
    pointer_size,
    composite
};

constexpr Word kind_of(Word ref) noexcept {
    return ref & 3;
}

// The signed word offset of a struct or list pointer, counted from the word after the pointer.
constexpr std::int64_t offset_of(Word ref) noexcept {
    // Bits 2 to 31 as a signed 30-bit value: the low half is read as int32 and shifted
    // arithmetically, so a low half of 0xfffffffc gives -1, an object that starts at the pointer
    // word itself.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(ref)) >> 2;
}

constexpr std::uint32_t struct_data_words(Word ref) noexcept {
    return static_cast<std::uint16_t>(ref >> 32);
}

constexpr std::uint16_t struct_pointers(Word ref) noexcept {
    return static_cast<std::uint16_t>(ref >> 48);
}

constexpr unsigned element_size(Word ref) noexcept {
    return static_cast<unsigned>((ref >> 32) & 7);
}

constexpr std::uint32_t element_count(Word ref) noexcept {
    // Bits 35 to 63, at most 2^29 - 1: a count of elements for most sizes, but of the elements'
    // words, tag excluded, for a composite list.
    return static_cast<std::uint32_t>(ref >> 35);
}

// Bits of data per element, and whether the element is a pointer, for each element size.
constexpr std::uint64_t element_bits[] = {0, 1, 8, 16, 32, 64, 0, 0};

} // namespace

Message::Message(std::span<const std::uint8_t> input) {
    // A trailing partial word is ignored, and the table needs at least one word, so input shorter
    // than 8 bytes fails here.
    const std::size_t available = input.size() / word_bytes;
    if (available == 0) {
        KJ_FAIL_REQUIRE("message ends before its segment table", input.size());
    }
    const auto* const words = reinterpret_cast<const Word*>(input.data());
    // The table is loaded once, and every bound below comes from that copy.
    const Word first = load<Word>(words);
    // The low half holds the segment count minus one, so the count runs from 1 to 2^32 without
    // wrapping in 64 bits; the high half is segment 0's size.
    const std::uint64_t count = (first & 0xffffffff) + 1;
    if (count > max_segments) {
        KJ_FAIL_REQUIRE("message has too many segments", count);
    }
    // The table is a 32-bit count plus one 32-bit size per segment, padded to a whole word: 4 *
    // (count + 1) bytes, so 1 segment takes 1 word and 2 or 3 segments take 2.
    const std::uint64_t table = (count + 2) / 2;
    if (available < table) {
        KJ_FAIL_REQUIRE("message ends before its segment table", input.size());
    }
    std::vector<std::uint64_t> sizes(count);
    sizes[0] = first >> 32;
    for (std::uint64_t i = 1; i < count; ++i) {
        // Size i sits at byte 4 + 4 * i, all inside the table words checked above; size 0 came
        // from the high half of the first word.
        sizes[i] = load<std::uint32_t>(input.data() + 4 + 4 * i);
    }
    std::uint64_t total = table; // at most 512 sizes below 2^32 each: cannot wrap
    for (const std::uint64_t size : sizes) {
        total += size;
    }
    // Every segment must lie wholly inside input before any span is made; bytes past total are
    // never touched.
    if (available < total) {
        KJ_FAIL_REQUIRE("message ends prematurely", total, available);
    }
    segments_.reserve(count);
    std::uint64_t at = table;
    for (const std::uint64_t size : sizes) {
        // Segments follow the table back to back in table order, each span starting where the
        // previous one ended.
        segments_.emplace_back(words + at, size);
        at += size;
    }
    words_ = total;
    traversal_left_ = capnp_reader_options(words_).traversalLimitInWords;
}

// No segment table is read: the caller's spans are used as given, and the allowance is sized from
// words, not from the spans.
Message::Message(std::vector<std::span<const Word>> segments, std::size_t words)
    : segments_(std::move(segments)), words_(words),
      traversal_left_(capnp_reader_options(words).traversalLimitInWords) {}

// The root pointer is word 0 of segment 0; an all-zero root yields a struct whose fields all read
// as defaults.
StructRef Message::root() const {
    if (segments_.empty() || segments_[0].empty()) {
        KJ_FAIL_REQUIRE("message has no root pointer");
    }
    return read_struct(0, segments_[0].data());
}

// Far pointers carry a 32-bit segment id, so every id they name is checked against the table here.
std::span<const Word> Message::segment(std::uint64_t id) const {
    if (id >= segments_.size()) {
        KJ_FAIL_REQUIRE("message has a far pointer to a segment it lacks", id);
    }
    return segments_[id];
}

// Each read draws down the one allowance, even a read of an object already read, so pointers that
// lead to one shared object many times exhaust it.
void Message::charge(std::uint64_t words) const {
    if (words > traversal_left_) {
        KJ_FAIL_REQUIRE("exceeded message traversal limit");
    }
    traversal_left_ -= words;
}

// Testing words against size - index instead of index + words against size cannot wrap: index 10
// with 5 words in a 12-word segment fails, since 5 > 2.
const Word* Message::object(std::uint32_t segment_id, std::uint64_t index, std::uint64_t words) const {
    const auto bounds = segment(segment_id);
    if (index > bounds.size() || words > bounds.size() - index) {
        KJ_FAIL_REQUIRE("message contains a pointer out of bounds");
    }
    return bounds.data() + index;
}

// Far pointers lead to a landing pad: one word that is the object's pointer, or two words (a far
// pointer to the object's start, then a tag with its kind and sizes).
Message::Target Message::follow(std::uint32_t segment_id, const Word* location, Word ref) const {
    // A struct or list target lies relative to the word after the pointer, in the pointer's
    // segment. Only a negative index is refused here; the upper bound is left to object once the
    // extent is known.
    if (kind_of(ref) != far_kind) {
        const auto here = static_cast<std::int64_t>(location - segments_[segment_id].data());
        const std::int64_t index = here + 1 + offset_of(ref);
        if (index < 0) {
            KJ_FAIL_REQUIRE("message contains a pointer out of bounds");
        }
        return {ref, segment_id, static_cast<std::uint64_t>(index)};
    }
    // Far pointer layout: bit 2 is the double-far flag, bits 3 to 31 the landing pad's word index,
    // and bits 32 to 63 the pad's segment id.
    const auto pad_segment = static_cast<std::uint32_t>(ref >> 32);
    const std::uint64_t pad_index = (ref >> 3) & ((Word{1} << 29) - 1);
    const bool double_far = ((ref >> 2) & 1) != 0;
    const Word* pad = object(pad_segment, pad_index, double_far ? 2 : 1);
    if (!double_far) {
        const Word landing = load<Word>(pad);
        // A single pad must hold a struct or list pointer, whose offset counts from the pad's own
        // position in the pad's segment.
        if (kind_of(landing) == far_kind) {
            KJ_FAIL_REQUIRE("far pointer leads to another far pointer");
        }
        const std::int64_t index = static_cast<std::int64_t>(pad_index) + 1 + offset_of(landing);
        if (index < 0) {
            KJ_FAIL_REQUIRE("message contains a pointer out of bounds");
        }
        return {landing, pad_segment, static_cast<std::uint64_t>(index)};
    }
    // In a double pad the far word says where the object starts and the tag gives its kind and
    // sizes, so the tag's own offset bits go unused.
    const Word far = load<Word>(pad);
    const Word tag = load<Word>(pad + 1);
    if (kind_of(far) != far_kind || ((far >> 2) & 1) != 0) {
        KJ_FAIL_REQUIRE("the first word of a double-far landing pad must be a far pointer");
    }
    const auto object_segment = static_cast<std::uint32_t>(far >> 32);
    // Only the segment id is checked here; the object's extent is bounded later by object, once
    // the reader knows the object's size.
    static_cast<void>(segment(object_segment));
    return {tag, object_segment, (far >> 3) & ((Word{1} << 29) - 1)};
}

StructRef Message::read_struct(std::uint32_t segment_id, const Word* location) const {
    StructRef result;
    result.message_ = this;
    // A pointer index past the pointer section arrives as nullptr and reads like an absent
    // pointer.
    const Word ref = location == nullptr ? 0 : load<Word>(location);
    if (ref == 0) {
        return result; // absent: every field reads as its default
    }
    const Target target = follow(segment_id, location, ref);
    if (kind_of(target.ref) != struct_kind) {
        KJ_FAIL_REQUIRE("message contains a non-struct pointer where a struct was expected");
    }
    const std::uint32_t data_words = struct_data_words(target.ref);
    const std::uint16_t pointers = struct_pointers(target.ref);
    // The whole struct, data and pointers together, must fit in its segment before any part of it
    // is viewed.
    const Word* start = object(target.segment, target.index, std::uint64_t{data_words} + pointers);
    charge(std::uint64_t{data_words} + pointers);
    result.data_ = reinterpret_cast<const std::uint8_t*>(start);
    // The data size is kept in bits, so field() handles this struct and the narrower structs taken
    // from lists of primitives alike.
    result.data_bits_ = std::uint64_t{data_words} * 64;
    result.pointers_ = start + data_words;
    result.pointer_count_ = pointers;
    // After a far pointer, the object's segment differs from the pointer's, and the struct's own
    // pointers must resolve against the object's.
    result.segment_ = target.segment;
    return result;
}

StructList Message::read_struct_list(std::uint32_t segment_id, const Word* location) const {
    StructList result;
    result.first_.message_ = this;
    const Word ref = location == nullptr ? 0 : load<Word>(location);
    if (ref == 0) {
        return result;
    }
    const Target target = follow(segment_id, location, ref);
    if (kind_of(target.ref) != list_kind) {
        KJ_FAIL_REQUIRE("message contains a non-list pointer where a list was expected");
    }
    const unsigned size = element_size(target.ref);
    const std::uint32_t count = element_count(target.ref);
    result.first_.segment_ = target.segment;
    if (size == composite) {
        // `count` is the words of the elements; a tag word before them says how many there are.
        const Word* tag_at = object(target.segment, target.index, std::uint64_t{count} + 1);
        const Word tag = load<Word>(tag_at);
        if (kind_of(tag) != struct_kind) {
            KJ_FAIL_REQUIRE("a list of structs must have a struct tag");
        }
        // The element count sits in bits 2 to 31 of the tag, where a struct pointer keeps its
        // offset.
        const auto elements = static_cast<std::uint32_t>((tag & 0xffffffff) >> 2);
        const std::uint32_t data_words = struct_data_words(tag);
        const std::uint16_t pointers = struct_pointers(tag);
        const std::uint64_t step = std::uint64_t{data_words} + pointers;
        // The elements must fit in the declared words: 3 elements of 2 data words and 1 pointer
        // need 9 words, so count must be at least 9.
        if (std::uint64_t{elements} * step > count) {
            KJ_FAIL_REQUIRE("a list of structs overruns its word count");
        }
        // Elements of no size cost one word each, so that a short message cannot declare many.
        charge(step == 0 ? elements : std::uint64_t{count} + 1);
        result.first_.data_ = reinterpret_cast<const std::uint8_t*>(tag_at + 1);
        result.first_.data_bits_ = std::uint64_t{data_words} * 64;
        result.first_.pointers_ = tag_at + 1 + data_words;
        result.first_.pointer_count_ = pointers;
        result.step_bytes_ = step * word_bytes;
        result.count_ = elements;
        return result;
    }
    // Bit lists cannot be stepped in whole bytes, so they are the only non-composite lists
    // refused; other primitive and pointer lists are read as structs of one field.
    if (size == bit_size) {
        KJ_FAIL_REQUIRE("message contains a list of bits where a list of structs was expected");
    }
    // A pointer list steps one word per element and has no data bits; a void list steps 0 and
    // occupies no words.
    const std::uint64_t step_bits = size == pointer_size ? 64 : element_bits[size];
    // Rounded up to whole words: 5 two-byte elements take 80 bits, so 2 words.
    const std::uint64_t words = (std::uint64_t{count} * step_bits + 63) / 64;
    const Word* start = object(target.segment, target.index, words);
    // Void elements cost one word each, as zero-sized composite elements do.
    charge(step_bits == 0 ? count : words);
    result.first_.data_ = reinterpret_cast<const std::uint8_t*>(start);
    result.first_.data_bits_ = element_bits[size];
    result.first_.pointers_ = start;
    // Only a pointer list gives each element a pointer, and operator[] moves pointers_ by the same
    // step as data_.
    result.first_.pointer_count_ = size == pointer_size ? 1 : 0;
    result.step_bytes_ = step_bits / 8;
    result.count_ = count;
    return result;
}

// Accepts lists of 4- or 8-byte elements, or composite lists whose elements have data; each
// element yields its first 4 bytes.
NumberList Message::read_numbers(std::uint32_t segment_id, const Word* location) const {
    NumberList result;
    const Word ref = location == nullptr ? 0 : load<Word>(location);
    if (ref == 0) {
        return result;
    }
    const Target target = follow(segment_id, location, ref);
    if (kind_of(target.ref) != list_kind) {
        KJ_FAIL_REQUIRE("message contains a non-list pointer where a list was expected");
    }
    const unsigned size = element_size(target.ref);
    const std::uint32_t count = element_count(target.ref);
    if (size == composite) {
        const Word* tag_at = object(target.segment, target.index, std::uint64_t{count} + 1);
        const Word tag = load<Word>(tag_at);
        if (kind_of(tag) != struct_kind) {
            KJ_FAIL_REQUIRE("a list of structs must have a struct tag");
        }
        const auto elements = static_cast<std::uint32_t>((tag & 0xffffffff) >> 2);
        const std::uint64_t step = std::uint64_t{struct_data_words(tag)} + struct_pointers(tag);
        // Each element needs a data word to hold its number; pointer-only elements have none.
        if (struct_data_words(tag) == 0) {
            KJ_FAIL_REQUIRE("expected a list of numbers but got a list of pointer-only structs");
        }
        if (std::uint64_t{elements} * step > count) {
            KJ_FAIL_REQUIRE("a list of structs overruns its word count");
        }
        charge(std::uint64_t{count} + 1);
        result.first_ = reinterpret_cast<const std::uint8_t*>(tag_at + 1);
        result.step_bytes_ = step * word_bytes;
        result.count_ = elements;
        return result;
    }
    if (size != four_bytes && size != eight_bytes) {
        KJ_FAIL_REQUIRE("message contains a list of another element size where numbers were expected");
    }
    const std::uint64_t step_bits = element_bits[size];
    const std::uint64_t words = (std::uint64_t{count} * step_bits + 63) / 64;
    // The first 4 bytes of a 64-bit element are its low 32 bits on the little-endian wire, and
    // load gives them as such on any host.
    result.first_ = reinterpret_cast<const std::uint8_t*>(object(target.segment, target.index, words));
    charge(words);
    result.step_bytes_ = step_bits / 8;
    result.count_ = count;
    return result;
}

// Text and byte strings are both byte lists. For text the last byte must be NUL and is cut off, so
// "hi" is stored as 3 bytes in 1 word and comes back as 2.
std::span<const std::uint8_t> Message::read_bytes(std::uint32_t segment_id, const Word* location,
                                                  bool text) const {
    const Word ref = location == nullptr ? 0 : load<Word>(location);
    if (ref == 0) {
        return {};
    }
    const Target target = follow(segment_id, location, ref);
    if (kind_of(target.ref) != list_kind || element_size(target.ref) != byte_size) {
        KJ_FAIL_REQUIRE("message contains a pointer of another kind where bytes were expected");
    }
    const std::uint32_t count = element_count(target.ref);
    const std::uint64_t words = (std::uint64_t{count} + 7) / 8;
    const auto* start = reinterpret_cast<const std::uint8_t*>(object(target.segment, target.index, words));
    charge(words);
    if (!text) {
        return {start, count};
    }
    // The final byte is loaded once, and the returned extent stays fixed even if that byte later
    // changes.
    if (count == 0 || load<std::uint8_t>(start + count - 1) != 0) {
        KJ_FAIL_REQUIRE("message contains text that is not NUL-terminated");
    }
    return {start, count - 1};
}

// Each accessor hands its pointer word, or nullptr past the pointer section, to the matching
// reader along with this struct's segment.
std::string_view StructRef::text(std::uint16_t index) const {
    const auto bytes = message_->read_bytes(segment_, pointer(index), true);
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

std::span<const std::uint8_t> StructRef::bytes(std::uint16_t index) const {
    return message_->read_bytes(segment_, pointer(index), false);
}

StructRef StructRef::child(std::uint16_t index) const {
    return message_->read_struct(segment_, pointer(index));
}

StructList StructRef::list(std::uint16_t index) const {
    return message_->read_struct_list(segment_, pointer(index));
}

NumberList StructRef::numbers(std::uint16_t index) const {
    return message_->read_numbers(segment_, pointer(index));
}

// The index is not checked against count_. data_ and pointers_ move by the same byte step, so in a
// pointer list element 2's pointer is 16 bytes past the first.
StructRef StructList::operator[](std::uint32_t index) const noexcept {
    StructRef element = first_;
    const std::size_t offset = static_cast<std::size_t>(index) * step_bytes_;
    element.data_ += offset;
    element.pointers_ =
        reinterpret_cast<const Word*>(reinterpret_cast<const std::uint8_t*>(first_.pointers_) + offset);
    return element;
}

} // namespace tarn_package::detail::wire
