// Internal header, not for clients: columns of text for terminals, as the tool and the report
// views print them.
#pragma once

#include <algorithm>
#include <cstddef>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarn_package::detail {

/// Number of code points in valid UTF-8 `text`, taken as its width on a terminal.
[[nodiscard]] constexpr std::size_t display_width(std::string_view text) noexcept {
    std::size_t width = 0;
    for (const char byte : text) {
        width += (static_cast<unsigned char>(byte) & 0xc0) == 0x80 ? 0 : 1;
    }
    return width;
}

/// Columns sized to their widest cell and two spaces apart; numbers may be right-aligned, the
/// last column is left unpadded and no line ends in spaces. Cells must be valid UTF-8.
///
/// A column is padded to at most `max_padded_width` characters: a longer cell is written whole
/// and unpadded, shifting the rest of its line, so that one long name cannot pad every other row
/// of its column and the text stays about as large as the cells it shows.
class TextTable {
  public:
    enum class Align { Left, Right };

    static constexpr std::size_t max_padded_width = 48;

    void column(std::string header, Align align = Align::Left) {
        headers_.push_back(std::move(header));
        align_.push_back(align);
    }

    /// One row; it has a cell for every column.
    void row(std::vector<std::string> cells) { rows_.push_back(std::move(cells)); }

    /// Appends the header line and every row to `out`, each line after `indent`.
    void render(std::string& out, std::string_view indent = {}) const {
        each_line(indent, [&](const std::string& line) { out += line; });
    }

    /// Writes the header line and every row to `out`, each line after `indent`.
    void render(std::ostream& out, std::string_view indent = {}) const {
        each_line(indent, [&](const std::string& line) { out << line; });
    }

  private:
    template <class Sink>
    void each_line(std::string_view indent, Sink&& sink) const {
        std::vector<std::size_t> widths(headers_.size());
        for (std::size_t c = 0; c < headers_.size(); ++c) {
            widths[c] = std::min(display_width(headers_[c]), max_padded_width);
            for (const auto& cells : rows_) {
                widths[c] = std::max(widths[c], std::min(display_width(cells[c]), max_padded_width));
            }
        }
        sink(line(indent, headers_, widths));
        for (const auto& cells : rows_) {
            sink(line(indent, cells, widths));
        }
    }

    /// One line of the table, ending in a line feed.
    std::string line(std::string_view indent, const std::vector<std::string>& cells,
                     const std::vector<std::size_t>& widths) const {
        std::string text(indent);
        for (std::size_t c = 0; c < cells.size(); ++c) {
            const std::size_t width = display_width(cells[c]);
            const std::size_t pad = widths[c] > width ? widths[c] - width : 0;
            const bool last = c + 1 == cells.size();
            text += c == 0 ? "" : "  ";
            if (align_[c] == Align::Right) {
                text.append(pad, ' ');
                text += cells[c];
            } else {
                text += cells[c];
                text.append(last ? 0 : pad, ' ');
            }
        }
        text.erase(text.find_last_not_of(' ') + 1);
        return text + '\n';
    }

    std::vector<std::string> headers_;
    std::vector<Align> align_;
    std::vector<std::vector<std::string>> rows_;
};

} // namespace tarn_package::detail
