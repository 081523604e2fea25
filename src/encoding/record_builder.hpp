// Internal header, not for clients: the readers' construction of records from a message, in
// place and within the budget that the message's size allows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <capnp/blob.h>
#include <capnp/list.h>

#include <tarn_package/error.hpp>

#include "checked.hpp"
#include "encoding/wire_reader.hpp"

namespace tarn_package::detail {

/// Builds the records of one message in place, in their final slots, and counts what it builds
/// against the message's record budget (`record_words_per_message_word`): every record of a list
/// at its own size, and the bytes that texts, byte strings and number lists hold outside their
/// record. A message that would build more than its budget is refused with a runtime fault
/// before the list, text or bytes that would exceed it are allocated.
class RecordBuilder {
  public:
    explicit RecordBuilder(std::size_t message_words);

    /// Copies a message text into `target`, or fails with `Utf8` and the length of its valid
    /// prefix.
    [[nodiscard]] Result<void> text(std::string& target, capnp::Text::Reader text) {
        return this->text(target, std::string_view(text.begin(), text.size()));
    }
    [[nodiscard]] Result<void> text(std::string& target, std::string_view text);

    void data(std::vector<std::uint8_t>& target, capnp::Data::Reader data);
    void data(std::vector<std::uint8_t>& target, std::span<const std::uint8_t> data);

    void numbers(std::vector<std::uint32_t>& target, capnp::List<std::uint32_t>::Reader list);
    void numbers(std::vector<std::uint32_t>& target, wire::NumberList list);

    /// Fills `target` with one record per element of `list`, each built in place by
    /// `convert(element, record)`; the first failure ends the list.
    template <class Record, class ListReader, class Convert>
    [[nodiscard]] Result<void> list(std::vector<Record>& target, ListReader list, Convert&& convert) {
        charge(std::size_t{list.size()}, sizeof(Record));
        target.reserve(list.size());
        for (auto element : list) {
            if (auto converted = convert(element, target.emplace_back()); !converted) {
                return converted;
            }
        }
        return {};
    }

    /// A list whose records cannot fail.
    template <class Record, class ListReader, class Convert>
    void plain_list(std::vector<Record>& target, ListReader list, Convert&& convert) {
        charge(std::size_t{list.size()}, sizeof(Record));
        target.reserve(list.size());
        for (auto element : list) {
            convert(element, target.emplace_back());
        }
    }

    /// Counts `count` items of `bytes` each; throws when the budget cannot hold them. Inline,
    /// since it runs for every list and long text of a message. Public for readers that keep
    /// views of what they count instead of building it, so that they refuse what a build would.
    void charge(std::size_t count, std::size_t bytes) {
        const auto total = checked_mul(count, bytes);
        if (!total) {
            refuse(count, bytes);
        }
        const std::uint64_t words = *total / word_bytes + (*total % word_bytes != 0);
        if (words > remaining_words_) {
            refuse(count, bytes);
        }
        remaining_words_ -= words;
    }

    /// The bytes of records the budget still allows.
    [[nodiscard]] std::uint64_t remaining_bytes() const noexcept {
        return remaining_words_ > std::numeric_limits<std::uint64_t>::max() / word_bytes
                   ? std::numeric_limits<std::uint64_t>::max()
                   : remaining_words_ * word_bytes;
    }

  private:
    /// Throws the runtime fault of a message that would build more than its budget.
    [[noreturn]] void refuse(std::size_t count, std::size_t bytes) const;

    static constexpr std::size_t word_bytes = 8;

    std::uint64_t remaining_words_;
};

} // namespace tarn_package::detail
