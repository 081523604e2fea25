/*
 * Tests how application packages and profile reports convert to JSON documents and back, and how
 * those documents are written as text, parsed and streamed. Two local builders make a package and
 * a report that hold every kind of record and the extreme values of both number widths.
 * through_text sends a document through json_text and parse_json, so round trips also cover the
 * text form. The error tests change a valid document at one place and expect an Invalid error
 * naming the dotted path and the reason. The streaming tests require write_application_json and
 * write_profile_report_json to produce exactly the bytes json_text gives for the converters'
 * documents.
 */
#include <gtest/gtest.h>

#include <tarn_package/json.hpp>

#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "fixtures.hpp"

namespace tarn_package {
namespace {

// The largest values of both widths, used as field values so that any narrowing on the way to or
// from JSON would change the value read back.
constexpr auto u64_max = std::numeric_limits<std::uint64_t>::max();
constexpr auto u32_max = std::numeric_limits<std::uint32_t>::max();

// The populated package with at least two elements of every list, every enumerant, and the
// extreme values of both number widths, so that a converter that drops, reorders, truncates or
// swaps anything shows.
Application every_record_application() {
    // Starts from the populated fixture and appends to it, so each list keeps the fixture's
    // elements and gains the ones added below.
    Application app = testing::populated_application();
    // A two-byte UTF-8 sequence and embedded double quotes, so the text must be escaped when
    // written and decoded when read.
    app.compiler_version = "toolchain 2.3 \xc3\xa9\"quoted\"";
    // The second tile copies the first, keeping its segments, and then differs in its physical
    // tile, its first segment's data and one extra segment.
    TileImage second = app.tiles.front();
    second.physical_tile = u32_max;
    second.segments.push_back(
        Segment{.address = 0x4d000, .memory_size = u32_max, .data = {}, .flags = u32_max});
    // These five bytes include 0x00 and 0xff, the two ends of a byte. The field-order test checks
    // their base64 text in the document.
    second.segments.front().data = {0x00, 0xff, 0x80, 0x7f, 0x3e};
    app.tiles.push_back(second);
    // One slice with u64_max as its offset and u64_max - 1 as its size. It is reused twice in the
    // inputs and once in the weights.
    const RegionSlice big{.tile = 1, .tile_address = 0x4c100, .file_offset = u64_max, .size = u64_max - 1};
    app.inputs.push_back(Binding{.name = "in", .dtype = "f16", .shape = {2, u32_max}, .slices = {big, big}});
    // A binding whose shape and slices are empty, so empty lists are written and read as well.
    app.outputs.push_back(Binding{.name = "out", .dtype = "u8", .shape = {}, .slices = {}});
    app.weights.push_back(Binding{.name = "w", .dtype = "bf16", .shape = {1}, .slices = {big}});
    app.host_exchange.command_offset = u64_max;
    app.host_exchange.pages.push_back(HostPage{.index = 7, .size = u64_max});
    // The attach order repeats tile 1, so duplicates must be kept in their order.
    app.host_exchange.attach_order = {1, 0, 1};
    // The added call copies the first call and then loses its name, so an empty text is covered
    // inside a host call.
    app.host_exchange.calls.push_back(app.host_exchange.calls.front());
    app.host_exchange.calls.back().name = "";
    app.entry_points = {EntryPoint{.name = "main", .command = 1, .external_syncs = 2},
                        EntryPoint{.name = "", .command = u32_max, .external_syncs = 0}};
    // A device config write whose offset and value are both zero.
    app.device_config_writes.push_back(DeviceConfigWrite{.offset = 0, .value = 0});
    ProfileStep step = testing::populated_step();
    app.profile_tiles.front().steps.push_back(step);
    // The same step value gains one more Send activity on each pass before a copy is pushed. The
    // three added steps therefore carry one, two and three more activities than the fixture step,
    // and together they cover the Exchange, Synchronization and Idle kinds.
    for (const auto kind :
         {ProfileStepKind::Exchange, ProfileStepKind::Synchronization, ProfileStepKind::Idle}) {
        step.kind = kind;
        step.exchange_activities.push_back(ProfileExchangeActivity{
            .kind = ProfileExchangeActivityKind::Send, .start_cycle = u32_max, .end_cycle = 0});
        app.profile_tiles.front().steps.push_back(step);
    }
    // A profile tile with no steps. In the report it becomes a tile with no samples.
    app.profile_tiles.push_back(TileProfilePlan{.physical_tile = 9, .steps = {}});
    app.debug_symbols.push_back(DebugSymbol{.name = "a", .address = u32_max});
    app.debug_regions.push_back(DebugRegion{.physical_tile = 1, .address = 1, .size = 2, .name = "r"});
    return app;
}

// Builds one report tile per profile plan of every_record_application and one sample per step,
// with clock_hz at u64_max.
ProfileReport every_record_report() {
    const Application app = every_record_application();
    ProfileReport report{.clock_hz = u64_max, .tiles = {}};
    // Starts near the 32-bit limit. The first sample runs from u32_max - 2 to u32_max + 3, which
    // is 2 in 32-bit arithmetic, and the following samples start at 2, 7, 12 and so on.
    std::uint32_t cycle = u32_max - 2;
    for (const auto& plan : app.profile_tiles) {
        TileProfile tile{.physical_tile = plan.physical_tile, .samples = {}};
        for (const auto& step : plan.steps) {
            tile.samples.push_back(CycleSample{.step = step, .start_cycle = cycle, .end_cycle = cycle + 5});
            cycle += 5; // wraps past zero: end below start
        }
        report.tiles.push_back(tile);
    }
    return report;
}

// Through text and back, as `dump` and `pack` do it.
Result<Json> through_text(const Json& document) {
    const auto text = json_text(document);
    if (!text) {
        return std::unexpected(text.error());
    }
    return parse_json(*text);
}

// Collects member names in the order items() yields them. The expected lists in the tests are not
// alphabetical, so they match only if documents keep the order in which members were written.
std::vector<std::string> keys_of(const Json& object) {
    std::vector<std::string> keys;
    for (const auto& item : object.items()) {
        keys.push_back(item.key());
    }
    return keys;
}

TEST(ApplicationJson, RoundTripsEveryRecordInBothDataForms) {
    const Application app = every_record_application();
    // Base64 and Hex are the two forms that keep segment data. Omit cannot round-trip and is
    // tested on its own.
    for (const auto data : {JsonData::Base64, JsonData::Hex}) {
        SCOPED_TRACE(static_cast<int>(data));
        // The document goes through text before it is read, so the round trip also covers
        // json_text and parse_json.
        const auto document = through_text(application_to_json(app, data));
        ASSERT_TRUE(document) << document.error().what();
        // The form written is also the form asked for. A form that disagrees with the declared
        // data_form is refused.
        const auto back = application_from_json(*document, data);
        ASSERT_TRUE(back) << back.error().what();
        EXPECT_EQ(*back, app);
    }
}

TEST(ApplicationJson, KeepsFieldOrderNamesAndExactNumbers) {
    // Written in the default form, which the data check below shows is base64.
    const Json document = application_to_json(every_record_application());
    EXPECT_EQ(keys_of(document),
              (std::vector<std::string>{"data_form", "compiler_version", "tiles", "inputs", "outputs",
                                        "weights", "host_exchange", "entry_points", "device_config_writes",
                                        "profile_tiles", "debug_symbols", "debug_regions"}));
    EXPECT_EQ(keys_of(document["tiles"][0]["segments"][0]),
              (std::vector<std::string>{"address", "memory_size", "data", "flags"}));
    EXPECT_EQ(keys_of(document["host_exchange"]["calls"][0]),
              (std::vector<std::string>{"name", "command", "phases", "inputs", "outputs", "invocations",
                                        "input_batch_ends", "output_batch_ends"}));
    const Json& step = document["profile_tiles"][0]["steps"][0];
    EXPECT_EQ(step["kind"], "Compute");
    EXPECT_EQ(step["exchange_activities"][1]["kind"], "PartnerBusy");
    // The second tile's first segment, whose data are the five bytes set by the builder, written
    // in base64.
    EXPECT_EQ(document["tiles"][1]["segments"][0]["data"], "AP+Afz4=");
    EXPECT_EQ(document["device_config_writes"][0]["value"], 0xc000000du);

    // The exact decimal digits of u64_max and u64_max - 1 in the text show that 64-bit values are
    // written as integers. The comma after file_offset and the newline after size show that size
    // is the last member of a slice.
    const auto text = json_text(document);
    ASSERT_TRUE(text);
    EXPECT_NE(text->find("\"file_offset\": 18446744073709551615,"), std::string::npos);
    EXPECT_NE(text->find("\"size\": 18446744073709551614\n"), std::string::npos);
}

TEST(ApplicationJson, DataFormsAndOmission) {
    const Application app = testing::minimal_application();
    // The hex form writes two lowercase digits per byte, so the minimal fixture's first segment
    // holds the four bytes 1, 2, 3 and 4.
    EXPECT_EQ(application_to_json(app, JsonData::Hex)["tiles"][0]["segments"][0]["data"], "01020304");
    // With Omit, the document declares "omit" and drops the data member from each segment, while
    // the other members keep their order.
    const Json omitted = application_to_json(app, JsonData::Omit);
    EXPECT_EQ(omitted["data_form"], "omit");
    EXPECT_EQ(keys_of(omitted["tiles"][0]["segments"][0]),
              (std::vector<std::string>{"address", "memory_size", "flags"}));
    Application no_segments = app;
    no_segments.tiles[0].segments.clear();
    // Omitted data are refused only at a segment's data member. A package without segments
    // therefore reads back from an Omit document without error.
    EXPECT_EQ(application_from_json(application_to_json(no_segments, JsonData::Omit)), no_segments)
        << "without segments, nothing was left out";
}

// The form a document declares is the one it is read in; a form asked for must agree with it, and
// a document without the member reads as before it existed: base64 unless asked otherwise.
TEST(ApplicationJson, ReadsSegmentDataInTheFormTheDocumentDeclares) {
    const Application app = testing::minimal_application();
    // Writes the document in the given form. When declared is false it removes data_form, which
    // imitates a document written before that member existed.
    const auto written = [&](JsonData data, bool declared) {
        Json document = application_to_json(app, data);
        if (!declared) {
            document.erase("data_form");
        }
        return document;
    };
    const struct {
        std::string name;
        Json document;
        std::optional<JsonData> asked;
        std::string error; // empty: reads back equal
    } cases[] = {
        {"base64 declared", written(JsonData::Base64, true), std::nullopt, ""},
        {"hex declared", written(JsonData::Hex, true), std::nullopt, ""},
        {"hex declared and asked", written(JsonData::Hex, true), JsonData::Hex, ""},
        {"hex declared, base64 asked", written(JsonData::Hex, true), JsonData::Base64,
         "Invalid: data_form: the document declares \"hex\", but base64 was asked for"},
        {"base64 declared, hex asked", written(JsonData::Base64, true), JsonData::Hex,
         "Invalid: data_form: the document declares \"base64\", but hex was asked for"},
        {"omitted", written(JsonData::Omit, true), std::nullopt,
         "Invalid: tiles[0].segments[0].data: segment data were omitted from this document"},
        {"omitted, base64 asked", written(JsonData::Omit, true), JsonData::Base64,
         "Invalid: data_form: the document declares \"omit\", but base64 was asked for"},
        {"base64 asked of an old document", written(JsonData::Base64, false), std::nullopt, ""},
        {"hex asked of an old document", written(JsonData::Hex, false), JsonData::Hex, ""},
        {"omit asked of an old document", written(JsonData::Base64, false), JsonData::Omit,
         "Invalid: tiles[0].segments[0].data: segment data were omitted from this document"},
        {"an unknown form", Json::parse(R"({"data_form": "binary"})"), std::nullopt,
         "Invalid: data_form: expected one of base64, hex, omit, got \"binary\""},
        {"a number for the form", Json::parse(R"({"data_form": 1})"), std::nullopt,
         "Invalid: data_form: expected a string, got 1"},
    };
    // Reads each document with its own requested form, or with none. The documents in the last two
    // cases hold only data_form, so the form check must come before any other member is looked at.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto back = application_from_json(c.document, c.asked);
        if (c.error.empty()) {
            ASSERT_TRUE(back) << back.error().what();
            EXPECT_EQ(*back, app);
        } else {
            ASSERT_FALSE(back);
            EXPECT_EQ(back.error().what(), c.error);
        }
    }
    // data_form is recognised only at the application's root. The same key inside a tile is
    // refused like any other unknown key.
    Json nested = written(JsonData::Base64, true);
    nested["tiles"][0]["data_form"] = "base64";
    EXPECT_EQ(application_from_json(nested).error().what(), "Invalid: tiles[0].data_form: unknown key");
    // A profile report has no data_form member at all.
    Json report = profile_report_to_json(ProfileReport{});
    report["data_form"] = "base64";
    EXPECT_EQ(profile_report_from_json(report).error().what(), "Invalid: data_form: unknown key");
}

// A caller's reader sees every tile with its path first: it may take it, leave it to the record's
// own fields, or refuse it with its own error.
TEST(ApplicationJson, LetsACallerReadTilesOfItsOwnForm) {
    const Application app = testing::minimal_application();
    Json document = application_to_json(app);
    // Appends a tile that holds only "from". The record's own field reading would refuse this as
    // an unknown key, so only the caller's reader can take it.
    document["tiles"].push_back(Json::parse(R"({"from": 9})"));
    std::vector<std::string> seen;
    JsonReadOptions options;
    // The reader returns nullopt to leave the tile to the default field reading, an error to
    // refuse the tile, or a TileImage to put in its place.
    options.tile_reader = [&](const Json& tile, const std::string& path) -> Result<std::optional<TileImage>> {
        seen.push_back(path);
        if (!tile.contains("from")) {
            return std::nullopt;
        }
        if (tile["from"] != 9) {
            return std::unexpected(PackageError::invalid(path + ": no such tile"));
        }
        return TileImage{.physical_tile = 9};
    };
    const auto back = application_from_json(document, options);
    ASSERT_TRUE(back) << back.error().what();
    // The reader is called for every tile in order, including the tile it declines.
    EXPECT_EQ(seen, (std::vector<std::string>{"tiles[0]", "tiles[1]"}));
    ASSERT_EQ(back->tiles.size(), 2U);
    EXPECT_EQ(back->tiles[0], app.tiles[0]);
    EXPECT_EQ(back->tiles[1], TileImage{.physical_tile = 9});
    // With "from" set to 8 the caller's reader refuses, and its own error comes back unchanged.
    document["tiles"][1]["from"] = 8;
    EXPECT_EQ(application_from_json(document, options).error().what(), "Invalid: tiles[1]: no such tile");
    // With hex requested, the data_form mismatch is reported instead of the tile error, so the
    // form is checked before any tile is read.
    options.data = JsonData::Hex;
    EXPECT_EQ(application_from_json(document, options).error().what(),
              "Invalid: data_form: the document declares \"base64\", but hex was asked for");
}

TEST(ApplicationJson, NumbersBuiltInCodeAsSignedIntegersAreAccepted) {
    Json document = application_to_json(testing::minimal_application());
    document["tiles"][0]["physical_tile"] = 3; // an int: stored as a signed number
    // A negative signed value is refused, and its value appears in the message.
    document["tiles"][0]["entry_point"] = std::int64_t{-3};
    auto back = application_from_json(document);
    ASSERT_FALSE(back);
    EXPECT_EQ(back.error().what(),
              "Invalid: tiles[0].entry_point: expected an unsigned 32-bit integer, got -3");
    // Another int, so accepting it shows that non-negative signed numbers pass the unsigned check.
    document["tiles"][0]["entry_point"] = 0x4c000;
    back = application_from_json(document);
    ASSERT_TRUE(back) << back.error().what();
    EXPECT_EQ(back->tiles[0].physical_tile, 3u);
}

// One mutation of the minimal package's JSON text per case: the path and reason must show.
TEST(ApplicationJson, RefusesBrokenDocumentsNamingThePath) {
    const struct {
        std::string_view name;
        std::string_view pointer; // the value replaced, or removed when `value` is empty
        std::string_view value;   // JSON text
        std::string_view error;
    } cases[] = {
        {"unknown key at the root", "/bogus", "1", "bogus: unknown key"},
        {"misspelt segment key", "/tiles/0/segments/0/memory_sise", "8",
         "tiles[0].segments[0].memory_sise: unknown key"},
        {"missing flags", "/tiles/0/segments/0/flags", "", "tiles[0].segments[0].flags: missing key"},
        {"missing host exchange", "/host_exchange", "", "host_exchange: missing key"},
        {"text for a number", "/tiles/0/physical_tile", "\"0\"",
         "tiles[0].physical_tile: expected an unsigned 32-bit integer, got a string"},
        {"negative number", "/tiles/0/segments/0/memory_size", "-1",
         "tiles[0].segments[0].memory_size: expected an unsigned 32-bit integer, got -1"},
        {"fraction", "/tiles/0/segments/0/memory_size", "8.5",
         "tiles[0].segments[0].memory_size: expected an unsigned 32-bit integer, got 8.5"},
        {"whole number written as a float", "/tiles/0/entry_point", "1e3",
         "tiles[0].entry_point: expected an unsigned 32-bit integer, got 1000.0"},
        {"above 32 bits", "/tiles/0/segments/0/address", "4294967296",
         "tiles[0].segments[0].address: expected an unsigned 32-bit integer, got 4294967296"},
        {"above 64 bits", "/host_exchange/command_offset", "18446744073709551616",
         "host_exchange.command_offset: expected an unsigned 64-bit integer, got 1.8446744073709552e+19"},
        {"boolean", "/host_exchange/startup_mark", "true",
         "host_exchange.startup_mark: expected an unsigned 32-bit integer, got a boolean"},
        {"null for a text", "/compiler_version", "null", "compiler_version: expected a string, got a null"},
        {"object for a list", "/tiles", "{}", "tiles: expected an array, got an object"},
        {"number for a record", "/host_exchange", "0", "host_exchange: expected an object, got 0"},
        {"bad list element", "/host_exchange/attach_order", "[0, \"1\"]",
         "host_exchange.attach_order[1]: expected an unsigned 32-bit integer, got a string"},
        {"bad base64", "/tiles/0/segments/0/data", "\"AQID*A==\"",
         "tiles[0].segments[0].data: invalid base64 character at offset 4"},
        {"unknown step kind", "/profile_tiles/0/steps/0/kind", "\"compute\"",
         "profile_tiles[0].steps[0].kind: expected one of Exchange, Compute, Synchronization, Idle, got "
         "\"compute\""},
        {"unknown activity kind", "/profile_tiles/0/steps/0/exchange_activities/1/kind", "2",
         "profile_tiles[0].steps[0].exchange_activities[1].kind: expected a string, got 2"},
        {"deep slice", "/host_exchange/calls/0/outputs/0/size", "-16",
         "host_exchange.calls[0].outputs[0].size: expected an unsigned 64-bit integer, got -16"},
        {"not an object", "", "[]", "document: expected an object, got an array"},
    };
    // Built from the populated fixture so that every pointer in the table (profile steps,
    // activities, host calls, outputs) leads to an existing value.
    const Json valid = application_to_json(testing::populated_application());
    ASSERT_TRUE(application_from_json(valid));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Json document = valid;
        // An RFC 6901 JSON pointer. The empty pointer of the last case names the whole document.
        const Json::json_pointer pointer{std::string(c.pointer)};
        if (c.value.empty()) {
            // Removes the member named by the pointer's last token from its parent object.
            document.at(pointer.parent_pointer()).erase(pointer.back());
        } else {
            // parse_json is dereferenced without a check, so every value in the table must be
            // valid JSON text.
            document[pointer] = *parse_json(c.value);
        }
        // Going through text makes each value arrive as parse_json produces it. This is why "1e3"
        // and 2^64 arrive as floating-point numbers and are shown as 1000.0 and
        // 1.8446744073709552e+19.
        const auto back = application_from_json(*through_text(document));
        ASSERT_FALSE(back);
        // Every case reports the Invalid kind, and what() puts "Invalid: " before the path and the
        // reason.
        EXPECT_EQ(back.error().kind(), PackageError::Kind::Invalid);
        EXPECT_EQ(back.error().what(), "Invalid: " + std::string(c.error));
    }
}

