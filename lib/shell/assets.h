#pragma once
// The embedded user interface: files keyed by URL path ("/index.html"), each stored
// Brotli-compressed and decompressed again on every request. No decompressed copy is kept.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

struct AssetEntry {
    std::string_view key;                  ///< URL path with its leading "/"
    std::span<const std::uint8_t> brotli;  ///< the file compressed with Brotli
};

class AssetTable {
public:
    AssetTable() = default;
    explicit AssetTable(std::span<const AssetEntry> entries) : entries_(entries) {}

    /// The decompressed bytes of `key` (exact, case-sensitive); none when the key is absent
    /// or its bytes do not decompress.
    std::optional<std::vector<std::uint8_t>> get(std::string_view key) const;
    bool contains(std::string_view key) const { return find(key) != nullptr; }
    std::span<const AssetEntry> entries() const { return entries_; }

    struct Resolved {
        std::string key;
        std::vector<std::uint8_t> bytes;
    };
    /// Resolves the path of a request: one trailing "/" dropped, percent-decoded, then the
    /// key itself, the key + ".html", the key + "/index.html" and last "/index.html". None
    /// only when the table has no "/index.html" or an entry does not decompress.
    std::optional<Resolved> resolve(std::string_view request_path) const;

private:
    const AssetEntry* find(std::string_view key) const;
    std::span<const AssetEntry> entries_;
};

/// Decodes a whole Brotli stream through 4096-byte buffers; none on a decoding error.
std::optional<std::vector<std::uint8_t>> brotli_decompress(
    std::span<const std::uint8_t> compressed);

/// "%20" -> " "; invalid UTF-8 in the result becomes U+FFFD; a stray "%" stays as it is.
std::string percent_decode(std::string_view text);

/// The content type served for a key, by its extension ("text/javascript" for scripts).
std::string_view mime_type(std::string_view key);

}  // namespace shell
