// Feeds arbitrary text to the JSON form of a package, as `pack` does: parse (from memory and
// from a stream, alike), convert (segment data in base64 and in hexadecimal), write. A package
// converted from JSON converts back to equal JSON; if it is valid it writes and reads back equal,
// otherwise writing refuses it with the error of validation and writes nothing. Its images and a
// profile decoding are checked as for any package, valid or not.

#include <cstddef>
#include <cstdint>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <tarn_package/json.hpp>

#include "analysis_checks.hpp"

namespace {

using namespace tarn_package;

// A run output for the decoding check: every word differs, so a misplaced read shows.
const std::vector<std::uint8_t>& run_output() {
    static const std::vector<std::uint8_t> bytes = [] {
        std::vector<std::uint8_t> words(1 << 12);
        for (std::size_t i = 0; i < words.size(); ++i) {
            words[i] = static_cast<std::uint8_t>(i * 7 + (i >> 8));
        }
        return words;
    }();
    return bytes;
}

void check_json_round_trip(const Application& app, JsonData data) {
    const Json document = application_to_json(app, data);
    const auto again = application_from_json(document, data);
    fuzzing::require(again.has_value() && *again == app, "a package converts to JSON and back unchanged");
    const auto text = json_text(document);
    fuzzing::require(text.has_value(), "the JSON of a package converted from JSON is text");
    const auto parsed = parse_json(*text);
    fuzzing::require(parsed.has_value() && *parsed == document, "the JSON text parses to the same document");
}

void check_write(const Application& app) {
    const auto valid = app.validate();
    std::vector<std::uint8_t> bytes;
    const auto written = app.write(bytes);
    if (!valid) {
        fuzzing::require(!written && written.error().what() == valid.error().what() && bytes.empty(),
                         "an invalid package is refused with the error of validation and writes nothing");
        return;
    }
    fuzzing::require(written.has_value(), "a valid package writes");
    const auto read = Application::read(bytes);
    fuzzing::require(read.has_value() && *read == app, "a written package reads back equal");
    fuzzing::require_stable_round_trip(*read);
}

void check_package(const Application& app, JsonData data) {
    check_json_round_trip(app, data);
    check_write(app);
    fuzzing::check_tile_images(app, app.validate().has_value());
    fuzzing::check_profile_report(app, run_output(), 1'000'000);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto document = parse_json(text);
    std::istringstream stream{std::string(text)};
    const auto streamed = parse_json(stream);
    fuzzing::require(
        document.has_value() == streamed.has_value() &&
            (document ? *document == *streamed : document.error().what() == streamed.error().what()),
        "a stream parses as the same text in memory does");
    if (!document) {
        fuzzing::require_error_kind(document, PackageError::Kind::Invalid, "a refused document is Invalid");
        return 0;
    }
    for (const JsonData form : {JsonData::Base64, JsonData::Hex}) {
        const auto app = application_from_json(*document, form);
        if (app) {
            check_package(*app, form);
        } else {
            fuzzing::require_error_kind(app, PackageError::Kind::Invalid, "a refused package is Invalid");
        }
    }
    return 0;
}