TEST(ProfileReportJson, RoundTripsEveryRecord) {
    const ProfileReport report = every_record_report();
    const Json document = profile_report_to_json(report);
    EXPECT_EQ(keys_of(document), (std::vector<std::string>{"clock_hz", "tiles"}));
    EXPECT_EQ(keys_of(document["tiles"][0]["samples"][0]),
              (std::vector<std::string>{"step", "start_cycle", "end_cycle"}));
    const auto text = json_text(document);
    ASSERT_TRUE(text);
    // clock_hz is u64_max, and the text must hold it digit for digit.
    EXPECT_NE(text->find("\"clock_hz\": 18446744073709551615,"), std::string::npos);
    const auto back = profile_report_from_json(*parse_json(*text));
    ASSERT_TRUE(back) << back.error().what();
    EXPECT_EQ(*back, report);
}

TEST(ProfileReportJson, RefusesBrokenDocumentsNamingThePath) {
    Json document = profile_report_to_json(every_record_report());
    // "Partnerbusy" differs from a valid name only in letter case, so kind names are matched
    // exactly. The path runs through the sample's step object.
    document["tiles"][0]["samples"][1]["step"]["exchange_activities"][0]["kind"] = "Partnerbusy";
    auto back = profile_report_from_json(document);
    ASSERT_FALSE(back);
    EXPECT_EQ(back.error().what(),
              "Invalid: tiles[0].samples[1].step.exchange_activities[0].kind: expected one "
              "of Send, Receive, PartnerBusy, got \"Partnerbusy\"");
    document = profile_report_to_json(every_record_report());
    // tiles[1] comes from the plan without steps. Its samples list is empty but still required.
    document["tiles"][1].erase("samples");
    back = profile_report_from_json(document);
    ASSERT_FALSE(back);
    EXPECT_EQ(back.error().what(), "Invalid: tiles[1].samples: missing key");
}

