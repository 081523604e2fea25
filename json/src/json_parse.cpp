#include <tarn_package/json.hpp>

#include <algorithm>
#include <istream>
#include <memory>
#include <set>
#include <system_error>
#include <vector>

#include "json_fault.hpp"
#include "json_text_reader.hpp"
#include "out_of_memory.hpp"

namespace tarn_package {
namespace {

using detail::TextPosition;

// A token longer than this is shown cut in a message: a string token may be a segment's data.
constexpr std::size_t shown_token_bytes = 40;

// An object with more members than this keeps its keys in a search tree, so that checking each
// new key for a repeat costs a logarithm instead of a pass over the keys before it.
constexpr std::size_t keys_searched_in_place = 16;

// The token as a message shows it: its first bytes, cut between characters, and its length.
std::string cut_token(const std::string& token) {
    if (token.size() <= shown_token_bytes) {
        return token;
    }
    std::size_t end = shown_token_bytes;
    while (end > 0 && (static_cast<unsigned char>(token[end]) & 0xC0) == 0x80) {
        --end;
    }
    // The parser shows a control character as "<U+000A>": keep such a name whole or leave it out.
    constexpr std::string_view control = "<U+000A>";
    if (const auto name = token.rfind("<U+", end); name != std::string::npos && end < name + control.size()) {
        end = name;
    }
    return token.substr(0, end) + "… (" + std::to_string(token.size()) + " bytes)";
}

// The JSON library's message without its "[json.exception…] " tag, at `at`, its last token cut.
std::string syntax_message(std::string_view what, const std::string& token, TextPosition at) {
    what = without_tag(what);
    std::string message;
    constexpr std::string_view located = "parse error at line ";
    if (const auto colon = what.find(": "); what.starts_with(located) && colon != std::string_view::npos) {
        message = std::string(located) + std::to_string(at.line) + ", column " + std::to_string(at.column);
        what.remove_prefix(colon);
    }
    // The token is quoted after one of the first few apostrophes of the message.
    if (token.size() > shown_token_bytes) {
        for (auto quote = what.find('\''); quote != std::string_view::npos;
             quote = what.find('\'', quote + 1)) {
            if (what.substr(quote + 1, token.size()) == token) {
                message += what.substr(0, quote + 1);
                message += cut_token(token);
                what.remove_prefix(quote + 1 + token.size());
                break;
            }
        }
    }
    message += what;
    return "json: " + message;
}

// The members of an object, as the list they are kept in.
Json::object_t::Container& members_of(Json& object) {
    return object.get_ref<Json::object_t&>();
}

// Builds the document from the parser's events. Values are appended where they belong, in
// constant time each: an object's members go straight to the end of its member list, since the
// library's own insertion searches the list for the key first. A repeated key would replace the
// earlier value, so it is refused instead.
template <class Bytes>
class DocumentBuilder {
  public:
    explicit DocumentBuilder(const detail::TextReader<Bytes>& reader) : reader_(reader) {}

