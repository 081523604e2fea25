/*
 * Prepares report texts for output. xml_escape first repairs invalid UTF-8, then walks the
 * repaired text one code point at a time: it turns the five XML markup characters into entity
 * references and characters outside the XML 1.0 set into U+FFFD. fit and fit_ellipsis cut text
 * wider than a column, and display_width decides whether a cut is needed. They count code points
 * by skipping UTF-8 continuation bytes, so a cut never splits a multi-byte character.
 */
#include "text.hpp"
#include "text_table.hpp"

#include <cstdint>
#include <iterator>

#include <utf8.h>

namespace tarn_package::detail {

namespace {

constexpr std::uint32_t replacement = 0xfffd;

// Runs before escaping so that utf8::next in xml_escape, which throws on a bad sequence, only ever
// sees valid UTF-8.
std::string valid_utf8(std::string_view text) {
    std::string repaired;
    repaired.reserve(text.size());
    utf8::replace_invalid(text.begin(), text.end(), std::back_inserter(repaired), replacement);
    return repaired;
}

/// Characters of XML 1.0 documents: no C0 controls but tab, line feed and carriage return, and
/// neither U+FFFE nor U+FFFF (surrogates never survive the UTF-8 repair).
bool xml_char(std::uint32_t code_point) noexcept {
    if (code_point < 0x20) {
        return code_point == '\t' || code_point == '\n' || code_point == '\r';
    }
    // Any other code point from 0x20 up passes.
    return code_point != 0xfffe && code_point != 0xffff;
}

// Continuation bytes have the form 10xxxxxx; the fitting loops count only the other bytes, one per
// code point.
bool is_continuation(char byte) noexcept {
    return (static_cast<unsigned char>(byte) & 0xc0) == 0x80;
}

} // namespace

std::string xml_escape(std::string_view text) {
    const std::string repaired = valid_utf8(text);
    std::string escaped;
    escaped.reserve(repaired.size());
    auto it = repaired.begin();
    while (it != repaired.end()) {
        // Keeps the start of the encoded character, so an allowed character is copied as its own
        // bytes.
        const auto first = it;
        const std::uint32_t code_point = utf8::next(it, repaired.end());
        switch (code_point) {
        case '&':
            escaped += "&amp;";
            break;
        case '<':
            escaped += "&lt;";
            break;
        case '>':
            escaped += "&gt;";
            break;
        case '"':
            escaped += "&quot;";
            break;
        case '\'':
            escaped += "&apos;";
            break;
        default:
            if (xml_char(code_point)) {
                escaped.append(first, it);
            } else {
                utf8::append(replacement, std::back_inserter(escaped));
            }
        }
    }
    return escaped;
}

std::string fit(std::string_view text, std::size_t width) {
    if (display_width(text) <= width) {
        return std::string(text);
    }
    // Three columns go to "...", so width 10 keeps 7 code points; a width of 3 or less keeps none,
    // and the dots shrink to the width.
    const std::size_t kept = width > 3 ? width - 3 : 0;
    std::size_t count = 0;
    std::size_t end = 0;
    // Goes on past the count while the next byte is a continuation byte, so the last kept
    // character is complete.
    while (end < text.size() && (count < kept || is_continuation(text[end]))) {
        count += is_continuation(text[end]) ? 0U : 1U;
        ++end;
    }
    return std::string(text.substr(0, end)) + std::string(width > 3 ? 3 : width, '.');
}

std::string fit_ellipsis(std::string_view text, std::size_t width) {
    if (display_width(text) <= width) {
        return std::string(text);
    }
    if (width == 0) {
        return {};
    }
    std::size_t count = 0;
    std::size_t end = 0;
    // One column goes to the ellipsis, so width 5 keeps 4 code points.
    while (end < text.size() && (count < width - 1 || is_continuation(text[end]))) {
        count += is_continuation(text[end]) ? 0U : 1U;
        ++end;
    }
    return std::string(text.substr(0, end)) + "\u2026";
}

} // namespace tarn_package::detail
