/*
 * Turns a request path into the decompressed bytes of an asset stored as brotli. resolve()
 * percent-decodes the path, derives a list of candidate keys from it and decompresses the first
 * one found in the table. Nothing is cached, so each lookup that finds an entry decompresses it
 * again. The content type is worked out separately, from the extension of a key.
 */
#include "shell/assets.h"

#include <algorithm>
#include <cctype>

#include <brotli/decode.h>

namespace shell {

std::optional<std::vector<std::uint8_t>> brotli_decompress(
    std::span<const std::uint8_t> compressed) {
    BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (!state) return std::nullopt;
    std::vector<std::uint8_t> out;
    out.reserve(compressed.size());
    std::uint8_t buffer[4096];
    std::size_t offset = 0;
    BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT;
    while (true) {
        std::size_t chunk = std::min<std::size_t>(4096, compressed.size() - offset);
        const std::uint8_t* next_in = compressed.data() + offset;
        std::size_t available_in = chunk;
        // One input chunk can expand to far more than the buffer holds, so output is drained until
        // the decoder stops asking for room.
        do {
            std::uint8_t* next_out = buffer;
            std::size_t available_out = sizeof buffer;
            result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out,
                                                   &next_out, nullptr);
            out.insert(out.end(), buffer, next_out);
        } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
        // available_in now holds what the decoder left unread, so offset moves by the consumed
        // bytes only.
        offset += chunk - available_in;
        if (result != BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT || offset == compressed.size()) break;
    }
    BrotliDecoderDestroyInstance(state);
    // Truncated or empty input leaves the loop still wanting more, so it yields nullopt just as
    // corrupt data does, and partial output is dropped.
    if (result != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
    return out;
}

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

/// Length of the valid UTF-8 sequence at `i`, or 0.
std::size_t utf8_sequence(const std::string& s, std::size_t i) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char lead = byte(i);
    if (lead < 0x80) return 1;
    // Bytes 0x80 to 0xC1 cannot start a sequence and get 0. Leads above 0xF4 get 3 here and are
    // rejected by the check that follows, which also keeps the later reads inside the string.
    std::size_t length = lead >= 0xF0 && lead <= 0xF4 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
    if (length == 0 || lead > 0xF4 || i + length > s.size()) return 0;
    for (std::size_t k = 1; k < length; ++k)
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
    unsigned char second = byte(i + 1);
    if (lead == 0xE0 && second < 0xA0) return 0;  // overlong
    if (lead == 0xED && second > 0x9F) return 0;  // surrogate
    if (lead == 0xF0 && second < 0x90) return 0;  // overlong
    if (lead == 0xF4 && second > 0x8F) return 0;  // above U+10FFFF
    return length;
}

}  // namespace

std::string percent_decode(std::string_view text) {
    std::string raw;
    raw.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The bound makes sure both digits exist, so a cut-off "%4" stays as written. "%2F" gives
        // 2 * 16 + 15 = 47, a slash.
        if (text[i] == '%' && i + 2 < text.size()) {
            int high = hex_value(text[i + 1]), low = hex_value(text[i + 2]);
            if (high >= 0 && low >= 0) {
                raw += static_cast<char>(high * 16 + low);
                i += 2;
                continue;
            }
        }
        raw += text[i];
    }
    // Validation needs a second pass because one character can span several escapes: "%C3%A9" is
    // valid only once both bytes are in raw.
    std::string out;
    out.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size();) {
        std::size_t length = utf8_sequence(raw, i);
        if (length == 0) {
            out += "\xEF\xBF\xBD";
            // Skipping a single byte lets a valid character right after a bad byte survive.
            ++i;
        } else {
            out.append(raw, i, length);
            i += length;
        }
    }
    return out;
}

std::string_view mime_type(std::string_view key) {
    struct Kind {
        std::string_view extension, type;
    };
    static constexpr Kind kinds[] = {
        {".html", "text/html"},  {".js", "text/javascript"},    {".mjs", "text/javascript"},
        {".css", "text/css"},    {".svg", "image/svg+xml"},     {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"}, {".png", "image/png"},         {".ico", "image/x-icon"},
        {".mp3", "audio/mpeg"},  {".json", "application/json"}, {".woff2", "font/woff2"},
        {".woff", "font/woff"},  {".wasm", "application/wasm"}, {".txt", "text/plain"},
        {".webp", "image/webp"},
    };
    // Only the last path segment counts, so the dot in "/v1.2/readme" is not taken for an
    // extension.
    auto slash = key.rfind('/');
    auto name = slash == std::string_view::npos ? key : key.substr(slash + 1);
    auto dot = name.rfind('.');
    if (dot != std::string_view::npos) {
        auto extension = name.substr(dot);
        // Only the key's side is lowercased, so the extensions in the table must be lowercase.
        for (const auto& kind : kinds)
            if (std::equal(extension.begin(), extension.end(), kind.extension.begin(),
                           kind.extension.end(), [](char a, char b) {
                               return std::tolower(static_cast<unsigned char>(a)) == b;
                           }))
                return kind.type;
    }
    return "application/octet-stream";
}

const AssetEntry* AssetTable::find(std::string_view key) const {
    for (const auto& entry : entries_)
        if (entry.key == key) return &entry;
    return nullptr;
}

std::optional<std::vector<std::uint8_t>> AssetTable::get(std::string_view key) const {
    const AssetEntry* entry = find(key);
    if (!entry) return std::nullopt;
    return brotli_decompress(entry->brotli);
}

std::optional<AssetTable::Resolved> AssetTable::resolve(std::string_view request_path) const {
    // "/docs/" is looked up as "/docs", and "/" becomes empty, which selects the index page.
    if (!request_path.empty() && request_path.back() == '/') request_path.remove_suffix(1);
    std::string path = percent_decode(request_path);
    std::string name = path.empty() ? "index.html" : path.substr(1);
    std::string key = "/" + name;
    // The order sets the priority: "/docs" tries itself, "/docs.html" and "/docs/index.html". The
    // last candidate gives unknown paths the root page, if the table has one.
    const std::string candidates[] = {key, key + ".html", key + "/index.html", "/index.html"};
    for (const auto& candidate : candidates) {
        if (!find(candidate)) continue;
        auto bytes = get(candidate);
        // An entry that exists but fails to decompress ends the lookup instead of falling through
        // to a later candidate.
        if (!bytes) return std::nullopt;
        return Resolved{candidate, std::move(*bytes)};
    }
    return std::nullopt;
}

}  // namespace shell
