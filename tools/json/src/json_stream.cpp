// The JSON form of records written straight into a stream, for documents too large to build
// whole: the text is the one json_text gives for the document built from the same records.
#include <tarn_package/fields.hpp>
#include <tarn_package/json.hpp>
#include <tarn_package/render.hpp>

#include <ostream>
#include <type_traits>

#include "json_fault.hpp"

namespace tarn_package {
namespace {

/// Writes values in the layout of a document dumped with an indent of two spaces.
class JsonStream {
  public:
    JsonStream(std::ostream& out, JsonData data) : out_(out), data_(data) {}

    template <class T>
    void value(const T& value, std::size_t depth) {
        if constexpr (std::is_same_v<T, std::vector<std::uint8_t>>) {
            string(data_ == JsonData::Hex ? hex_encode(value) : base64_encode(value));
        } else if constexpr (DescribedRecord<T>) {
            record(value, depth);
        } else if constexpr (DescribedEnum<T>) {
            string(to_string(value));
        } else if constexpr (is_list_v<T>) {
            list(value, depth);
        } else if constexpr (std::is_same_v<T, std::string>) {
            string(value);
        } else {
            static_assert(std::is_unsigned_v<T> && !std::is_same_v<T, bool>, "a field of another type");
            out_ << static_cast<std::uint64_t>(value); // not as a character when 8 bits wide
        }
    }

  private:
    template <class T>
    void record(const T& value, std::size_t depth) {
        bool first = true;
        for_each_field(value, [&](std::string_view name, const auto& member) {
            using Member = std::remove_cvref_t<decltype(member)>;
            if constexpr (std::is_same_v<Member, std::vector<std::uint8_t>>) {
                if (data_ == JsonData::Omit) {
                    return;
                }
            }
            out_ << (first ? "{\n" : ",\n");
            first = false;
            indent(depth + 1);
            string(name);
            out_ << ": ";
            this->value(member, depth + 1);
        });
        close(first, depth, "{}", '}');
    }

    template <class T>
    void list(const std::vector<T>& items, std::size_t depth) {
        bool first = true;
        for (const T& item : items) {
            out_ << (first ? "[\n" : ",\n");
            first = false;
            indent(depth + 1);
            value(item, depth + 1);
        }
        close(first, depth, "[]", ']');
    }

    void close(bool empty, std::size_t depth, const char* nothing, char end) {
        if (empty) {
            out_ << nothing;
            return;
        }
        out_ << '\n';
        indent(depth);
        out_ << end;
    }

    void indent(std::size_t depth) {
        for (std::size_t i = 0; i < depth; ++i) {
            out_ << "  ";
        }
    }

    /// The document's own string escaping, which also refuses texts that are not UTF-8.
    void string(std::string_view text) { out_ << Json(text).dump(); }

    std::ostream& out_;
    JsonData data_;
};

template <class Record>
Result<void> write_document(std::ostream& out, const Record& record, JsonData data) {
    try {
        JsonStream(out, data).value(record, 0);
        out << '\n';
        return {};
    } catch (const Json::exception& fault) {
        return std::unexpected(detail::json_fault(fault));
    }
}

} // namespace

Result<void> write_json(std::ostream& out, const Application& app, JsonData data) {
    return write_document(out, app, data);
}

Result<void> write_json(std::ostream& out, const ProfileReport& report) {
    return write_document(out, report, JsonData::Base64);
}

} // namespace tarn_package
