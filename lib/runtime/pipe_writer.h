#pragma once

#include <asio/awaitable.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <string_view>
#include <system_error>
#include <utility>

#include "runtime/expected.h"

namespace runtime {

/// The writing end of a pipe, such as a child's standard input. One write at a time.
class PipeWriter {
public:
    explicit PipeWriter(asio::posix::stream_descriptor pipe) : pipe_(std::move(pipe)) {}

    /// Writes every byte of `data` (which must stay valid until the write completes). Fails
    /// with broken_pipe when the reader is gone (a child that exited), bad_file_descriptor after
    /// close(), or operation_aborted when cancelled.
    asio::awaitable<Expected<void>> write_all(std::string_view data);

    /// Closes the pipe: the reader sees the end of its input. Idempotent.
    void close();

    bool is_open() const { return pipe_.is_open(); }

private:
    asio::posix::stream_descriptor pipe_;
};

}  // namespace runtime
