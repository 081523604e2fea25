// Internal header, not for clients: the writers' check that every text of a record is UTF-8,
// driven by the field tables so that a new text field is checked without a change here.
#pragma once

#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include <tarn_package/fields.hpp>

#include "encoding/field_conversion.hpp"

namespace tarn_package::detail {

/// The `Utf8` fault of the first text in `value` (a text, a record or a list of either), in
/// field order, or nothing when every text is UTF-8.
template <class T>
[[nodiscard]] std::optional<PackageError> first_text_fault(const T& value) {
    if constexpr (std::is_same_v<T, std::string>) {
        return utf8_fault(value);
    } else if constexpr (DescribedRecord<T>) {
        std::optional<PackageError> fault;
        for_each_field(value, [&](std::string_view, const auto& member) {
            if (!fault) {
                fault = first_text_fault(member);
            }
        });
        return fault;
    } else if constexpr (is_list_v<T>) {
        if constexpr (!std::is_arithmetic_v<typename T::value_type>) {
            for (const auto& element : value) {
                if (auto fault = first_text_fault(element)) {
                    return fault;
                }
            }
        }
        return std::nullopt;
    } else {
        return std::nullopt; // numbers, enumerants, byte strings and number lists hold no text
    }
}

} // namespace tarn_package::detail
