/*
 * Implements the out-of-line RecordBuilder members: the budget setup, the refusal, and the copying
 * of texts, byte strings and number lists. Each copy is charged before its target is assigned, so
 * an oversized item throws from `refuse` before anything is allocated. Number lists are copied
 * with one memcpy when the host is little-endian and the elements lie as 32-bit numbers, and are
 * otherwise read one by one.
 */
#include "encoding/record_builder.hpp"

#include <bit>
#include <cstring>

#include <capnp/any.h>
#include <kj/debug.h>

#include <tarn_package/reader_options.hpp>

#include "checked.hpp"
#include "encoding/field_conversion.hpp"

namespace tarn_package::detail {
namespace {

// Texts up to this length live inside the string itself, already counted with its record.
const std::size_t inline_text_bytes = std::string().capacity();

} // namespace

// The budget is the words times `record_words_per_message_word`, plus `record_floor_words`, so
// even an empty message gets the floor. If either step overflows, the budget becomes unlimited.
RecordBuilder::RecordBuilder(std::size_t message_words) {
    const auto scaled = checked_mul<std::uint64_t>(message_words, record_words_per_message_word);
    const auto budget = scaled ? checked_add<std::uint64_t>(*scaled, record_floor_words) : std::nullopt;
    remaining_words_ = budget.value_or(std::numeric_limits<std::uint64_t>::max());
}

void RecordBuilder::refuse(std::size_t count, std::size_t bytes) const {
    // The kj exception carries the count, item size and remaining words as details. This throw is
    // how `charge` refuses.
    KJ_FAIL_REQUIRE("message would build more records than its size allows", count, bytes, remaining_words_);
}

Result<void> RecordBuilder::text(std::string& target, std::string_view view) {
    // UTF-8 is checked before charging, so an invalid text spends no budget and leaves `target`
    // untouched.
    if (auto fault = utf8_fault(view)) {
        return std::unexpected(std::move(*fault));
    }
    // Texts that fit the string's inline capacity cost nothing beyond their record. A longer one
    // is charged its length plus the terminator: 40 bytes charge 41, which rounds up to 6 words.
    if (view.size() > inline_text_bytes) {
        charge(view.size() + 1, 1);
    }
    target.assign(view);
    return {};
}

void RecordBuilder::data(std::vector<std::uint8_t>& target, capnp::Data::Reader data) {
    charge(data.size(), 1);
    target.assign(data.begin(), data.end());
}

void RecordBuilder::data(std::vector<std::uint8_t>& target, std::span<const std::uint8_t> data) {
    charge(data.size(), 1);
    target.assign(data.begin(), data.end());
}

void RecordBuilder::numbers(std::vector<std::uint32_t>& target, wire::NumberList list) {
    // The charge comes before the empty check; zero elements charge zero words.
    charge(list.size(), sizeof(std::uint32_t));
    if (list.size() == 0) {
        return;
    }
    if constexpr (std::endian::native == std::endian::little) {
        // When the list reports itself packed, one memcpy copies it. Otherwise, and always on
        // big-endian hosts, each element is read through indexing.
        if (list.packed()) {
            target.resize(list.size());
            std::memcpy(target.data(), list.data(), target.size() * sizeof(std::uint32_t));
            return;
        }
    }
    target.reserve(list.size());
    for (std::uint32_t i = 0; i < list.size(); ++i) {
        target.push_back(list[i]);
    }
}

void RecordBuilder::numbers(std::vector<std::uint32_t>& target, capnp::List<std::uint32_t>::Reader list) {
    charge(list.size(), sizeof(std::uint32_t));
    if (list.size() == 0) {
        return; // an absent list has no bytes to copy from
    }
    // A list of 32-bit elements lies in the message as the little-endian numbers themselves;
    // a list stored with wider elements (a struct list) is read element by element.
    const capnp::AnyList::Reader any(list);
    if constexpr (std::endian::native == std::endian::little) {
        // Only a list of 32-bit elements takes the raw copy; wider elements fall through to the
        // loop.
        if (any.getElementSize() == capnp::ElementSize::FOUR_BYTES) {
            const auto bytes = any.getRawBytes();
            target.resize(list.size());
            std::memcpy(target.data(), bytes.begin(), target.size() * sizeof(std::uint32_t));
            return;
        }
    }
    target.reserve(list.size());
    for (const std::uint32_t number : list) {
        target.push_back(number);
    }
}

} // namespace tarn_package::detail
