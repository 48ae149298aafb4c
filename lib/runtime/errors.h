#pragma once

#include <system_error>

namespace runtime {

/// Failures that the runtime itself reports (operating-system failures keep their errno codes).
enum class errc {
    timed_out = 1,   ///< a time limit passed before the operation completed
    channel_closed,  ///< the sender of a one-shot channel went away without sending
    line_too_long,   ///< a line exceeded the reader's limit; the rest of it is skipped
    invalid_utf8,    ///< a line that must be UTF-8 was not
    not_piped,       ///< the child's stream was not set up as a pipe, or was already taken
    short_write,     ///< a write took no bytes although the descriptor was writable
};

const std::error_category& runtime_category() noexcept;

inline std::error_code make_error_code(errc e) noexcept {
    return {static_cast<int>(e), runtime_category()};
}

/// Asio reports operating-system errors in a category of its own, which does not compare equal
/// to std::errc values. Every error_code this library returns has passed through here, so
/// `error == std::errc::broken_pipe` works as expected.
std::error_code to_std_error(std::error_code error) noexcept;

/// True for the error of a cancelled operation, in either category.
bool is_cancelled(std::error_code error) noexcept;

}  // namespace runtime

template <>
struct std::is_error_code_enum<runtime::errc> : std::true_type {};
