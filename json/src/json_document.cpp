/*
 * Turns faults of the JSON library into `Invalid` errors that begin "json: ", and writes a
 * document as text indented by two spaces with a final newline.
 */
#include <tarn_package/json.hpp>

#include "json_fault.hpp"

namespace tarn_package {
// Drops a leading "[...] " tag, so "[x] text" gives "text"; a message without a closing "] " comes
// back unchanged.
std::string_view without_tag(std::string_view message) {
    if (message.starts_with('[')) {
        const auto end = message.find("] ");
        if (end != std::string_view::npos) {
            message.remove_prefix(end + 2);
        }
    }
    return message;
}

PackageError json_fault(const Json::exception& fault) {
    return PackageError::invalid("json: " + std::string(without_tag(fault.what())));
}

Result<std::string> json_text(const Json& document) {
    try {
        // `dump` throws on a string that is not UTF-8, and the catch below turns that into the
        // error.
        std::string text = document.dump(2);
        text += '\n';
        return text;
    } catch (const Json::exception& fault) {
        return std::unexpected(json_fault(fault));
    }
}

} // namespace tarn_package
