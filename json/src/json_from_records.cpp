/*
 * Builds the JSON form of packages and reports by walking each record's field table. `to_json`
 * chooses by kind of value: records become objects filled by `add_fields`, enumerants become
 * names, lists become arrays, and anything else becomes a JSON scalar. `add_member` alone turns
 * byte vectors into text.
 */
#include <tarn_package/fields.hpp>
#include <tarn_package/json.hpp>
#include <tarn_package/render.hpp>

#include <type_traits>

namespace tarn_package {
namespace {

// Every record becomes an object whose keys are its fields, in the order of its field table;
// enumerants become their names and segment data text in the form asked for.

template <class T>
Json to_json(const T& value, JsonData data);

template <class Record>
void add_fields(Json& object, const Record& record, JsonData data);

template <class T>
void add_member(Json& object, std::string_view name, const T& value, JsonData data) {
    // Byte vectors are caught before `to_json`, which would make them arrays of numbers; with
    // `Omit` neither branch runs, so the key is never added.
    if constexpr (std::is_same_v<T, std::vector<std::uint8_t>>) {
        if (data == JsonData::Base64) {
            object[name] = base64_encode(value);
        } else if (data == JsonData::Hex) {
            object[name] = hex_encode(value);
        }
    } else {
        object[name] = to_json(value, data);
    }
}

template <class Record>
void add_fields(Json& object, const Record& record, JsonData data) {
    for_each_field(
        record, [&](std::string_view name, const auto& member) { add_member(object, name, member, data); });
}

template <class T>
Json to_json(const T& value, JsonData data) {
    // A type that is neither record, enumerant nor list is left to the library's own conversion.
    if constexpr (DescribedRecord<T>) {
        Json object = Json::object();
        add_fields(object, value, data);
        return object;
    } else if constexpr (DescribedEnum<T>) {
        return Json(to_string(value));
    } else if constexpr (is_list_v<T>) {
        Json array = Json::array();
        for (const auto& item : value) {
            array.push_back(to_json(item, data));
        }
        return array;
    } else {
        return Json(value);
    }
}

} // namespace

Json application_to_json(const Application& app, JsonData data) {
    Json document = Json::object();
    // Set before the fields so that it is the first key of the ordered object.
    document[json_data_form_key] = *enumerant_name(data);
    add_fields(document, app, data);
    return document;
}

Json elf_tile_to_json(const TileImage& tile, const std::string& path) {
    // Entry point and segments are left out; a reader takes them from the ELF file at `path`.
    return Json{{"physical_tile", tile.physical_tile},
                {"command_address", tile.command_address},
                {"diagnostic_address", tile.diagnostic_address},
                {"elf", path}};
}

Json profile_report_to_json(const ProfileReport& report) {
    // A report gets no `data_form` member, and any byte vector in it is written as base64.
    return to_json(report, JsonData::Base64);
}

} // namespace tarn_package
