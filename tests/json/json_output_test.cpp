// The block writer of the tool's JSON documents: numbers and texts exactly as the JSON library
// dumps them, and nothing lost or reordered across the boundaries of its block.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <ios>
#include <limits>
#include <ostream>
#include <sstream>
#include <streambuf>
#include <string>

#include <nlohmann/json.hpp>

#include "json_output.hpp"

namespace tarn_package::detail {
namespace {

using nlohmann::json;
using namespace std::string_literals;

// What `write` leaves in a stream once it flushed the writer.
std::string written(const std::function<void(JsonOutput&)>& write) {
    std::ostringstream out;
    JsonOutput output(out);
    write(output);
    output.flush();
    return out.str();
}

TEST(JsonOutput, WritesNumbersAsTheJsonLibraryDoes) {
    const double doubles[] = {0.0,
                              -0.0,
                              1.0,
                              0.1,
                              -2.5,
                              2.0 / 3.0,
                              1e-4,
                              1e-5,
                              123456.789,
                              1e15,
                              1e16,
                              1e21,
                              4294967295.0 * 1e6 / 3.0,
                              std::numeric_limits<double>::max(),
                              std::numeric_limits<double>::min(),
                              std::numeric_limits<double>::denorm_min(),
                              std::numeric_limits<double>::infinity(),
                              -std::numeric_limits<double>::infinity(),
                              std::numeric_limits<double>::quiet_NaN()};
    for (const double value : doubles) {
        SCOPED_TRACE(value);
        EXPECT_EQ(written([&](JsonOutput& out) { out.number(value); }), json(value).dump());
    }
    EXPECT_EQ(written([](JsonOutput& out) { out.number(std::numeric_limits<std::uint64_t>::max()); }),
              "18446744073709551615");
    EXPECT_EQ(written([](JsonOutput& out) { out.number(std::numeric_limits<std::int64_t>::min()); }),
              "-9223372036854775808");
    EXPECT_EQ(written([](JsonOutput& out) { out.number(std::uint32_t{0}); }), "0");
}

TEST(JsonOutput, WritesTextsAsTheJsonLibraryDoes) {
    const std::string texts[] = {"",
                                 "plain words ~ {} [] 0123",
                                 "quote \" and backslash \\",
                                 "controls \x01 \x1f \b \f \n \r \t and nul \0 end"s,
                                 "delete \x7f",
                                 "valid \xc3\xa9 \xe2\x80\xa6 \xf0\x9f\x99\x82",
                                 "invalid \xff\xfe and cut \xc3",
                                 std::string(200000, 'a')};
    for (const std::string& text : texts) {
        SCOPED_TRACE(text.substr(0, 40));
        EXPECT_EQ(written([&](JsonOutput& out) { out.text(text, InvalidText::Replace); }),
                  json(text).dump(-1, ' ', false, json::error_handler_t::replace));
        std::string strict;
        try {
            strict = json(text).dump();
        } catch (const json::exception&) {
            EXPECT_THROW(written([&](JsonOutput& out) { out.text(text, InvalidText::Refuse); }),
                         json::exception);
            continue;
        }
        EXPECT_EQ(written([&](JsonOutput& out) { out.text(text, InvalidText::Refuse); }), strict);
    }
}

// A mix of small and large pieces, each of which crosses the end of a block somewhere, against
// the same pieces appended to a string.
TEST(JsonOutput, KeepsEverythingInOrderAcrossBlocks) {
    std::string expected;
    const std::string output = written([&](JsonOutput& out) {
        for (int round = 0; round < 3; ++round) {
            for (int i = 0; i < 5000; ++i) {
                out.raw("\"key\": ");
                out.number(static_cast<std::uint64_t>(i) * 7919U);
                out.raw(',');
                expected += "\"key\": " + std::to_string(i * 7919) + ",";
            }
            out.spaces(JsonOutput::block_bytes + 3);
            expected += std::string(JsonOutput::block_bytes + 3, ' ');
            const std::string long_text(2 * JsonOutput::block_bytes + 1, static_cast<char>('x' + round));
            out.raw(long_text);
            out.text(long_text, InvalidText::Refuse);
            expected += long_text + '"' + long_text + '"';
            std::memset(out.room(JsonOutput::block_bytes), 'r', JsonOutput::block_bytes);
            out.advance(JsonOutput::block_bytes);
            out.flush();
            out.raw('\n');
            expected += std::string(JsonOutput::block_bytes, 'r') + '\n';
        }
    });
    ASSERT_EQ(output.size(), expected.size());
    EXPECT_TRUE(output == expected);
}

// A stream buffer that takes no byte.
struct Refusing final : std::streambuf {
    int_type overflow(int_type) override { return traits_type::eof(); }
    std::streamsize xsputn(const char*, std::streamsize) override { return 0; }
};

// A stream set to throw on failure throws to the writer's caller when it flushes, and a writer
// dropped half way with text left neither throws from its destructor nor ends the process.
TEST(JsonOutput, LeavesAThrowingStreamsFailureToItsCaller) {
    Refusing refusing;
    std::ostream out(&refusing);
    out.exceptions(std::ios::badbit);
    {
        JsonOutput output(out);
        output.raw("lost");
        EXPECT_THROW(output.flush(), std::ios_base::failure);
    }
    out.clear();
    {
        JsonOutput output(out);
        output.raw("lost");
    }
    EXPECT_TRUE(out.bad());
}

} // namespace
} // namespace tarn_package::detail
