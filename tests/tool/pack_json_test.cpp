// `pack` reading JSON text: what it refuses in the text itself, and the time it takes on large
// documents of every shape.

#include <gtest/gtest.h>

#include <tarn_package/json.hpp>

#include <chrono>
#include <string>

#include "fixtures.hpp"
#include "tool_fixture.hpp"

namespace tarn_package::testing {
namespace {

using namespace std::string_literals;

// Each text is given on standard input and as a file: both are refused alike, with one line
// that stays short however long the text, and nothing is written.
TEST_F(ToolTest, PackRefusesTextAroundTheDocument) {
    const std::string sample = *json_text(application_to_json(populated_application()));
    const std::string long_string = "{\"compiler_version\": \"" + std::string(std::size_t{8} << 20, 'A');
    const struct {
        std::string name;
        std::string text;
        std::string error;
    } cases[] = {
        {"a NUL and garbage after the document", sample + "\0GARBAGE{{{"s,
         "Invalid: json: parse error at line " + std::to_string(std::ranges::count(sample, '\n') + 1) +
             ", column 1: a NUL byte, which JSON allows only escaped inside a string"},
        {"a second document", sample + sample,
         "Invalid: json: parse error at line " + std::to_string(std::ranges::count(sample, '\n') + 1) +
             ", column 1: syntax error while parsing value - unexpected '{'; expected end of input"},
        {"an unterminated long string", long_string,
         "Invalid: json: parse error at line 1, column 8388631: syntax error while parsing value - invalid "
         "string: missing closing quote; last read: '\"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA… (8388609 "
         "bytes)'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto piped = run({"pack", "-", "-o", "out.package"}, c.text);
        EXPECT_EQ(piped.status, 1);
        EXPECT_EQ(piped.err, "tarn-package: -: " + c.error + "\n");
        write("in.json", c.text);
        const auto named = run({"pack", "in.json", "-o", "out.package"});
        EXPECT_EQ(named.status, 1);
        EXPECT_EQ(named.err, "tarn-package: in.json: " + c.error + "\n");
        EXPECT_FALSE(std::filesystem::exists(path("out.package")));
    }
}

// `dump --data X | pack -` gives the same bytes for every form that keeps the data, with no option
// on `pack`; a document whose data were left out, or an option that contradicts the document,
// is refused.
TEST_F(ToolTest, PackReadsTheDataFormTheDocumentDeclares) {
    write_package("sample.package", populated_application());
    const std::string original = read("sample.package");
    const struct {
        std::string dump_form;
        std::vector<std::string> pack_options;
        std::string error; // empty: the original bytes come back
    } cases[] = {
        {"base64", {}, ""},
        {"hex", {}, ""},
        {"hex", {"--data", "hex"}, ""},
        {"hex",
         {"--data", "base64"},
         "tarn-package: -: Invalid: data_form: the document declares \"hex\", but base64 was asked for\n"},
        {"base64",
         {"--data", "hex"},
         "tarn-package: -: Invalid: data_form: the document declares \"base64\", but hex was asked for\n"},
        {"omit",
         {},
         "tarn-package: -: Invalid: tiles[0].segments[0].data: segment data were omitted from this "
         "document\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dump_form + (c.pack_options.empty() ? "" : " " + c.pack_options[1]));
        const auto dumped = run({"dump", "sample.package", "--data", c.dump_form});
        ASSERT_EQ(dumped.status, 0) << dumped.err;
        std::vector<std::string> arguments{"pack", "-"};
        arguments.insert(arguments.end(), c.pack_options.begin(), c.pack_options.end());
        const auto packed = run(arguments, dumped.out);
        EXPECT_EQ(packed.err, c.error);
        EXPECT_EQ(packed.status, c.error.empty() ? 0 : 1);
        if (c.error.empty()) {
            EXPECT_EQ(packed.out, original);
        }
    }
    // Written before the document named its form: base64, or what `--data` says.
    Json old = *parse_json(run({"dump", "sample.package", "--data", "hex"}).out);
    old.erase("data_form");
    const auto packed = run({"pack", "-", "--data", "hex"}, *json_text(old));
    EXPECT_EQ(packed.status, 0) << packed.err;
    EXPECT_EQ(packed.out, original);
}

// Shapes that took the earlier parser minutes: an array of a third of a million empty objects
// (refused by the conversion, after the whole text is parsed), and 400,000 debug symbols.
TEST_F(ToolTest, PackTakesLinearTime) {
    std::string empties = "[";
    while (empties.size() < (std::size_t{1} << 20)) {
        empties += "{},";
    }
    empties.back() = ']';
    Application app = populated_application();
    for (std::uint32_t i = 0; i < 400'000; ++i) {
        app.debug_symbols.push_back(DebugSymbol{.name = "symbol_" + std::to_string(i), .address = 4 * i});
    }
    write_package("symbols.package", app);
    ASSERT_EQ(run({"dump", "symbols.package", "-o", "symbols.json"}).status, 0);
    const struct {
        std::vector<std::string> arguments;
        std::string input;
        int status;
    } cases[] = {
        {{"pack", "-"}, empties, 1},
        {{"pack", "symbols.json", "-o", "again.package"}, "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments[1]);
        const auto start = std::chrono::steady_clock::now();
        const auto packed = run(c.arguments, c.input);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(packed.status, c.status) << packed.err;
        // Generous for sanitizer builds and a busy machine; the quadratic parse took minutes.
        EXPECT_LT(took.count(), 20.0);
    }
    EXPECT_EQ(read("again.package"), read("symbols.package"));
}

} // namespace
} // namespace tarn_package::testing