TEST(JsonText, RefusesSyntaxErrorsAndRepeatedKeys) {
    // The trailing comma is refused at column 17, where the closing bracket follows it.
    const auto broken = parse_json("{\"tiles\": [1, 2,]}");
    ASSERT_FALSE(broken);
    EXPECT_TRUE(broken.error().what().starts_with("Invalid: json: parse error at line 1, column 17"))
        << broken.error().what();
    // "b" appears twice in the same object and is refused. The "b" inside "c" belongs to another
    // object and is not counted against it.
    const auto repeated = parse_json(R"({"a": {"b": 1, "c": {"b": 2}, "b": 3}})");
    ASSERT_FALSE(repeated);
    EXPECT_EQ(repeated.error().what(), "Invalid: json: duplicate key \"b\"");
    // The same key in different objects is allowed.
    EXPECT_TRUE(parse_json(R"({"a": {"b": 1}, "b": {"b": 2}})"));
    // A lone 0xff byte is not UTF-8, and the parser refuses it.
    const auto invalid_utf8 = parse_json("{\"a\": \"\xff\"}");
    ASSERT_FALSE(invalid_utf8);
    EXPECT_TRUE(invalid_utf8.error().what().starts_with("Invalid: json: parse error"))
        << invalid_utf8.error().what();
}

