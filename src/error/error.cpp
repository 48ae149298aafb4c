/*
 * Turns an error's kind and message into the text for the user and into a debug form. One table,
 * indexed by ErrorKind, holds each kind's name and its fixed text, if it has one. The constructor
 * keeps a message just for wrapping kinds and Custom; display() returns that message or else the
 * table's text, and debug() puts the message, quoted, in parentheses after the name.
 */
#include "error/error.h"

#include <array>
#include <cstring>

#include <fmt/format.h>

namespace tarvenel {
namespace {

struct KindText {
    std::string_view name;
    std::string_view fixed_text;  // empty for wrapping variants and Custom
};

// The rows must stand in the order of ErrorKind, since the enum value is the index; a row out of
// place would give a kind another kind's name and text.
constexpr std::array<KindText, static_cast<std::size_t>(ErrorKind::KIND_NB)> kKinds = {{
    {"Io", {}},
    {"Zip", {}},
    {"ParseInt", {}},
    {"Platform", {}},
    {"Shell", {}},
    {"Http", {}},
    {"ChessPosition", {}},
    {"IllegalUciMove", {}},
    {"ParseUciMove", {}},
    {"Fen", {}},
    {"ParseSan", {}},
    {"IllegalSan", {}},
    {"Database", {}},
    {"DatabaseConnection", {}},
    {"Pool", {}},
    {"SystemTime", {}},
    {"NoStdin", "No stdin"},
    {"NoStdout", "No stdout"},
    {"EngineHandshakeTimeout",
     "Engine failed UCI handshake within 10s. The binary may be blocked by Gatekeeper, require "
     "Rosetta, or be the wrong architecture."},
    {"EngineHandshakePrematureEof",
     "Engine emitted an unexpected EOF before completing UCI handshake. Check engine stderr for "
     "the cause."},
    {"NoMovesFound", "No moves found"},
    {"SearchStopped", "Search stopped"},
    {"MissingReferenceDatabase", "Missing reference database"},
    {"NoOpeningFound", "No opening found"},
    {"NoPuzzles", "No puzzles"},
    {"NotDistinctPlayers", "Players aren't the same. They have played against each other"},
    {"FileNotFound", "File not found"},
    {"InvalidPath", "Invalid path"},
    {"FileAlreadyExists", "File already exists"},
    {"Custom", {}},
}};

const KindText& text_of(ErrorKind kind) {
    // A value past the table reads as the last row, Custom: KIND_NB is 30 and the table has 30
    // rows, so index 30 becomes 29.
    auto index = static_cast<std::size_t>(kind);
    return kKinds[index < kKinds.size() ? index : kKinds.size() - 1];
}

std::string quoted(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default: out += c;
        }
    }
    return out + "\"";
}

}  // namespace

std::string_view kind_name(ErrorKind kind) { return text_of(kind).name; }

Error::Error(ErrorKind kind, std::string message) : kind_(kind), message_(std::move(message)) {
    // Dropping the message keeps two errors of one fixed-text kind equal, as operator== compares
    // the message too.
    if (!is_wrapping(kind) && kind != ErrorKind::Custom) message_.clear();
}

Error Error::io(std::error_code code) {
    // The system's own description, as strerror words it, then the number.
    char buffer[256];
    // This strerror_r returns the text's address, which need not be `buffer`, so the returned
    // pointer is what gets printed. ENOENT gives "No such file or directory (os error 2)".
    const char* description = strerror_r(code.value(), buffer, sizeof buffer);
    return Error(ErrorKind::Io, fmt::format("{} (os error {})", description, code.value()));
}

std::string Error::display() const {
    if (is_wrapping(kind_) || kind_ == ErrorKind::Custom) return message_;
    return std::string(text_of(kind_).fixed_text);
}

std::string Error::debug() const {
    std::string_view name = kind_name(kind_);
    if (kind_ == ErrorKind::Custom) return fmt::format("{}({})", name, quoted(message_));
    if (is_wrapping(kind_)) return fmt::format("{}({})", name, quoted(message_));
    return std::string(name);
}

}  // namespace tarvenel
