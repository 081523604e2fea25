/*
 * Tests parse_json, the JSON reader over text and streams. It must build the same document as the
 * library's parser and refuse broken text at its line and column. It must also refuse repeated
 * keys, NUL bytes and text over a byte limit, and cut long tokens in its messages. A stream must
 * be read no further than the text, and a failing stream reported as an Io error. Large inputs
 * must stay fast. A failed result's what() starts with its kind, Invalid or Io.
 */
#include <gtest/gtest.h>

#include <tarn_package/json.hpp>

#include <chrono>
#include <sstream>
#include <stdexcept>
#include <string>

namespace tarn_package {
namespace {

using namespace std::string_literals;

// Turns a result into its message, or into a marker when it parsed, so that success and failure
// compare as plain strings.
std::string error_of(const Result<Json>& parsed) {
    return parsed ? "(parsed)" : parsed.error().what();
}

TEST(JsonParse, BuildsTheSameDocumentAsTheLibrarysOwnParser) {
    const std::string text =
        R"({"b": [1, -2, 3.5, 18446744073709551615, 1e300, true, false, null, "x\u00e9\n"], "a": {}, "c": [],)"
        R"( "d": {"z": 1, "y": [[]], "x": {"w": "v"}}})";
    const auto parsed = parse_json(text);
    ASSERT_TRUE(parsed) << error_of(parsed);
    // Equal dumps also require the same key order: b, a, c, d as in the text.
    EXPECT_EQ(*parsed, Json::parse(text));
    EXPECT_EQ(parsed->dump(), Json::parse(text).dump()) << "keys keep their order";
    // The byte order mark and surrounding whitespace are skipped, and a top-level number is a
    // valid document.
    EXPECT_EQ(*parse_json("\xEF\xBB\xBF 7 \n"), Json(7)) << "a byte order mark and a bare value";
}

// Each text is refused with a message that starts as given: the line and column of the fault,
// found as the parser counts them, whitespace and strings included.
TEST(JsonParse, RefusesBrokenTextAtItsLineAndColumn) {
    const struct {
        const char* name;
        std::string text;
        std::string message;
    } cases[] = {
        {"trailing text", "{}x",
         "json: parse error at line 1, column 3: syntax error while parsing value - invalid"},
        {"a second value", "{} {}",
         "json: parse error at line 1, column 4: syntax error while parsing value - unexpected '{'; expected "
         "end of input"},
        {"a NUL after the value", "{}\0GARBAGE{{{"s, "json: parse error at line 1, column 3: a NUL byte"},
        {"a NUL after whitespace", "{}\n  \0"s, "json: parse error at line 2, column 3: a NUL byte"},
        {"a NUL first", "\0"s, "json: parse error at line 1, column 1: a NUL byte"},
        {"a NUL inside a value", "[1, \0 2]"s, "json: parse error at line 1, column 5: a NUL byte"},
        {"a NUL inside a string", "[\"a\0\"]"s,
         "json: parse error at line 1, column 4: syntax error while parsing value - invalid string: control "
         "character U+0000"},
        {"nothing", "",
         "json: parse error at line 1, column 1: syntax error while parsing value - unexpected end of input"},
        {"only whitespace", "  \n\t ",
         "json: parse error at line 2, column 3: syntax error while parsing value - unexpected end of input"},
        {"a trailing comma", "{\"tiles\": [1, 2,]}", "json: parse error at line 1, column 17: syntax error"},
        {"a number before a colon", "{\"a\" 1}",
         "json: parse error at line 1, column 6: syntax error while parsing object separator - unexpected "
         "number literal; expected ':'"},
        {"a number across lines", "[\n12\n}",
         "json: parse error at line 3, column 1: syntax error while parsing array - unexpected '}'"},
        {"whitespace runs", "[1,      \n\n     x]",
         "json: parse error at line 3, column 6: syntax error while parsing value - invalid literal; last "
         "read: '1, x'"},
        {"spaces inside strings count", "[\"a    b\",   \"c\"   x]",
         "json: parse error at line 1, column 20: syntax error while parsing array - invalid literal"},
        {"an escaped quote", R"(["a\"  ]"   x])",
         "json: parse error at line 1, column 13: syntax error while parsing array - invalid literal"},
        {"not UTF-8", "{\"a\": \"\xff\"}",
         "json: parse error at line 1, column 8: syntax error while parsing value - invalid string: "
         "ill-formed UTF-8 byte"},
        {"a repeated key", R"({"a": {"b": 1, "c": {"b": 2}, "b": 3}})", "json: duplicate key \"b\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto parsed = parse_json(c.text);
        ASSERT_FALSE(parsed);
        EXPECT_TRUE(parsed.error().what().starts_with("Invalid: " + c.message)) << parsed.error().what();
        std::istringstream stream(c.text);
        EXPECT_EQ(error_of(parse_json(stream)), parsed.error().what()) << "a stream is read alike";
    }
}

TEST(JsonParse, FindsARepeatedKeyInAnObjectOfAnySize) {
    for (const std::size_t keys : {2U, 16U, 17U, 1000U}) {
        SCOPED_TRACE(keys);
        std::string text = "{";
        for (std::size_t i = 0; i < keys; ++i) {
            text += "\"k" + std::to_string(i) + "\": " + std::to_string(i) + ", ";
        }
        // The text ends with ", ", so the closing key completes a valid object before the repeat
        // is tried.
        ASSERT_TRUE(parse_json(text + "\"last\": 0}"));
        // The repeat is the middle key, for example k8 for 17 keys.
        const auto repeated = parse_json(text + "\"k" + std::to_string(keys / 2) + "\": 0}");
        EXPECT_EQ(error_of(repeated), "Invalid: json: duplicate key \"k" + std::to_string(keys / 2) + "\"");
        // Two objects with the same keys inside one array parse, since a repeat counts only within
        // a single object.
        EXPECT_TRUE(parse_json("[" + text + "\"last\": 0}, " + text + "\"last\": 0}]"))
            << "objects side by side share no keys";
    }
}

TEST(JsonParse, CutsALongTokenInItsMessage) {
    // An unterminated string of 1 MiB, its 40th byte inside a two-byte character.
    const std::string text =
        "[\"" + std::string(38, 'a') + "\xc3\xa9" + std::string(std::size_t{1} << 20, 'b');
    const std::string message = error_of(parse_json(text));
    EXPECT_TRUE(message.ends_with("last read: '\"" + std::string(38, 'a') + "… (1048617 bytes)'")) << message;
    // The newline's name does not fit whole before the cut, so it is left out.
    const std::string controls = "[\"" + std::string(36, 'a') + "\n" + std::string(100, 'b');
    EXPECT_TRUE(
        error_of(parse_json(controls)).ends_with("last read: '\"" + std::string(36, 'a') + "… (45 bytes)'"))
        << "a control character's name is kept whole or left out: " << error_of(parse_json(controls));
    const std::string key = std::string(100, 'k');
    // A repeated key is cut the same way: its first 40 of 100 bytes, then the length.
    EXPECT_EQ(error_of(parse_json("{\"" + key + "\": 1, \"" + key + "\": 2}")),
              "Invalid: json: duplicate key \"" + key.substr(0, 40) + "… (100 bytes)\"");
}

TEST(JsonParse, CountsEveryByteAgainstTheLimit) {
    // Six bytes of array and ten spaces make 16, exactly the limit. One more space is refused even
    // though it is only whitespace, and a stream gives the same refusal.
    const std::string text = "[1, 2]" + std::string(10, ' ');
    EXPECT_TRUE(parse_json(text, {.max_bytes = text.size()}));
    const auto refused = parse_json(text + " ", {.max_bytes = text.size()});
    EXPECT_EQ(error_of(refused), "Invalid: json: the text is longer than 16 bytes");
    std::istringstream stream(text + " ");
    EXPECT_EQ(error_of(parse_json(stream, {.max_bytes = text.size()})), error_of(refused));
}

// A stream is read as far as the parser needs, and its end reached only when the text ends there.
TEST(JsonParse, ReadsAStreamOnlyAsFarAsTheTextGoes) {
    std::istringstream stopped("[1, x] and much more");
    EXPECT_FALSE(parse_json(stopped));
    // The parser reads up to the x, the fifth byte, and stops there with position 5.
    EXPECT_EQ(stopped.tellg(), 5);
    std::istringstream nul("{}\0{}"s);
    EXPECT_FALSE(parse_json(nul));
    // Reading stops right after the NUL at the third byte.
    EXPECT_EQ(nul.tellg(), 3);
    std::istringstream whole("{} \n");
    EXPECT_TRUE(parse_json(whole));
    // Trailing whitespace is read to the end, so eof is set.
    EXPECT_TRUE(whole.eof());
}

// A stream buffer that gives a few bytes, then fails.
class FailingBuffer : public std::streambuf {
  protected:
    // The first call hands out "[1," and the next one throws, as a device failing mid-read would.
    int_type underflow() override {
        if (given_) {
            throw std::runtime_error("device gone");
        }
        given_ = true;
        setg(text_, text_, text_ + 3);
        return traits_type::to_int_type(text_[0]);
    }

