// Internal header of the JSON form: the bytes of a JSON text as the parser reads them, one at a
// time, with the bounds that keep a parse linear and its memory bounded whatever the text holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <streambuf>

namespace tarn_package::detail {

/// The next byte of text held in memory, or -1 at its end.
class MemoryBytes {
  public:
    MemoryBytes(const char* first, const char* last) noexcept : at_(first), end_(last) {}
    int next() noexcept { return at_ == end_ ? -1 : static_cast<unsigned char>(*at_++); }

  private:
    const char* at_;
    const char* end_;
};

/// The next byte of a stream, or -1 at its end; takes nothing beyond the byte asked for.
class StreamBytes {
  public:
    explicit StreamBytes(std::streambuf& buffer) noexcept : buffer_(&buffer) {}
    int next() {
        const auto c = buffer_->sbumpc();
        return c == std::streambuf::traits_type::eof() ? -1 : static_cast<unsigned char>(c);
    }

  private:
    std::streambuf* buffer_;
};

/// Raised when a text goes past the reader's byte limit.
struct TextTooLong {};

/// A line and column as the JSON library counts them: the column is the number of characters
/// read on the line, so a fault at the first character of a line is at column 1.
struct TextPosition {
    std::uint64_t line = 1;
    std::uint64_t column = 0;
};

/// Hands the parser the bytes of `Bytes` with three changes that leave every JSON text its
/// meaning. A run of whitespace outside strings reaches the parser as one character, because the
/// parser keeps every character since its last string or number for its messages: endless
/// whitespace would grow it without end. A NUL byte outside strings ends the text, as the parser
/// expects; the reader remembers where, so that the caller refuses it instead of taking it for
/// the end. Every byte, whitespace included, counts against `limit`.
template <class Bytes>
class TextReader {
  public:
    TextReader(Bytes bytes, std::uint64_t limit) noexcept : bytes_(bytes), limit_(limit) {}

    /// Whether the text has ended; the parser asks once before each character it takes.
    bool at_end() {
        if (!pending_) {
            current_ = next_delivered();
            pending_ = true;
        }
        if (current_ >= 0) {
            return false;
        }
        // The parser counts the end of the text as a character, once each time it meets it.
        ++calls_;
        ++position_.column;
        return true;
    }

    char current() const noexcept { return static_cast<char>(current_); }

    void take() noexcept {
        pending_ = false;
        ++calls_;
    }

    /// Whether the bytes ran out, which a NUL byte does not count as.
    [[nodiscard]] bool reached_end() const noexcept { return ended_ && !stopped_at_nul_; }

    /// Where the text stopped at a NUL byte outside a string, if it did.
    [[nodiscard]] bool stopped_at_nul() const noexcept { return stopped_at_nul_; }
    [[nodiscard]] TextPosition nul_position() const noexcept { return nul_position_; }

    /// Where the parser is, given its own count of the characters it has read: it may have put
    /// the last one back (after a number), and that one is then not counted.
    [[nodiscard]] TextPosition position(std::uint64_t parser_count) const noexcept {
        TextPosition at = position_;
        if (calls_ == parser_count + 1) {
            if (at.column > 0) {
                --at.column;
            } else if (at.line > 1) {
                --at.line;
                at.column = previous_line_columns_;
            }
        }
        return at;
    }

  private:
    enum class Place : std::uint8_t { Outside, InString, AfterBackslash };

    static constexpr bool is_space(int c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

    // The next character for the parser, or -1 at the end of the text.
    int next_delivered() {
        if (ended_) {
            return -1;
        }
        for (;;) {
            const int c = bytes_.next();
            if (c < 0) {
                ended_ = true;
                return -1;
            }
            if (++bytes_read_ > limit_) {
                throw TextTooLong{};
            }
            if (place_ == Place::Outside && c == 0) {
                ended_ = true;
                stopped_at_nul_ = true;
                nul_position_ = {position_.line, position_.column + 1};
                return -1;
            }
            count(c);
            if (place_ == Place::Outside) {
                if (is_space(c)) {
                    if (after_space_) {
                        continue;
                    }
                    after_space_ = true;
                } else {
                    after_space_ = false;
                    if (c == '"') {
                        place_ = Place::InString;
                    }
                }
            } else if (place_ == Place::AfterBackslash) {
                place_ = Place::InString;
            } else if (c == '\\') {
                place_ = Place::AfterBackslash;
            } else if (c == '"') {
                place_ = Place::Outside;
            }
            return c;
        }
    }

    void count(int c) noexcept {
        ++position_.column;
        if (c == '\n') {
            ++position_.line;
            previous_line_columns_ = position_.column;
            position_.column = 0;
        }
    }

    Bytes bytes_;
    std::uint64_t limit_;
    std::uint64_t bytes_read_ = 0;
    std::uint64_t calls_ = 0; // characters handed over, and ends met, as the parser counts them
    TextPosition position_;
    std::uint64_t previous_line_columns_ = 0;
    TextPosition nul_position_;
    int current_ = -1;
    bool pending_ = false;
    bool ended_ = false;
    bool stopped_at_nul_ = false;
    bool after_space_ = false;
    Place place_ = Place::Outside;
};

/// The input iterator the JSON library reads a TextReader through; a default-constructed one is
/// the end.
template <class Bytes>
class TextIterator {
  public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = char;

    TextIterator() = default;
    explicit TextIterator(TextReader<Bytes>& reader) noexcept : reader_(&reader) {}

    char operator*() const noexcept { return reader_->current(); }
    TextIterator& operator++() noexcept {
        reader_->take();
        return *this;
    }
    TextIterator operator++(int) noexcept {
        TextIterator before = *this;
        ++*this;
        return before;
    }
    friend bool operator==(const TextIterator& a, const TextIterator& b) { return a.ended() == b.ended(); }

  private:
    bool ended() const { return reader_ == nullptr || reader_->at_end(); }

    TextReader<Bytes>* reader_ = nullptr;
};

} // namespace tarn_package::detail
