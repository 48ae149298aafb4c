#pragma once

#include <asio/awaitable.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/expected.h"

namespace runtime {

/// Reads a pipe one line at a time. A line ends at "\n"; a "\r" just before it is dropped too.
/// The last line needs no terminator. Lines may arrive split across any number of reads.
class LineReader {
public:
    struct Options {
        std::size_t buffer_size = 8 * 1024;
        /// Longest line accepted, terminator excluded. A longer line fails with
        /// errc::line_too_long; the reader skips the rest of it and goes on with the next line.
        std::size_t max_line_length = 1024 * 1024;
        /// Lines that are not valid UTF-8 fail with errc::invalid_utf8 (the line is consumed).
        bool require_utf8 = false;
    };

    explicit LineReader(asio::posix::stream_descriptor pipe) : LineReader(std::move(pipe), {}) {}
    LineReader(asio::posix::stream_descriptor pipe, Options options);

    /// The next line without its terminator; nullopt at the end of the stream; or the read's
    /// error (operation_aborted when cancelled, leaving the reader usable).
    asio::awaitable<Expected<std::optional<std::string>>> read_line();

    /// Closes the pipe; the writer's next write fails with broken_pipe.
    void close();

private:
    Expected<std::optional<std::string>> finish_line(std::string line);

    asio::posix::stream_descriptor pipe_;
    Options options_;
    std::vector<char> buffer_;
    std::size_t begin_ = 0;  // unread bytes are buffer_[begin_, end_)
    std::size_t end_ = 0;
    std::string partial_;    // the start of a line that has not ended yet
    bool skipping_ = false;  // inside a line that was too long
    bool at_end_ = false;
};

/// True when `text` is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool is_valid_utf8(std::string_view text) noexcept;

}  // namespace runtime
