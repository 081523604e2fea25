// Internal header of the report views, not for clients: making the report's texts safe for
// each output format.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tarn_package::detail {

/// `text` as XML character data or attribute value: invalid UTF-8 and characters that XML does
/// not allow become U+FFFD, and & < > " ' become entity references.
[[nodiscard]] std::string xml_escape(std::string_view text);

/// Valid UTF-8 `text` cut to at most `width` code points, ending in "..." when it was cut.
[[nodiscard]] std::string fit(std::string_view text, std::size_t width);

/// As `fit`, ending in the one character "\u2026" when cut, for pictures where a column is not
/// a character; empty when `width` is 0.
[[nodiscard]] std::string fit_ellipsis(std::string_view text, std::size_t width);

} // namespace tarn_package::detail
