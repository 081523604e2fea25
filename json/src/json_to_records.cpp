#include <tarn_package/fields.hpp>
#include <tarn_package/json.hpp>

#include "out_of_memory.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <tuple>
#include <type_traits>

namespace tarn_package {
namespace {

// The converters below throw Refusal at the first fault; the public functions turn it into an
// `Invalid` error. Throwing keeps the walk over the field tables free of error plumbing.
struct Refusal {
    std::string message;
};

// An error of the caller's tile reader, returned as it is.
struct ReaderFailure {
    PackageError error;
};

// What the walk needs besides the value at hand: the form of segment data, the caller's tile
// reader, and the document, whose own object may hold the data form member besides the fields.
struct Conversion {
    JsonData data = JsonData::Base64;
    const JsonTileReader* tile_reader = nullptr;
    const Json* document = nullptr;
    const ElfTileReader* read_elf = nullptr;
};

[[noreturn]] void refuse(const std::string& path, const std::string& what) {
    throw Refusal{(path.empty() ? std::string("document") : path) + ": " + what};
}

std::string member_path(const std::string& path, std::string_view key) {
    return path.empty() ? std::string(key) : path + "." + std::string(key);
}

std::string element_path(const std::string& path, std::size_t index) {
    return path + "[" + std::to_string(index) + "]";
}

std::string type_of(const Json& value) {
    if (value.is_number()) {
        return value.dump();
    }
    const std::string name = value.type_name();
    return (name == "array" || name == "object") ? "an " + name : "a " + name;
}

template <std::unsigned_integral T>
T read_unsigned(const Json& value, const std::string& path) {
    constexpr auto limit = std::numeric_limits<T>::max();
    const auto refuse_value = [&] {
        refuse(path, "expected an unsigned " + std::to_string(std::numeric_limits<T>::digits) +
                         "-bit integer, got " + type_of(value));
    };
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (number > limit) {
            refuse_value();
        }
        return static_cast<T>(number);
    }
    // A document built in code holds non-negative numbers as signed integers.
    if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
        const auto number = static_cast<std::uint64_t>(value.get<std::int64_t>());
        if (number > limit) {
            refuse_value();
        }
        return static_cast<T>(number);
    }
    refuse_value();
    return 0;
}

const std::string& read_text(const Json& value, const std::string& path) {
    if (!value.is_string()) {
        refuse(path, "expected a string, got " + type_of(value));
    }
    return value.get_ref<const std::string&>();
}

/// The names of `Record`'s fields, in table order.
template <DescribedRecord Record>
constexpr auto field_names() {
    return std::apply(
        [](const auto&... fields) { return std::array<std::string_view, sizeof...(fields)>{fields.name...}; },
        RecordFields<Record>::fields);
}

/// Refuses `value` unless it is an object whose keys are all among `keys`, or name the data form
/// in the document's own object.
template <std::size_t N>
void check_object(const Json& value, const std::string& path, const std::array<std::string_view, N>& keys,
                  const Conversion& conversion) {
    if (!value.is_object()) {
        refuse(path, "expected an object, got " + type_of(value));
    }
    for (const auto& item : value.items()) {
        if (&value == conversion.document && item.key() == json_data_form_key) {
            continue;
        }
        if (std::ranges::find(keys, item.key()) == keys.end()) {
            refuse(member_path(path, item.key()), "unknown key");
        }
    }
}

const Json& member(const Json& object, const std::string& path, std::string_view key) {
    const auto found = object.find(key);
    if (found == object.end()) {
        refuse(member_path(path, key), "missing key");
    }
    return *found;
}

template <DescribedEnum Enum>
Enum read_enum(const Json& value, const std::string& path) {
    const std::string& name = read_text(value, path);
    if (const auto found = enumerant_named<Enum>(name)) {
        return *found;
    }
    std::string expected;
    for (const auto& enumerant : EnumerantTable<Enum>::enumerants) {
        expected += (expected.empty() ? "" : ", ") + std::string(enumerant.name);
    }
    refuse(path, "expected one of " + expected + ", got \"" + name + "\"");
}

template <class T>
void read_value(const Json& value, const std::string& path, const Conversion& conversion, T& target);

/// A tile object of the ELF form: its three numbers, and the entry point and segments of the
/// file that `elf` names. Keys of the other form are refused by name rather than as unknown.
void read_elf_tile(const Json& value, const std::string& path, const Conversion& conversion,
                   TileImage& tile) {
    constexpr std::array<std::string_view, 4> keys{"physical_tile", "command_address", "diagnostic_address",
                                                   "elf"};
    for (const std::string_view key : {"entry_point", "segments"}) {
        if (value.contains(key)) {
            refuse(member_path(path, key),
                   "a tile with \"elf\" takes its entry point and segments from the file");
        }
    }
    check_object(value, path, keys, conversion);
    const auto number = [&](std::string_view key, std::uint32_t& field) {
        read_value(member(value, path, key), member_path(path, key), conversion, field);
    };
    number("physical_tile", tile.physical_tile);
    number("command_address", tile.command_address);
    number("diagnostic_address", tile.diagnostic_address);
    const std::string elf_path = member_path(path, "elf");
    const std::string& file = read_text(member(value, path, "elf"), elf_path);
    if (conversion.read_elf == nullptr || !*conversion.read_elf) {
        refuse(elf_path, "tiles cannot be read from ELF files here");
    }
    auto image = (*conversion.read_elf)(file);
    if (!image) {
        if (const auto* invalid = std::get_if<PackageError::Invalid>(&image.error().value)) {
            refuse(elf_path, invalid->message);
        }
        throw ReaderFailure{std::move(image.error())};
    }
    tile.entry_point = image->entry_point;
    tile.segments = std::move(image->segments);
}

