// Aligned text tables and the escaping of untrusted text for a terminal.
#include "printable_text.hpp"
#include "text_table.hpp"

#include <string>

#include <gtest/gtest.h>

namespace tarn_package::detail {
namespace {

TEST(TextTable, AlignsColumnsToTheirWidestCell) {
    TextTable table;
    table.column("name");
    table.column("size", TextTable::Align::Right);
    table.column("note");
    table.row({"a", "1", ""});
    table.row({"\xc3\xa9t\xc3\xa9", "12345", "last"});
    std::string out;
    table.render(out, "  ");
    EXPECT_EQ(out, "  name   size  note\n"
                   "  a         1\n"
                   "  \xc3\xa9t\xc3\xa9   12345  last\n");
}

// One long cell does not pad the rest of its column: it is written whole and unpadded, and the
// other rows are padded to the cap at most, so the text stays about as large as its cells.
TEST(TextTable, PadsNoColumnBeyondTheCap) {
    const std::size_t cap = TextTable::max_padded_width;
    const std::string long_name(384 * 1024, 'x');
    const std::string wide(cap + 10, 'w');
    TextTable table;
    table.column("Name");
    table.column("Command", TextTable::Align::Right);
    table.row({long_name, "1"});
    table.row({wide, "2"});
    table.row({"", "3"});
    std::string out;
    table.render(out);
    EXPECT_EQ(out, "Name" + std::string(cap - 4, ' ') + "  Command\n" + long_name + "        1\n" + wide +
                       "        2\n" + std::string(cap, ' ') + "        3\n");
    TextTable many;
    many.column("Name");
    many.column("Value");
    many.row({long_name, "1"});
    for (int i = 0; i < 13600; ++i) {
        many.row({"", "0"});
    }
    out.clear();
    many.render(out);
    // Each short row is the cap, the separator, the value and the line feed.
    EXPECT_LT(out.size(), long_name.size() + 13602 * (cap + 8));
}

TEST(Printable, EscapesWhatATerminalWouldObey) {
    const struct {
        std::string text;
        std::string shown;
    } cases[] = {
        {"plain \xc3\xa9t\xc3\xa9", "plain \xc3\xa9t\xc3\xa9"},
        {"a\nb\tc\rd", "a\\nb\\tc\\rd"},
        {"\x1b[31mred\x7f", "\\x1b[31mred\\x7f"},
        {"op\xe2\x80\xae"
         "evil\xc2\x9b[31m",
         "op\\u202eevil\\u009b[31m"},
        {"\xe2\x81\xa6isolate\xe2\x81\xa9", "\\u2066isolate\\u2069"},
        {"bad \xff\xc3", "bad \\xff\\xc3"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(printable(c.text), c.shown);
    }
    EXPECT_EQ(printable("say \"hi\\\"", '"'), "say \\\"hi\\\\\\\"");
}

} // namespace
} // namespace tarn_package::detail
