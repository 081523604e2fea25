#include <tarn_package/fields.hpp>
#include <tarn_package/json.hpp>
#include <tarn_package/render.hpp>

#include <algorithm>
#include <cstring>
#include <ostream>
#include <type_traits>

#include "binary_text.hpp"
#include "json_fault.hpp"
#include "json_output.hpp"
#include "out_of_memory.hpp"

namespace tarn_package {
namespace {

// Writes the JSON form straight to a stream, walking the records as application_to_json does and
// laying the text out as json_text does: two spaces per level, "key": value, one member or
// element per line, "{}" and "[]" for empty objects and arrays. Texts and numbers come out as the
// JSON library writes them in the whole document.
class JsonWriter {
  public:
    /// `declare_form`: the outermost record starts with the member naming the data form.
    JsonWriter(std::ostream& out, JsonData data, bool declare_form)
        : out_(out), data_(data), declare_form_(declare_form) {}

    /// The final newline, and everything still held handed to the stream.
    void end() {
        out_.raw('\n');
        out_.flush();
    }

    template <class T>
    void value(const T& value, std::size_t depth) {
        if constexpr (DescribedRecord<T>) {
            record(value, depth);
        } else if constexpr (DescribedEnum<T>) {
            text(to_string(value));
        } else if constexpr (std::is_same_v<T, std::string>) {
            text(value);
        } else if constexpr (is_list_v<T>) {
            list(value, depth);
        } else {
            static_assert(std::is_unsigned_v<T>, "the records hold unsigned numbers only");
            out_.number(value);
        }
    }

  private:
    template <class Record>
    void record(const Record& record, std::size_t depth) {
        bool empty = true;
        if (depth == 0 && declare_form_) {
            key(empty, depth + 1, json_data_form_key);
            text(*enumerant_name(data_));
            empty = false;
        }
        for_each_field(record, [&](std::string_view name, const auto& member) {
            using Member = std::remove_cvref_t<decltype(member)>;
            if constexpr (std::is_same_v<Member, std::vector<std::uint8_t>>) {
                if (data_ == JsonData::Omit) {
                    return;
                }
            }
            key(empty, depth + 1, name);
            empty = false;
            if constexpr (std::is_same_v<Member, std::vector<std::uint8_t>>) {
                bytes(member);
            } else {
                value(member, depth + 1);
            }
        });
        close(empty, depth, "{}", '}');
    }

    template <class Item>
    void list(const std::vector<Item>& items, std::size_t depth) {
        for (const auto& item : items) {
            out_.raw(&item == items.data() ? "[\n" : ",\n");
            indent(depth + 1);
            value(item, depth + 1);
        }
        close(items.empty(), depth, "[]", ']');
    }

    void close(bool empty, std::size_t depth, std::string_view nothing, char end) {
        if (empty) {
            out_.raw(nothing);
            return;
        }
        out_.raw('\n');
        indent(depth);
        out_.raw(end);
    }

    // What comes before a member's value: the end of the line before, the indentation and the
    // quoted name, laid into the output at once. Field names are short and records nest a few
    // levels deep, so this is far less than the output's block.
    void key(bool first, std::size_t depth, std::string_view name) {
        const std::size_t size = 2 + 2 * depth + 1 + name.size() + 3;
        char* at = out_.room(size);
        std::memcpy(at, first ? "{\n" : ",\n", 2);
        std::memset(at + 2, ' ', 2 * depth);
        at += 2 + 2 * depth;
        *at++ = '"';
        std::memcpy(at, name.data(), name.size());
        std::memcpy(at + name.size(), "\": ", 3);
        out_.advance(size);
    }

    // Segment data as a JSON string, encoded into the output a part at a time.
    void bytes(std::span<const std::uint8_t> data) {
        // A multiple of 3 bytes, so that only the last part carries base64 padding.
        constexpr std::size_t part_bytes = 3 * 16 * 1024;
        out_.raw('"');
        for (std::size_t at = 0; at < data.size(); at += part_bytes) {
            const auto part = data.subspan(at, std::min(part_bytes, data.size() - at));
            const bool hex = data_ == JsonData::Hex;
            char* text = out_.room(hex ? part.size() * 2 : detail::base64_size(part.size()));
            const char* end = hex ? detail::write_hex(part, text) : detail::write_base64(part, text);
            out_.advance(static_cast<std::size_t>(end - text));
        }
        out_.raw('"');
    }

    // Throws the JSON library's error for a text that is not UTF-8.
    void text(std::string_view text) { out_.text(text, detail::InvalidText::Refuse); }

    void indent(std::size_t depth) { out_.spaces(2 * depth); }

    detail::JsonOutput out_;
    JsonData data_;
    bool declare_form_;
};

template <class Record>
Result<void> write_json(std::ostream& out, const Record& record, JsonData data, bool declare_form) {
    return detail::memory_barrier([&]() -> Result<void> {
        try {
            JsonWriter writer(out, data, declare_form);
            writer.value(record, 0);
            writer.end();
            return {};
        } catch (const Json::exception& fault) {
            return std::unexpected(json_fault(fault));
        }
    });
}

} // namespace

Result<void> write_application_json(std::ostream& out, const Application& application, JsonData data) {
    return write_json(out, application, data, true);
}

Result<void> write_profile_report_json(std::ostream& out, const ProfileReport& report) {
    return write_json(out, report, JsonData::Base64, false);
}

} // namespace tarn_package
