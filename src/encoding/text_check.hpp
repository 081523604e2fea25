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

/// Finds the first text in `value` (a text, a record or a list of either), in field order, that
/// is not UTF-8: sets `fault` to its `Utf8` fault and returns true. The walk stops there.
template <class T>
[[nodiscard]] bool find_text_fault(const T& value, std::optional<PackageError>& fault) {
    if constexpr (std::is_same_v<T, std::string>) {
        fault = utf8_fault(value);
        return fault.has_value();
    } else if constexpr (DescribedRecord<T>) {
        bool found = false;
        for_each_field(value, [&](std::string_view, const auto& member) {
            found = found || find_text_fault(member, fault);
        });
        return found;
    } else if constexpr (is_list_v<T>) {
        if constexpr (!std::is_arithmetic_v<typename T::value_type>) {
            for (const auto& element : value) {
                if (find_text_fault(element, fault)) {
                    return true;
                }
            }
        }
        return false;
    } else {
        return false; // numbers, enumerants, byte strings and number lists hold no text
    }
}

/// The `Utf8` fault of the first text in `value`, in field order, or nothing when every text is
/// UTF-8.
template <class T>
[[nodiscard]] std::optional<PackageError> first_text_fault(const T& value) {
    std::optional<PackageError> fault;
    static_cast<void>(find_text_fault(value, fault));
    return fault;
}

} // namespace tarn_package::detail
