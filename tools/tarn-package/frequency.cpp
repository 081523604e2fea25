/*
 * Parses a clock frequency from the command line into a whole number of hertz. After 0x the value
 * is read as hex. Otherwise the integer digits, fraction and exponent are gathered into one digit
 * string and a power of ten, and an optional unit (Hz, kHz, MHz or GHz in any case, after at most
 * one space) adds its own power. The digits are then scaled exactly with integer arithmetic, so no
 * floating-point rounding enters. Every refusal is a message that quotes the input.
 */
#include "frequency.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <limits>
#include <utility>

namespace tarn_package::tool {
namespace {

/// The power of ten of a unit, or -1 for a word that is no unit.
int unit_exponent(std::string_view unit) {
    // Matching is case-insensitive, and an empty unit means hertz.
    std::string lower(unit);
    std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return std::tolower(c); });
    constexpr std::array<std::pair<std::string_view, int>, 5> units{
        {{"", 0}, {"hz", 0}, {"khz", 3}, {"mhz", 6}, {"ghz", 9}}};
    const auto found =
        std::ranges::find(units, std::string_view(lower), &std::pair<std::string_view, int>::first);
    return found == units.end() ? -1 : found->second;
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

/// The digits at the front of `text`, taken off it.
std::string_view take_digits(std::string_view& text) {
    const auto end = std::ranges::find_if_not(text, is_digit) - text.begin();
    const std::string_view digits = text.substr(0, static_cast<std::size_t>(end));
    text.remove_prefix(digits.size());
    return digits;
}

} // namespace

std::expected<std::uint64_t, std::string> parse_frequency(std::string_view text) {
    const std::string quoted = "\"" + std::string(text) + "\"";
    const auto wrong = [&] {
        return std::unexpected(
            "expected a frequency in hertz such as 1500000000, 1.5e9, 1.5GHz or 1500MHz, got " + quoted);
    };
    if (text.starts_with("0x") || text.starts_with("0X")) {
        std::uint64_t value = 0;
        const auto [end, error] = std::from_chars(text.data() + 2, text.data() + text.size(), value, 16);
        // A length of 2 means "0x" with no digits. A non-hex character stops from_chars early and
        // an overflowing value makes it report an error, and both are refused.
        if (text.size() == 2 || error != std::errc() || end != text.data() + text.size()) {
            return wrong();
        }
        return value;
    }
    if (text.starts_with('-')) {
        return std::unexpected("a frequency cannot be negative, got " + quoted);
    }
    std::string_view rest = text;
    std::string digits(take_digits(rest));
    int exponent = 0;
    // The fraction's digits join the integer digits and lower the exponent by their count, so 1.5
    // becomes digits "15" with exponent -1.
    if (rest.starts_with('.')) {
        rest.remove_prefix(1);
        const std::string_view fraction = take_digits(rest);
        digits += fraction;
        exponent -= static_cast<int>(fraction.size());
    }
    if (digits.empty()) {
        return wrong();
    }
    if (rest.starts_with('e') || rest.starts_with('E')) {
        rest.remove_prefix(1);
        const bool negative = rest.starts_with('-');
        if (negative || rest.starts_with('+')) {
            rest.remove_prefix(1);
        }
        const std::string_view power = take_digits(rest);
        int value = 0;
        // At most four exponent digits keep the value within int, so from_chars cannot fail on
        // them.
        if (power.empty() || power.size() > 4) {
            return wrong();
        }
        std::from_chars(power.data(), power.data() + power.size(), value);
        exponent += negative ? -value : value;
    }
    if (rest.starts_with(' ')) {
        rest.remove_prefix(1);
    }
    const int unit = unit_exponent(rest);
    if (unit < 0) {
        return wrong();
    }
    exponent += unit;
    // Leading zeros are stripped so that they count toward neither overflow nor the fraction
    // check; an all-zero string becomes empty and yields 0.
    digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size()));
    // Trailing digits below one hertz must all be zero.
    for (; exponent < 0 && !digits.empty(); ++exponent) {
        if (digits.back() != '0') {
            return std::unexpected("a frequency is a whole number of hertz, got " + quoted);
        }
        digits.pop_back();
    }
    std::uint64_t value = 0;
    constexpr std::uint64_t most = std::numeric_limits<std::uint64_t>::max();
    for (const char digit : digits) {
        const auto add = static_cast<std::uint64_t>(digit - '0');
        // value * 10 + add stays within the maximum exactly when value <= (max - add) / 10, using
        // integer division.
        if (value > (most - add) / 10) {
            return std::unexpected("a frequency must fit in 64 bits, got " + quoted);
        }
        value = value * 10 + add;
    }
    // Zero is never scaled, so "0e9999" gives 0 rather than an overflow. As a worked case, 1.5GHz
    // reaches this loop as 15 at exponent 8 and ends as 1,500,000,000.
    for (; exponent > 0 && value != 0; --exponent) {
        if (value > most / 10) {
            return std::unexpected("a frequency must fit in 64 bits, got " + quoted);
        }
        value *= 10;
    }
    return value;
}

} // namespace tarn_package::tool