TEST(JsonText, ParsesAStreamOnlyAsFarAsItNeeds) {
    // The stream overload must parse the whole text into the same document as the string overload.
    const std::string text = *json_text(application_to_json(every_record_application()));
    std::istringstream whole(text);
    EXPECT_EQ(*parse_json(whole), *parse_json(text));
    std::istringstream repeated(R"({"a": 1, "a": 2})");
    EXPECT_EQ(parse_json(repeated).error().what(), "Invalid: json: duplicate key \"a\"");
    // Not JSON from the first byte: refused there, however much follows.
    std::istringstream zeros(std::string(std::size_t{1} << 20, '\0'));
    const auto refused = parse_json(zeros);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().what().starts_with("Invalid: json: parse error at line 1, column 1"))
        << refused.error().what();
    // The read position stays under 16 bytes of the 1 MiB, so the parser stopped at the fault
    // instead of reading the stream to its end first.
    EXPECT_LT(zeros.tellg(), 16);
}

TEST(JsonText, RefusesTextThatIsNotUtf8) {
    Application app = testing::minimal_application();
    // Index 4 is the 0xff byte after "bad ". json_text refuses it instead of escaping it.
    app.compiler_version = "bad \xff";
    const auto text = json_text(application_to_json(app));
    ASSERT_FALSE(text);
    EXPECT_TRUE(text.error().what().starts_with("Invalid: json: invalid UTF-8 byte at index 4"))
        << text.error().what();
}

