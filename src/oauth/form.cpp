/*
 * Encodes and decodes the key and value pairs of query strings and form bodies. Encoding escapes
 * each part before joining and decoding splits before unescaping, so an escaped & or = inside a
 * value is not taken for a separator.
 */
#include "oauth/form.h"

#include <fmt/format.h>

#include <cctype>

namespace tarvenel::oauth::form {
namespace {

// The tilde is not in this set, so it is sent as %7E.
bool unreserved(unsigned char c) {
    return std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '*';
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::optional<std::string> decode_part(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%') {
            // Two digits must follow the percent sign: %4 at the end is refused, while in %2F the
            // digits 2 and 15 give 2 * 16 + 15 = 47, a slash.
            if (i + 2 >= text.size()) return std::nullopt;
            int high = hex_value(text[i + 1]), low = hex_value(text[i + 2]);
            if (high < 0 || low < 0) return std::nullopt;
            out += static_cast<char>(high * 16 + low);
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

std::string encode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    // Bytes are read unsigned, so one above 127 prints as two hex digits: é in UTF-8 becomes
    // %C3%A9.
    for (unsigned char c : text) {
        if (unreserved(c)) out += static_cast<char>(c);
        else if (c == ' ') out += '+';
        else out += fmt::format("%{:02X}", c);
    }
    return out;
}

std::string encode(const Pairs& pairs) {
    std::string out;
    for (const auto& [key, value] : pairs) {
        if (!out.empty()) out += '&';
        out += encode(key);
        out += '=';
        out += encode(value);
    }
    return out;
}

std::optional<Pairs> decode(std::string_view text) {
    Pairs pairs;
    while (!text.empty()) {
        auto end = text.find('&');
        auto part = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        // Empty parts, as in a=1&&b=2, are skipped.
        if (part.empty()) continue;
        // Only the first = splits: a=b=c gives the value b=c, and a part without = gets an empty
        // value.
        auto equals = part.find('=');
        auto key = decode_part(part.substr(0, equals));
        auto value = decode_part(equals == std::string_view::npos ? std::string_view{}
                                                                  : part.substr(equals + 1));
        if (!key || !value) return std::nullopt;
        pairs.emplace_back(std::move(*key), std::move(*value));
    }
    return pairs;
}

}  // namespace tarvenel::oauth::form
