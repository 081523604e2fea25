#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include <tarn_package/fields.hpp>
#include <tarn_package/records.hpp>

namespace tarn_package {

// The JSON form of a package and of a profile report: one object per record, its keys the
// record's field names in declaration order, enumerants by name, numbers as exact unsigned
// integers (64-bit ones included) and segment data as base64 or hexadecimal text. A package's
// document also names the form of its segment data, so that it reads back as it was written.
// Reading is strict: an unknown, missing or repeated key, a value of the wrong type and a
// number outside its field's width are refused with a message that names the JSON path of the
// value, such as "tiles[0].segments[1].memory_size: expected an unsigned 32-bit integer, got -1".

/// A JSON document whose objects keep their keys in insertion order.
using Json = nlohmann::ordered_json;

/// How the initialised bytes of segments (`Segment.data`) are written.
enum class JsonData {
    Base64, ///< standard base64 with padding
    Hex,    ///< lowercase hexadecimal, two digits per byte
    Omit,   ///< left out; such a document cannot be turned back into a package
};

/// The names of the forms, as the document's `data_form` member and the tool's `--data` give them.
template <>
struct EnumerantTable<JsonData> {
    static constexpr std::string_view name = "JsonData";
    static constexpr std::array<Enumerant<JsonData>, 3> enumerants{{
        {"base64", JsonData::Base64},
        {"hex", JsonData::Hex},
        {"omit", JsonData::Omit},
    }};
};

/// The top-level member of a package's document that names the form of its segment data. A
/// document written without it holds base64.
inline constexpr std::string_view json_data_form_key = "data_form";

/// Reads a tile that a document gives in a form of the caller's own: given the tile's JSON
/// value and its JSON path (such as "tiles[2]"), returns the tile, nothing to have it read as
/// the record's own fields, or an error, which the conversion returns as it is.
using JsonTileReader =
    std::function<Result<std::optional<TileImage>>(const Json& tile, const std::string& path)>;

/// How `application_from_json` reads a document.
struct JsonReadOptions {
    /// The form the caller expects segment data in; nothing takes the form the document declares.
    /// A document that declares another form is refused rather than misread.
    std::optional<JsonData> data;
    /// Consulted first for every element of `tiles`, when set.
    JsonTileReader tile_reader;
};

/// The package as a JSON object, its `data_form` member first.
[[nodiscard]] Json application_to_json(const Application& application, JsonData data = JsonData::Base64);

/// The package described by `document`, whose segment data are in the form its `data_form`
/// member names (base64 without one); a form given in `options` must agree with it. A document
/// whose data were omitted converts only if it has no segment. The package is not validated.
/// Errors are `Invalid`, their messages naming the JSON path of the fault.
[[nodiscard]] Result<Application> application_from_json(const Json& document, const JsonReadOptions& options);

/// As above, with only the form of segment data given, if any.
[[nodiscard]] Result<Application> application_from_json(const Json& document,
                                                        std::optional<JsonData> data = std::nullopt);

/// Reads the ELF file that a tile object names in place of its entry point and segments, as in
/// {"physical_tile": 0, "command_address": 311552, "diagnostic_address": 311808, "elf": "tile-0.elf"}:
/// given the path as written, returns a tile whose `entry_point` and `segments` are taken (its
/// other fields come from the object). Where a path leads is the reader's choice; the JSON
/// library opens no files.
using ElfTileReader = std::function<Result<TileImage>(const std::string& path)>;

/// As above, with `read_elf` reading the tiles that name an ELF file. A tile object holds either
/// `entry_point` and `segments`, or `elf`, which `read_elf` turns into them; without a reader
/// such a tile is refused. Errors of `read_elf` that are not `Invalid` (such as `Io`) are
/// returned unchanged; its `Invalid` messages get the JSON path in front.
[[nodiscard]] Result<Application> application_from_json(const Json& document, std::optional<JsonData> data,
                                                        const ElfTileReader& read_elf);

/// The object of a tile whose entry point and segments are in the ELF file at `path`: the form
/// that `application_from_json` reads with an `ElfTileReader`.
[[nodiscard]] Json elf_tile_to_json(const TileImage& tile, const std::string& path);

/// The report as a JSON object.
[[nodiscard]] Json profile_report_to_json(const ProfileReport& report);

/// The report described by `document`. Errors are `Invalid`.
[[nodiscard]] Result<ProfileReport> profile_report_from_json(const Json& document);

/// Bounds on the JSON text that `parse_json` reads.
struct JsonLimits {
    /// The most bytes of text read, whitespace included; a longer text is refused. The memory a
    /// parse needs grows with the values of the document, never with its whitespace.
    std::uint64_t max_bytes = std::numeric_limits<std::uint64_t>::max();
};

/// Parses JSON text, in time and memory linear in its size whatever its shape. The text is one
/// value with optional whitespace around it: anything after it, a NUL byte included, is refused.
/// A syntax error, a key repeated within one object and a text beyond `limits` are `Invalid`
/// with a message starting "json: "; a syntax error names its line and column, and a token it
/// quotes is cut to its first 40 bytes and its length.
[[nodiscard]] Result<Json> parse_json(std::string_view text, const JsonLimits& limits = {});

/// As above, reading the text from `input` only as far as the parser needs: a stream that is not
/// JSON fails at its first wrong character, whatever follows it. A text that ends at the end of
/// the stream sets its eofbit.
[[nodiscard]] Result<Json> parse_json(std::istream& input, const JsonLimits& limits = {});

/// The document as text, indented by two spaces, with a final newline. Fails with `Invalid`
/// when a text of the document is not UTF-8, which JSON cannot carry.
[[nodiscard]] Result<std::string> json_text(const Json& document);

/// Writes the JSON text of the package to `out`, byte for byte what
/// `json_text(application_to_json(application, data))` gives, without building the document: the
/// memory it needs beyond the package is the text of one segment's data. A text of the package
/// that is not UTF-8 fails with the error of `json_text`; what was written before it stays in
/// `out`. The stream's own failures are the caller's to check.
[[nodiscard]] Result<void> write_application_json(std::ostream& out, const Application& application,
                                                  JsonData data = JsonData::Base64);

/// As above, for a report: what `json_text(profile_report_to_json(report))` gives.
[[nodiscard]] Result<void> write_profile_report_json(std::ostream& out, const ProfileReport& report);

/// Standard base64 (RFC 4648) with padding.
[[nodiscard]] std::string base64_encode(std::span<const std::uint8_t> bytes);

/// Decodes standard base64 with padding; anything else (other characters, whitespace, a length
/// that is not a multiple of 4, misplaced padding, nonzero trailing bits) is `Invalid`.
[[nodiscard]] Result<std::vector<std::uint8_t>> base64_decode(std::string_view text);

/// Lowercase hexadecimal, two digits per byte.
[[nodiscard]] std::string hex_encode(std::span<const std::uint8_t> bytes);

/// Decodes hexadecimal of either case; an odd length or another character is `Invalid`.
[[nodiscard]] Result<std::vector<std::uint8_t>> hex_decode(std::string_view text);

} // namespace tarn_package