  private:
    char text_[3] = {'[', '1', ','};
    bool given_ = false;
};

TEST(JsonParse, ReportsAStreamThatFailsAsAnInputError) {
    FailingBuffer buffer;
    std::istream stream(&buffer);
    const auto parsed = parse_json(stream);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error().kind(), PackageError::Kind::Io);
    // The exception's text goes into the message in parentheses, and the kind is Io, not Invalid.
    EXPECT_EQ(parsed.error().what(), "Io: cannot read the JSON text (device gone): Input/output error");
}

// Shapes that made the earlier parser quadratic, or hold the whole text for its messages: each
// is parsed in well under the time a quadratic parse of it takes (minutes).
TEST(JsonParse, TakesLinearTimeOnAnyShape) {
    // Each text is about 1 MiB, except the spaces text: 16 MiB of spaces before a bad byte, so its
    // message must leave out the run.
    constexpr std::size_t size = std::size_t{1} << 20;
    std::string empties = "[";
    while (empties.size() < size) {
        empties += "{},";
    }
    empties.back() = ']';
    std::string keys = "{";
    for (std::size_t i = 0; keys.size() < size; ++i) {
        keys += "\"" + std::to_string(i) + "\":0,";
    }
    keys.back() = '}';
    // Half a MiB of nesting, which may be refused. Only the time and, on failure, the message
    // length are checked.
    const std::string nested = std::string(size / 2, '[') + std::string(size / 2, ']');
    const std::string spaces = std::string(16 * size, ' ') + "x";
    for (const auto& [name, text] : {std::pair{"empty objects", empties}, std::pair{"many keys", keys},
                                     std::pair{"nesting", nested}, std::pair{"spaces", spaces}}) {
        SCOPED_TRACE(name);
        const auto start = std::chrono::steady_clock::now();
        const auto parsed = parse_json(text);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        // Ten seconds is far below what a quadratic parse of these sizes takes.
        EXPECT_LT(took.count(), 10.0);
        if (!parsed) {
            EXPECT_LT(parsed.error().what().size(), 200U) << "the message holds no run of whitespace";
        }
    }
}

} // namespace
} // namespace tarn_package
