// Internal header, not for clients: texts from packages and from the system shown to people.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <utf8.h>

#include "text_format.hpp"

namespace tarn_package::detail {

namespace printable_detail {

// Code points that move the cursor, change a terminal's state or reorder what follows them:
// C0 controls, DEL, C1 controls and the bidirectional embedding, override and isolate marks.
[[nodiscard]] constexpr bool is_control(std::uint32_t code_point) noexcept {
    return code_point < 0x20 || (code_point >= 0x7f && code_point < 0xa0) ||
           (code_point >= 0x202a && code_point <= 0x202e) || (code_point >= 0x2066 && code_point <= 0x2069);
}

inline void append_escape(std::string& out, std::uint32_t code_point) {
    switch (code_point) {
    case '\n':
        out += "\\n";
        return;
    case '\t':
        out += "\\t";
        return;
    case '\r':
        out += "\\r";
        return;
    default:
        break;
    }
    const std::string digits = hex(code_point);
    out += code_point < 0x80 ? "\\x" : "\\u";
    out.append((code_point < 0x80 ? 2 : 4) - digits.size(), '0');
    out += digits;
}

[[nodiscard]] inline std::string hex_digit_pair(unsigned char byte) {
    const std::string digits = hex(byte);
    return digits.size() == 1 ? "0" + digits : digits;
}

} // namespace printable_detail

/// `text` as it may be shown on a terminal or in a line-oriented log: control characters
/// (newline "\n", tab "\t", carriage return "\r", others "\x1b" or "\u009b"), bidirectional marks
/// ("\u202e") and bytes that are not UTF-8 ("\xff") are written as escapes; every other
/// character, non-ASCII ones included, stays as it is. With `quote` set, that character and the
/// backslash are escaped too, so that the text can stand between two `quote`s.
[[nodiscard]] inline std::string printable(std::string_view text, char quote = '\0') {
    std::string out;
    out.reserve(text.size());
    auto position = text.begin();
    while (position != text.end()) {
        const auto invalid = utf8::find_invalid(position, text.end());
        while (position != invalid) {
            const auto start = position;
            const std::uint32_t code_point = utf8::unchecked::next(position);
            if (printable_detail::is_control(code_point)) {
                printable_detail::append_escape(out, code_point);
            } else if (quote != '\0' &&
                       (code_point == static_cast<unsigned char>(quote) || code_point == '\\')) {
                out += '\\';
                out += static_cast<char>(code_point);
            } else {
                out.append(start, position);
            }
        }
        if (position != text.end()) {
            out += "\\x";
            out += printable_detail::hex_digit_pair(static_cast<unsigned char>(*position));
            ++position;
        }
    }
    return out;
}

} // namespace tarn_package::detail