    bool null() { return add(Json(nullptr)); }
    bool boolean(bool value) { return add(Json(value)); }
    bool number_integer(Json::number_integer_t value) { return add(Json(value)); }
    bool number_unsigned(Json::number_unsigned_t value) { return add(Json(value)); }
    bool number_float(Json::number_float_t value, const std::string&) { return add(Json(value)); }
    bool string(std::string& value) { return add(Json(std::move(value))); }
    bool binary(Json::binary_t& value) { return add(Json(std::move(value))); }
    bool start_object(std::size_t) { return open(Json::object()); }
    bool start_array(std::size_t) { return open(Json::array()); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool key(std::string& name) {
        Open& object = open_.back();
        auto& members = members_of(*object.value);
        if (repeats(object, members, name)) {
            error_ = "json: duplicate key \"" + cut_token(name) + "\"";
            return false;
        }
        members.emplace_back(std::move(name), nullptr);
        return true;
    }

    bool parse_error(std::size_t parser_count, const std::string& token, const Json::exception& fault) {
        error_ = syntax_message(fault.what(), token, reader_.position(parser_count));
        return false;
    }

    Json& document() { return document_; }
    const std::string& error() const { return error_; }

  private:
    // A container still being filled, and the keys of an object that has outgrown a linear search.
    struct Open {
        Json* value;
        std::unique_ptr<std::set<std::string, std::less<>>> keys;
    };

    static bool repeats(Open& object, const Json::object_t::Container& members, const std::string& name) {
        if (object.keys) {
            return !object.keys->insert(name).second;
        }
        if (std::ranges::any_of(members, [&](const auto& member) { return member.first == name; })) {
            return true;
        }
        if (members.size() + 1 > keys_searched_in_place) {
            object.keys = std::make_unique<std::set<std::string, std::less<>>>();
            for (const auto& member : members) {
                object.keys->insert(member.first);
            }
            object.keys->insert(name);
        }
        return false;
    }

    // Puts `value` where the open container expects it; returns where it now lives.
    Json* place(Json&& value) {
        if (open_.empty()) {
            document_ = std::move(value);
            return &document_;
        }
        Json& container = *open_.back().value;
        if (container.is_array()) {
            auto& elements = container.get_ref<Json::array_t&>();
            elements.push_back(std::move(value));
            return &elements.back();
        }
        auto& members = members_of(container);
        members.back().second = std::move(value);
        return &members.back().second;
    }

    bool add(Json&& value) {
        place(std::move(value));
        return true;
    }

    // The container's address stays valid while it is open: only its own members are added then.
    bool open(Json&& container) {
        open_.push_back(Open{place(std::move(container)), nullptr});
        return true;
    }

    bool close() {
        open_.pop_back();
        return true;
    }

    const detail::TextReader<Bytes>& reader_;
    Json document_;
    std::vector<Open> open_;
    std::string error_;
};

template <class Bytes>
Result<Json> parse_bytes(detail::TextReader<Bytes>& reader, const JsonLimits& limits) {
    DocumentBuilder<Bytes> builder(reader);
    try {
        const bool parsed =
            Json::sax_parse(detail::TextIterator<Bytes>(reader), detail::TextIterator<Bytes>(), &builder,
                            Json::input_format_t::json, true);
        // A NUL ends the text for the parser, so whatever it then says is about the NUL.
        if (reader.stopped_at_nul()) {
            const TextPosition at = reader.nul_position();
            return std::unexpected(PackageError::invalid(
                "json: parse error at line " + std::to_string(at.line) + ", column " +
                std::to_string(at.column) + ": a NUL byte, which JSON allows only escaped inside a string"));
        }
        if (!builder.error().empty()) {
            return std::unexpected(PackageError::invalid(builder.error()));
        }
        if (!parsed) {
            return std::unexpected(PackageError::invalid("json: the parser stopped without saying why"));
        }
        return std::move(builder.document());
    } catch (const detail::TextTooLong&) {
        return std::unexpected(PackageError::invalid("json: the text is longer than " +
                                                     std::to_string(limits.max_bytes) + " bytes"));
    } catch (const std::bad_alloc&) {
        return std::unexpected(detail::out_of_memory());
    }
}

} // namespace

Result<Json> parse_json(std::string_view text, const JsonLimits& limits) {
    detail::TextReader reader(detail::MemoryBytes(text.data(), text.data() + text.size()), limits.max_bytes);
    return parse_bytes(reader, limits);
}

Result<Json> parse_json(std::istream& input, const JsonLimits& limits) {
    const std::istream::sentry ready(input, true);
    if (!ready) {
        return std::unexpected(PackageError::invalid("json: the stream cannot be read"));
    }
    detail::TextReader reader(detail::StreamBytes(*input.rdbuf()), limits.max_bytes);
    Result<Json> result;
    try {
        result = parse_bytes(reader, limits);
    } catch (const std::exception& fault) {
        // The stream's buffer failed to read.
        return std::unexpected(
            PackageError::Io{std::make_error_code(std::errc::io_error),
                             std::string("cannot read the JSON text (") + fault.what() + ")"});
    }
    // As after any extraction, the stream's state tells whether it was read to its end.
    if (reader.reached_end()) {
        input.setstate(std::ios::eofbit);
    }
    return result;
}

} // namespace tarn_package
