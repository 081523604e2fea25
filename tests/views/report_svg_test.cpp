// The SVG timeline of a profile report, read back with an XML parser.
#include <tarn_package/report_views.hpp>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include "views/report_fixtures.hpp"

namespace tarn_package {
namespace {

using testing::report_case;
using testing::tile_profile;

/// Geometry of the picture that the tests rely on: the plot spans these x coordinates.
constexpr double plot_left = 96;
constexpr double plot_right = 1176;

/// The SVG of `report`, parsed; a document that is not well-formed fails the test.
std::unique_ptr<pugi::xml_document> svg_of(const ProfileReport& report,
                                           const ReportViewOptions& options = {}) {
    const std::string text = render_report_svg(report, options);
    auto doc = std::make_unique<pugi::xml_document>();
    const pugi::xml_parse_result parsed =
        doc->load_buffer(text.data(), text.size(), pugi::parse_default, pugi::encoding_utf8);
    EXPECT_TRUE(parsed) << parsed.description() << " at offset " << parsed.offset;
    return doc;
}

/// The elements named `name` inside a group of class `css_class`, in document order.
std::vector<pugi::xml_node> within(const pugi::xml_document& doc, std::string_view name,
                                   std::string_view css_class) {
    const std::string query = "//*[local-name()='g'][@class='" + std::string(css_class) +
                              "']//*[local-name()='" + std::string(name) + "']";
    std::vector<pugi::xml_node> found;
    for (const pugi::xpath_node& node : doc.select_nodes(query.c_str())) {
        found.push_back(node.node());
    }
    return found;
}

double number(const pugi::xml_node& element, const char* attribute) {
    return element.attribute(attribute).as_double();
}

std::vector<std::string> texts(const std::vector<pugi::xml_node>& elements) {
    std::vector<std::string> found;
    for (const pugi::xml_node& element : elements) {
        found.push_back(element.child_value());
    }
    return found;
}

TEST(ReportSvg, DrawsOneRectPerSampleInItsTileRow) {
    for (const auto& [name, report, cycles] : testing::report_cases()) {
        SCOPED_TRACE(name);
        const auto doc = svg_of(report);
        const pugi::xml_node root = doc->document_element();
        EXPECT_STREQ(root.name(), "svg");
        EXPECT_STREQ(root.attribute("width").value(), "1200");
        EXPECT_EQ(texts(within(*doc, "text", "legend")),
                  (std::vector<std::string>{"Exchange", "Compute", "Synchronization", "Idle"}));
        EXPECT_EQ(within(*doc, "rect", "legend").size(), 4u);
        const auto rects = within(*doc, "rect", "steps");
        std::size_t samples = 0;
        for (const auto& tile : cycles) {
            samples += tile.size();
        }
        ASSERT_EQ(rects.size(), samples);
        if (samples == 0) {
            EXPECT_NE(render_report_svg(report).find(">no samples</text>"), std::string::npos);
            continue;
        }
        const auto row_labels = texts(within(*doc, "text", "labels"));
        EXPECT_EQ(row_labels.size(), report.tiles.size());
        double last_end = plot_left;
        for (const pugi::xml_node& rect : rects) {
            const double x = number(rect, "x");
            const double width = number(rect, "width");
            EXPECT_GE(x, plot_left);
            EXPECT_LE(x + width, plot_right + 0.51); // zero-length steps still get half a pixel
            last_end = std::max(last_end, x + width);
        }
        // The latest step ends at the right edge of the plot.
        EXPECT_NEAR(last_end, plot_right, 0.01);
    }
}

TEST(ReportSvg, PlacesStepsOnTheUnwrappedTimeline) {
    // Two tiles; tile 2 wraps in its second step, which is as long as its first.
    const auto doc = svg_of(report_case("wrapped counter").report);
    // Rects are grouped by kind; find each sample's rect by the first line of its hover text.
    std::map<std::string, pugi::xml_node> by_step;
    for (const pugi::xml_node& title : within(*doc, "title", "steps")) {
        const std::string text = title.child_value();
        by_step[text.substr(0, text.find('\n'))] = title.parent();
    }
    ASSERT_EQ(by_step.size(), 5u);
    const pugi::xml_node before = by_step.at("tile 2, step 0: Compute");
    const pugi::xml_node across = by_step.at("tile 2, step 1: Exchange");
    const pugi::xml_node after = by_step.at("tile 2, step 2: Synchronization");
    // 600 cycles over 1080 pixels: 360 pixels per 200-cycle step, one after the other.
    EXPECT_DOUBLE_EQ(number(before, "x"), plot_left);
    for (const pugi::xml_node& step : {before, across, after}) {
        EXPECT_DOUBLE_EQ(number(step, "width"), 360);
    }
    EXPECT_DOUBLE_EQ(number(across, "x"), plot_left + 360);
    EXPECT_DOUBLE_EQ(number(after, "x"), plot_left + 720);
    // Tile 4 starts 295 cycles after tile 2, in the row below.
    const pugi::xml_node edge = by_step.at("tile 4, step 0: Idle");
    EXPECT_DOUBLE_EQ(number(edge, "x"), plot_left + 531);
    EXPECT_GT(number(edge, "y"), number(before, "y"));
}

TEST(ReportSvg, LabelsTheAxisInTheReportsUnit) {
    struct Case {
        const char* name;
        std::uint64_t clock_hz;
        const char* caption;
        std::vector<std::string> ticks;
    };
    // One tile of 4500 cycles: at 1.5 GHz that is 3 us.
    const std::vector<Case> cases{
        {"cycles",
         0,
         "time since the first reading (cycles)",
         {"0", "500", "1000", "1500", "2000", "2500", "3000", "3500", "4000", "4500"}},
        {"microseconds",
         1500000000,
         "time since the first reading (\u00b5s)",
         {"0.0", "0.5", "1.0", "1.5", "2.0", "2.5", "3.0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProfileReport report = report_case("one tile at 1.5 GHz").report;
        report.clock_hz = c.clock_hz;
        const auto doc = svg_of(report);
        const std::string svg = render_report_svg(report);
        EXPECT_NE(svg.find(c.caption), std::string::npos);
        // Each tick is labelled above and below the rows.
        std::vector<std::string> ticks;
        const auto labels = texts(within(*doc, "text", "ticks"));
        for (std::size_t i = 0; i < labels.size(); i += 2) {
            ticks.push_back(labels[i]);
        }
        EXPECT_EQ(ticks, c.ticks);
    }
}

TEST(ReportSvg, EscapesEveryText) {
    ProfileReport report{.clock_hz = 0, .tiles = {tile_profile(0, 0, {{ProfileStepKind::Compute, "", 10}})}};
    ProfileStep& step = report.tiles[0].samples[0].step;
    step.operation = "a<b> & \"c\" 'd' ]]> \x01\x1f\x7f end";
    step.kernel = "bad \xff\xc3 utf-8";
    const auto doc = svg_of(report);
    ASSERT_EQ(within(*doc, "rect", "steps").size(), 1u);
    const auto titles = texts(within(*doc, "title", "steps"));
    ASSERT_EQ(titles.size(), 1u);
    const std::string& title = titles.front();
    // Controls and bytes that are not UTF-8 are escaped as in the text views, markup by XML.
    EXPECT_NE(title.find("operation: a<b> & \"c\" 'd' ]]> \\x01\\x1f\\x7f end"), std::string::npos) << title;
    EXPECT_NE(title.find("kernel: bad \\xff\\xc3 utf-8"), std::string::npos) << title;
}

TEST(ReportSvg, ShowsStepKindsOutsideTheEnumerationAsOther) {
    ProfileReport report{.clock_hz = 0,
                         .tiles = {tile_profile(0, 0, {{static_cast<ProfileStepKind>(9), "odd", 10}})}};
    const auto doc = svg_of(report);
    EXPECT_EQ(texts(within(*doc, "text", "legend")),
              (std::vector<std::string>{"Exchange", "Compute", "Synchronization", "Idle", "Other"}));
    EXPECT_EQ(within(*doc, "rect", "steps").size(), 1u);
}

// The picture's size bounds the work of drawing it; a clock would trip on a loaded machine.
TEST(ReportSvg, StaysSmallForFifteenHundredTiles) {
    const ProfileReport report = testing::generated_report(1500, 8, 1500000000);
    const std::string svg = render_report_svg(report);
    EXPECT_LT(svg.size(), 2'000'000u);
    const auto doc = svg_of(report);
    const auto rects = within(*doc, "rect", "steps");
    EXPECT_EQ(rects.size(), 1500u * 8);
    // Too many steps for hover texts; rows at their minimum height, labels thinned.
    EXPECT_TRUE(within(*doc, "title", "steps").empty());
    EXPECT_STREQ(rects.front().attribute("height").value(), "2");
    const auto labels = texts(within(*doc, "text", "labels"));
    ASSERT_EQ(labels.size(), 150u);
    EXPECT_EQ(labels[1], "tile 10");
    EXPECT_LT(number(doc->document_element(), "height"), 3200);
}

TEST(ReportSvg, GivesFewTilesFullRowsWithEveryLabel) {
    const ProfileReport report = testing::generated_report(64, 4, 0);
    const auto doc = svg_of(report);
    const auto labels = texts(within(*doc, "text", "labels"));
    ASSERT_EQ(labels.size(), 64u);
    EXPECT_EQ(labels[63], "tile 63");
    const auto rects = within(*doc, "rect", "steps");
    ASSERT_EQ(rects.size(), 256u);
    EXPECT_GE(number(rects.front(), "height"), 10);
}

// 3,000 steps per tile, each far narrower than a pixel, in phases of 500: each phase reads as
// one bar in the colour of its kind, not as a blend of every colour.
TEST(ReportSvg, MergesStepsNarrowerThanAPixelIntoTheirPhases) {
    const ProfileReport report = testing::phased_report(2, 3000);
    const auto doc = svg_of(report);
    std::map<double, std::vector<std::pair<double, std::string>>> rows; // y: (x, fill) per rect
    double right_end = 0;
    for (const pugi::xpath_node& node : doc->select_nodes("//*[local-name()='g'][@class='steps']/*")) {
        const pugi::xml_node rect = node.node();
        EXPECT_STREQ(rect.attribute("class").value(), "merged");
        rows[number(rect, "y")].emplace_back(number(rect, "x"), rect.parent().attribute("fill").value());
        right_end = std::max(right_end, number(rect, "x") + number(rect, "width"));
    }
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_NEAR(right_end, plot_right, 0.01);
    const char* colours[] = {"#4e79a7", "#59a14f", "#f28e2b", "#bab0ac"};
    std::size_t tile = 0;
    for (auto& [y, rects] : rows) {
        SCOPED_TRACE("tile " + std::to_string(tile));
        std::ranges::sort(rects);
        ASSERT_EQ(rects.size(), 6u);
        for (std::size_t phase = 0; phase < rects.size(); ++phase) {
            EXPECT_EQ(rects[phase].second, colours[(phase + tile) % 4]) << "phase " << phase;
            EXPECT_NEAR(rects[phase].first, plot_left + 180.0 * static_cast<double>(phase), 1.0);
        }
        ++tile;
    }
    // Too many steps for hover texts: the picture says so.
    const auto caption = doc->select_node("//*[local-name()='text'][@class='caption']");
    ASSERT_TRUE(caption);
    EXPECT_STREQ(caption.node().child_value(), "hover texts left out: 6000 steps, more than 2000");
    EXPECT_FALSE(svg_of(report_case("one tile").report)->select_node("//*[@class='caption']"));
}

TEST(ReportSvg, NamesOperationsInsideBarsWideEnoughForThem) {
    using enum ProfileStepKind;
    // Of 1000 cycles over 1080 pixels: 60 %, 5 % and 1 % of the width, then the rest.
    const ProfileReport report{.clock_hz = 0,
                               .tiles = {tile_profile(0, 0,
                                                      {{Compute, "a long <operation> name", 600},
                                                       {Exchange, "abcdefghijklmnop", 650},
                                                       {Idle, "tiny", 660},
                                                       {Synchronization, "", 1000}})}};
    const auto doc = svg_of(report);
    EXPECT_EQ(texts(within(*doc, "text", "names")),
              (std::vector<std::string>{"a long <operation> name", "abcdef\u2026"}));
    // No names in rows too low for a readable font.
    EXPECT_TRUE(within(*svg_of(testing::generated_report(1500, 2, 0)), "text", "names").empty());
}

TEST(ReportSvg, ShowsOnlyTheSelectedTiles) {
    const ReportViewOptions options{
        .by = std::nullopt, .top = std::nullopt, .tiles = *TileSelection::parse("2,5-6")};
    const auto doc = svg_of(testing::generated_report(8, 3, 0), options);
    EXPECT_EQ(texts(within(*doc, "text", "labels")),
              (std::vector<std::string>{"tile 2", "tile 5", "tile 6"}));
    EXPECT_EQ(within(*doc, "rect", "steps").size(), 9u);
}

} // namespace
} // namespace tarn_package
