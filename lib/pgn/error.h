#pragma once

#include <string>

namespace pgn {

enum class ErrorKind {
    io,            ///< the file or its decompression failed
    invalid_data,  ///< text that cannot be PGN: an unterminated comment or tag
    too_large,     ///< a comment, tag line or game beyond the reader's limits
};

/// A failure of a byte source or of the reader; `message` is meant for the user.
struct Error {
    ErrorKind kind = ErrorKind::io;
    std::string message;
};

}  // namespace pgn
