#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "pgn/error.h"

namespace pgn {

/// Outcome of one ByteSource::read: a byte count, or an error.
struct ReadBytes {
    std::size_t size = 0;  ///< bytes written to the front of the buffer; 0 means end of input
    std::optional<Error> error;
};

/// A stream of bytes read front to back, a piece at a time.
/// One reader at a time; not to be shared between threads.
class ByteSource {
public:
    virtual ~ByteSource() = default;

    /// Fills the front of `out` (which is never empty) and returns how many bytes it wrote.
    /// A size of 0 without error means the input has ended. After an error or the end,
    /// further reads return 0 bytes.
    virtual ReadBytes read(std::span<char> out) = 0;
};

enum class Compression { none, bzip2, zstd };

/// The compression a file name calls for: extension "bz2" is bzip2, "zst" is zstd, any other
/// (or none) is plain text. The test is case-sensitive: "games.PGN.BZ2" is plain.
Compression compression_for_path(const std::filesystem::path& path);

/// A source, or the reason it could not be opened.
struct OpenedSource {
    std::unique_ptr<ByteSource> source;
    std::optional<Error> error;
};

/// Opens `path` for reading through the decoder its extension calls for.
OpenedSource open_file(const std::filesystem::path& path);

/// Opens `path` for reading through the given decoder.
OpenedSource open_file(const std::filesystem::path& path, Compression compression);

/// Bytes held in memory; `bytes` must outlive the source.
std::unique_ptr<ByteSource> memory_source(std::string_view bytes);

/// Decodes `compressed` with `compression`: bzip2 input may hold several concatenated streams,
/// zstd input several frames; their contents follow one another. A truncated or damaged
/// stream ends in an io error.
OpenedSource decompress(std::unique_ptr<ByteSource> compressed, Compression compression);

}  // namespace pgn
