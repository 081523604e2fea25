// The UTF-8 check that readers and writers share takes ASCII 8 bytes at a time and hands the rest
// to the full check. Whatever the text, it must report the same first fault as the full check
// of the whole text, wherever the fault lies in or around an 8-byte block.

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include <utf8.h>

#include "encoding/field_conversion.hpp"
#include "message_tools.hpp"
#include "profile.capnp.h"

namespace tarn_package {
namespace {

namespace wire = schema::profile;
using testing::expect_error;
using testing::written;

/// The length of the valid prefix as the full check finds it, byte by byte from the start.
std::size_t full_check(const std::string& text) {
    return static_cast<std::size_t>(utf8::find_invalid(text.begin(), text.end()) - text.begin());
}

/// `text` with `bytes` written over it from `position` on.
std::string with_bytes(std::string text, std::size_t position, const std::string& bytes) {
    return text.replace(position, bytes.size(), bytes);
}

TEST(Utf8Check, ValidPrefixOfTexts) {
    const std::string ascii = "abcdefghijklmnopqrstuvwx"; // three blocks
    struct Case {
        const char* name;
        std::string text;
        std::size_t valid;
    };
    const std::vector<Case> cases = {
        {"empty", "", 0},
        {"ASCII shorter than a block", "abcdefg", 7},
        {"ASCII of one block", "abcdefgh", 8},
        {"ASCII of three blocks and a tail", ascii + "yz", 26},
        {"NUL and DEL are ASCII", std::string("a\0b\x7f", 4) + "cdefgh", 10},
        {"two-byte sequence", "caf\xc3\xa9", 5},
        {"three-byte sequence across a block end", "abcdefg\xe2\x82\xac" + ascii, 34},
        {"four-byte sequence after a block", "abcdefgh\xf0\x9f\x98\x80", 12},
        {"ASCII after multibyte", "\xc3\xa9" + ascii, 26},
        {"lone continuation byte", "abcdefgh\x80", 8},
        {"lead byte cut at the end", "abcdefghij\xc3", 10},
        {"lead byte cut at a block end", "abcdefg\xe2\x82", 7},
        {"lead byte followed by ASCII",
         "abcdefgh\xc3"
         "a",
         8},
        {"overlong encoding", "abc\xc0\xaf", 3},
        {"surrogate", "abcdefghijk\xed\xa0\x80", 11},
        {"above the last code point", "\xf4\x90\x80\x80", 0},
        {"fault after valid multibyte", "abcdefgh\xc3\xa9xyz\xff", 13},
        {"first of two faults", "abcdefghij\xffkl\xfe", 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(detail::valid_utf8_prefix(c.text), c.valid);
        EXPECT_EQ(detail::valid_utf8_prefix(c.text), full_check(c.text));
    }
}

// Every position of three blocks, with a fault, or a valid sequence, starting there.
TEST(Utf8Check, SameFirstFaultAtEveryPosition) {
    const std::string ascii(24, 'a');
    const std::vector<std::string> inserts = {
        "\xff",         // never valid
        "\x80",         // continuation without a lead
        "\xc3",         // lead byte followed by ASCII
        "\xc3\xa9",     // valid two-byte sequence
        "\xe2\x82\xac", // valid three-byte sequence
        "\xc3\xa9\xff", // valid sequence, then a fault
    };
    for (const auto& insert : inserts) {
        for (std::size_t position = 0; position + insert.size() <= ascii.size(); ++position) {
            const std::string text = with_bytes(ascii, position, insert);
            SCOPED_TRACE(::testing::PrintToString(text) + " at " + std::to_string(position));
            EXPECT_EQ(detail::valid_utf8_prefix(text), full_check(text));
        }
    }
}

// Both directions report the fault at the same byte, wherever it lies in the text.
TEST(Utf8Check, WriterAndReaderAgreeOnTheFault) {
    const std::string kernel = "kernel.name.17.x"; // two blocks
    ProfileStep step{.local_index = 0, .phase = 0, .epoch = 0, .operation = "op", .kernel = kernel};
    const ProfileReport valid{
        .clock_hz = 1, .tiles = {TileProfile{.physical_tile = 3, .samples = {CycleSample{.step = step}}}}};
    for (std::size_t position = 0; position < kernel.size(); ++position) {
        SCOPED_TRACE(position);
        const std::string bad = with_bytes(kernel, position, "\xff");
        const std::string expected = "Utf8: invalid UTF-8, valid up to byte " + std::to_string(position);

        ProfileReport report = valid;
        report.tiles[0].samples[0].step.kernel = bad;
        std::vector<std::uint8_t> output;
        expect_error(report.write(output), PackageError::Kind::Utf8, expected);
        EXPECT_TRUE(output.empty());

        testing::EditableMessage message(written(valid));
        message.root<wire::Profile>().getTiles()[0].getSamples()[0].getStep().setKernel(
            capnp::Text::Reader(bad.data(), bad.size()));
        expect_error(ProfileReport::read(message.bytes()), PackageError::Kind::Utf8, expected);
    }
}

} // namespace
} // namespace tarn_package
