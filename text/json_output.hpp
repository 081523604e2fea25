// Internal header, not for clients: JSON text written to a stream a block at a time, for the
// tool's documents, whose millions of small values would otherwise each cost a stream call, a
// temporary document or an allocation.
#pragma once

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <concepts>
#include <cstddef>
#include <cstring>
#include <memory>
#include <ostream>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tarn_package::detail {

/// How a text that is not valid UTF-8 is written: refused with the JSON library's error, or
/// with the invalid bytes replaced by U+FFFD.
enum class InvalidText { Refuse, Replace };

/// Collects JSON text in a block of its own and hands the block to the stream whenever it fills,
/// and on `flush`. Numbers and texts come out byte for byte as the JSON library's
/// `dump` writes them, so a document written value by value equals the dump of the whole document.
/// The stream's failures are its caller's to check.
class JsonOutput {
  public:
    /// Larger than the tool's stream buffers, so that a full block goes to the system in one
    /// write instead of through their buffer.
    static constexpr std::size_t block_bytes = std::size_t{128} * 1024;

    explicit JsonOutput(std::ostream& out)
        : out_(out), block_(std::make_unique_for_overwrite<char[]>(block_bytes)) {}
    JsonOutput(const JsonOutput&) = delete;
    JsonOutput& operator=(const JsonOutput&) = delete;
    /// Hands on what is left when a writer gives up half way, so that the output so far is in
    /// the stream; a writer that finishes calls `flush` itself, where a stream that throws on
    /// failure can throw to it.
    ~JsonOutput() {
        try {
            flush();
        } catch (...) { // the stream keeps its failure in its state
        }
    }

    /// At least `size` (at most `block_bytes`) free bytes to write into; `advance` then keeps the
    /// ones written.
    [[nodiscard]] char* room(std::size_t size) {
        if (block_bytes - used_ < size) {
            flush();
        }
        return block_.get() + used_;
    }
    void advance(std::size_t size) noexcept { used_ += size; }

    void raw(char c) {
        *room(1) = c;
        advance(1);
    }

    void raw(std::string_view text) {
        if (text.size() <= block_bytes - used_) {
            std::memcpy(block_.get() + used_, text.data(), text.size());
            used_ += text.size();
            return;
        }
        while (!text.empty()) {
            const std::size_t part = std::min(text.size(), block_bytes);
            std::memcpy(room(part), text.data(), part);
            advance(part);
            text.remove_prefix(part);
        }
    }

    /// `count` spaces, for indentation.
    void spaces(std::size_t count) {
        static constexpr std::string_view some = "                                ";
        if (count <= some.size()) {
            raw(some.substr(0, count));
            return;
        }
        for (std::size_t part = 0; count != 0; count -= part) {
            part = std::min(count, block_bytes);
            std::memset(room(part), ' ', part);
            advance(part);
        }
    }

    template <std::integral T>
    void number(T value) {
        constexpr std::size_t most = 24; // 20 digits of 2^64 - 1, and a sign
        char* at = room(most);
        advance(static_cast<std::size_t>(std::to_chars(at, at + most, value).ptr - at));
    }

    /// The most a double's text takes: the JSON library's own buffer for a number.
    static constexpr std::size_t double_bytes = 64;

    /// Writes to `text`, which has room for `double_bytes`, the JSON library's shortest form that
    /// reads back as `value` ("1.0", "0.5", "1e+20"), or "null" for infinities and NaN, as its
    /// `dump` writes them; returns the number of characters.
    static std::size_t format(double value, char* text) noexcept {
        if (!std::isfinite(value)) {
            std::memcpy(text, "null", 4);
            return 4;
        }
        return static_cast<std::size_t>(nlohmann::detail::to_chars(text, text + double_bytes, value) - text);
    }

    void number(double value) { advance(format(value, room(double_bytes))); }

    /// `text` as a JSON string. Printable ASCII without quotes or backslashes, which nearly every
    /// text of the records is, is copied as it is; anything else is escaped by the JSON library.
    void text(std::string_view text, InvalidText invalid) {
        // One pass that copies and checks; a text that turns out not to be plain is dropped from
        // the block and escaped instead.
        if (text.size() + 2 <= block_bytes - used_) {
            char* at = block_.get() + used_;
            *at++ = '"';
            for (const char c : text) {
                if (!plain(c)) {
                    return escaped(text, invalid);
                }
                *at++ = c;
            }
            *at++ = '"';
            used_ = static_cast<std::size_t>(at - block_.get());
            return;
        }
        if (!std::ranges::all_of(text, plain)) {
            return escaped(text, invalid);
        }
        raw('"');
        raw(text);
        raw('"');
    }

    /// Hands what the block holds to the stream.
    void flush() {
        out_.write(block_.get(), static_cast<std::streamsize>(used_));
        used_ = 0;
    }

  private:
    void escaped(std::string_view text, InvalidText invalid) {
        raw(nlohmann::json(text).dump(-1, ' ', false,
                                      invalid == InvalidText::Refuse
                                          ? nlohmann::json::error_handler_t::strict
                                          : nlohmann::json::error_handler_t::replace));
    }

    static constexpr bool plain(char c) noexcept {
        const auto byte = static_cast<unsigned char>(c);
        return byte >= 0x20 && byte < 0x80 && c != '"' && c != '\\';
    }

    std::ostream& out_;
    std::unique_ptr<char[]> block_;
    std::size_t used_ = 0;
};

} // namespace tarn_package::detail
