#pragma once
// The one error type of every fallible command, and the Result that carries it.

#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>

#include "base/expected.h"

namespace tarvenel {

/// The variants of Error, in their fixed order. The first sixteen wrap an error of a
/// library or of the system and show its message; the rest but Custom show a fixed text.
enum class ErrorKind : std::uint8_t {
    Io,
    Zip,
    ParseInt,
    Platform,
    Shell,
    Http,
    ChessPosition,
    IllegalUciMove,
    ParseUciMove,
    Fen,
    ParseSan,
    IllegalSan,
    Database,
    DatabaseConnection,
    Pool,
    SystemTime,
    NoStdin,
    NoStdout,
    EngineHandshakeTimeout,
    EngineHandshakePrematureEof,
    NoMovesFound,
    SearchStopped,
    MissingReferenceDatabase,
    NoOpeningFound,
    NoPuzzles,
    NotDistinctPlayers,
    FileNotFound,
    InvalidPath,
    FileAlreadyExists,
    Custom,
    KIND_NB
};

/// The variant's name as written in debug output ("SearchStopped").
std::string_view kind_name(ErrorKind kind);

/// True for the sixteen variants that wrap another error's message.
constexpr bool is_wrapping(ErrorKind kind) { return kind <= ErrorKind::SystemTime; }

class Error {
public:
    /// A wrapping variant or Custom with its message; for a fixed-text variant the
    /// message is ignored.
    Error(ErrorKind kind, std::string message);
    /// A fixed-text variant.
    explicit Error(ErrorKind kind) : Error(kind, {}) {}

    /// An operating-system error: "<system description> (os error N)".
    static Error io(std::error_code code);
    static Error io_errno(int error_number) { return io({error_number, std::generic_category()}); }
    static Error custom(std::string text) { return Error(ErrorKind::Custom, std::move(text)); }

    ErrorKind kind() const { return kind_; }
    /// The text the user interface receives; never fails.
    std::string display() const;
    /// Variant name, with the wrapped message in parentheses: for fatal messages only.
    std::string debug() const;

    bool operator==(const Error&) const = default;

private:
    ErrorKind kind_;
    std::string message_;
};

/// The success value of a fallible routine, or its one Error.
template <class T>
using Result = base::Expected<T, Error>;

template <class T>
inline constexpr bool is_result_v = false;
template <class T>
inline constexpr bool is_result_v<base::Expected<T, Error>> = true;

}  // namespace tarvenel

/// `return Error(...);` stands for a failure.
template <>
inline constexpr bool base::error_converts<tarvenel::Error> = true;