std::vector<std::uint8_t> read_bytes(const Json& value, const std::string& path, JsonData data) {
    const std::string& text = read_text(value, path);
    auto bytes = data == JsonData::Base64 ? base64_decode(text) : hex_decode(text);
    if (!bytes) {
        refuse(path, std::get<PackageError::Invalid>(bytes.error().value).message);
    }
    return std::move(*bytes);
}

// Whether the caller's tile reader took the tile; then it is in `target`.
bool read_tile(const Json& value, const std::string& path, const Conversion& conversion, TileImage& target) {
    if (conversion.tile_reader == nullptr || !*conversion.tile_reader) {
        return false;
    }
    auto tile = (*conversion.tile_reader)(value, path);
    if (!tile) {
        throw ReaderFailure{std::move(tile.error())};
    }
    if (!*tile) {
        return false;
    }
    target = std::move(**tile);
    return true;
}

/// Reads `value` at `path` into `target`, whatever its type: every record through its field
/// table, in table order, after its keys were checked.
template <class T>
void read_value(const Json& value, const std::string& path, const Conversion& conversion, T& target) {
    if constexpr (std::is_same_v<T, TileImage>) {
        if (value.is_object() && value.contains("elf")) {
            read_elf_tile(value, path, conversion, target);
            return;
        }
        if (read_tile(value, path, conversion, target)) {
            return;
        }
    }
    if constexpr (DescribedRecord<T>) {
        check_object(value, path, field_names<T>(), conversion);
        for_each_field(target, [&](std::string_view name, auto& field) {
            using Field = std::remove_cvref_t<decltype(field)>;
            if constexpr (std::is_same_v<Field, std::vector<std::uint8_t>>) {
                if (conversion.data == JsonData::Omit) {
                    refuse(member_path(path, name), "segment data were omitted from this document");
                }
            }
            read_value(member(value, path, name), member_path(path, name), conversion, field);
        });
    } else if constexpr (std::is_same_v<T, std::vector<std::uint8_t>>) {
        target = read_bytes(value, path, conversion.data);
    } else if constexpr (is_list_v<T>) {
        if (!value.is_array()) {
            refuse(path, "expected an array, got " + type_of(value));
        }
        target.clear();
        target.reserve(value.size());
        for (std::size_t i = 0; i < value.size(); ++i) {
            read_value(value[i], element_path(path, i), conversion, target.emplace_back());
        }
    } else if constexpr (DescribedEnum<T>) {
        target = read_enum<T>(value, path);
    } else if constexpr (std::is_same_v<T, std::string>) {
        target = read_text(value, path);
    } else {
        target = read_unsigned<T>(value, path);
    }
}

// The form of segment data in `document`: the one it declares, which must be the one asked for
// if any was; base64 if it declares none, as documents written before the member existed.
JsonData data_form(const Json& document, std::optional<JsonData> asked) {
    if (!document.is_object() || !document.contains(json_data_form_key)) {
        return asked.value_or(JsonData::Base64);
    }
    const std::string path(json_data_form_key);
    const auto declared = read_enum<JsonData>(document[path], path);
    if (asked && *asked != declared) {
        refuse(path, "the document declares \"" + std::string(*enumerant_name(declared)) + "\", but " +
                         std::string(*enumerant_name(*asked)) + " was asked for");
    }
    return declared;
}

template <DescribedRecord Record>
Result<Record> convert(const Json& document, std::optional<JsonData> data, const JsonTileReader* tile_reader,
                       const ElfTileReader* read_elf = nullptr) {
    try {
        // Only a package's document names the form of its segment data.
        Conversion conversion{
            .data = data.value_or(JsonData::Base64), .tile_reader = tile_reader, .read_elf = read_elf};
        if constexpr (std::is_same_v<Record, Application>) {
            conversion.data = data_form(document, data);
            conversion.document = &document;
        }
        Record record;
        read_value(document, "", conversion, record);
        return record;
    } catch (const Refusal& refusal) {
        return std::unexpected(PackageError::invalid(refusal.message));
    } catch (const ReaderFailure& failure) {
        return std::unexpected(failure.error);
    } catch (const std::bad_alloc&) {
        return std::unexpected(detail::out_of_memory());
    }
}

} // namespace

Result<Application> application_from_json(const Json& document, const JsonReadOptions& options) {
    return convert<Application>(document, options.data, &options.tile_reader);
}

Result<Application> application_from_json(const Json& document, std::optional<JsonData> data) {
    return convert<Application>(document, data, nullptr);
}

Result<Application> application_from_json(const Json& document, std::optional<JsonData> data,
                                          const ElfTileReader& read_elf) {
    return convert<Application>(document, data, nullptr, &read_elf);
}

Result<ProfileReport> profile_report_from_json(const Json& document) {
    return convert<ProfileReport>(document, JsonData::Base64, nullptr);
}

} // namespace tarn_package
