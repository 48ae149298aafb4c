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

}  // namespace runtime

template <>
struct std::is_error_code_enum<runtime::errc> : std::true_type {};
