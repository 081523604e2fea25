#include <tarn_package/fields.hpp>
#include <tarn_package/json.hpp>
#include <tarn_package/render.hpp>

#include <charconv>
#include <ostream>
#include <type_traits>

#include "json_fault.hpp"
#include "out_of_memory.hpp"

namespace tarn_package {
namespace {

// Writes the JSON form straight to a stream, walking the records as application_to_json does and
// laying the text out as json_text does: two spaces per level, "key": value, one member or
// element per line, "{}" and "[]" for empty objects and arrays. Texts are escaped by the JSON
// library itself, so they come out as they would in the whole document.
class JsonWriter {
  public:
    JsonWriter(std::ostream& out, JsonData data) : out_(out), data_(data) {}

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
            char digits[24];
            const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
            out_.write(digits, end - digits);
        }
    }

  private:
    template <class Record>
    void record(const Record& record, std::size_t depth) {
        bool empty = true;
        for_each_field(record, [&](std::string_view name, const auto& member) {
            using Member = std::remove_cvref_t<decltype(member)>;
            if constexpr (std::is_same_v<Member, std::vector<std::uint8_t>>) {
                if (data_ == JsonData::Omit) {
                    return;
                }
            }
            out_ << (empty ? "{\n" : ",\n");
            empty = false;
            indent(depth + 1);
            out_ << '"' << name << "\": ";
            if constexpr (std::is_same_v<Member, std::vector<std::uint8_t>>) {
                out_ << '"' << (data_ == JsonData::Hex ? hex_encode(member) : base64_encode(member)) << '"';
            } else {
                value(member, depth + 1);
            }
        });
        close(empty, depth, "{}", '}');
    }

    template <class Item>
    void list(const std::vector<Item>& items, std::size_t depth) {
        for (const auto& item : items) {
            out_ << (&item == items.data() ? "[\n" : ",\n");
            indent(depth + 1);
            value(item, depth + 1);
        }
        close(items.empty(), depth, "[]", ']');
    }

    void close(bool empty, std::size_t depth, std::string_view nothing, char end) {
        if (empty) {
            out_ << nothing;
            return;
        }
        out_ << '\n';
        indent(depth);
        out_ << end;
    }

    // Throws the JSON library's error for a text that is not UTF-8.
    void text(std::string_view text) { out_ << Json(text).dump(); }

    void indent(std::size_t depth) {
        for (std::size_t i = 0; i < depth; ++i) {
            out_ << "  ";
        }
    }

    std::ostream& out_;
    JsonData data_;
};

template <class Record>
Result<void> write_json(std::ostream& out, const Record& record, JsonData data) {
    return detail::memory_barrier([&]() -> Result<void> {
        try {
            JsonWriter(out, data).value(record, 0);
            out << '\n';
            return {};
        } catch (const Json::exception& fault) {
            return std::unexpected(json_fault(fault));
        }
    });
}

} // namespace

Result<void> write_application_json(std::ostream& out, const Application& application, JsonData data) {
    return write_json(out, application, data);
}

Result<void> write_profile_report_json(std::ostream& out, const ProfileReport& report) {
    return write_json(out, report, JsonData::Base64);
}

} // namespace tarn_package