// The streamed text must be the document's text byte for byte: files written before streaming
// and the tests that compare them rely on it.
TEST(JsonStream, WritesTheSameTextAsTheDocument) {
    Application odd_texts = every_record_application();
    // The text holds an escape byte, an embedded NUL, a tab, a backslash, quotes and a two-byte
    // sequence. The size sizeof odd - 1 drops only the terminating NUL, which keeps the embedded
    // one that constructing from a C string would cut off.
    constexpr char odd[] = "esc \x1b[0m nul \0 tab \t \\ \"\xc2\x85\"";
    odd_texts.compiler_version = std::string(odd, sizeof odd - 1);
    odd_texts.tiles.front().segments.front().data.clear();
    Application empty_lists = testing::minimal_application();
    empty_lists.tiles.front().segments.front().data.clear();
    // Data is encoded into the output in parts of 48 KiB, and the output is handed on in blocks
    // of 128 KiB: segments of every base64 tail length on both sides of those sizes.
    Application boundaries = testing::minimal_application();
    const Segment first = boundaries.tiles.front().segments.front();
    boundaries.tiles.front().segments.clear();
    // 49152 bytes is 48 KiB and a multiple of 3. The sizes around it leave remainders of 0, 1 and
    // 2 bytes after a whole part, 2 * 49152 + 2 spans two full parts, and 131071 to 131073
    // straddle the 128 KiB block.
    constexpr std::size_t sizes[] = {1,      2,      3,     49151, 49152, 49153, 49154, 2 * 49152 + 2,
                                     131071, 131072, 131073};
    for (const std::size_t size : sizes) {
        Segment segment = first;
        segment.data.resize(size);
        for (std::size_t i = 0; i < size; ++i) {
            // The byte values depend on both position and size, so a part that was written twice
            // or misplaced would change the text.
            segment.data[i] = static_cast<std::uint8_t>(i * 131 + size);
        }
        boundaries.tiles.front().segments.push_back(std::move(segment));
    }
    // 300000 bytes is more than one 131072-byte block, so a single text must be split across
    // blocks.
    boundaries.compiler_version = std::string(300000, 'v'); // a text longer than a block
    const std::pair<const char*, Application> applications[] = {
        {"every record", every_record_application()},
        {"texts that need escaping", odd_texts},
        {"empty data and lists", empty_lists},
        {"data and texts across part and block boundaries", boundaries},
    };
    for (const auto& [name, app] : applications) {
        // All three forms are checked, including Omit, whose segments lose their data member.
        for (const auto data : {JsonData::Base64, JsonData::Hex, JsonData::Omit}) {
            SCOPED_TRACE(::testing::Message() << name << ", data form " << static_cast<int>(data));
            std::ostringstream out;
            ASSERT_TRUE(write_application_json(out, app, data));
            EXPECT_EQ(out.str(), *json_text(application_to_json(app, data)));
        }
    }
    // A report whose first tile has no samples, next to one with no tiles at all.
    ProfileReport empty_tile = every_record_report();
    empty_tile.tiles.front().samples.clear();
    const std::pair<const char*, ProfileReport> reports[] = {
        {"every record", every_record_report()},
        {"a tile without samples", empty_tile},
        {"no tiles", ProfileReport{}},
    };
    for (const auto& [name, report] : reports) {
        SCOPED_TRACE(name);
        std::ostringstream out;
        ASSERT_TRUE(write_profile_report_json(out, report));
        EXPECT_EQ(out.str(), *json_text(profile_report_to_json(report)));
    }
}

TEST(JsonStream, RefusesTextThatIsNotUtf8AsTheDocumentDoes) {
    Application app = testing::minimal_application();
    app.compiler_version = "bad \xff";
    std::ostringstream streamed;
    const auto written = write_application_json(streamed, app);
    ASSERT_FALSE(written);
    // The streamed writer must refuse with exactly the message json_text gives for the same
    // package.
    EXPECT_EQ(written.error().what(), json_text(application_to_json(app)).error().what());
}

} // namespace
} // namespace tarn_package
