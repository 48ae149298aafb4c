/*
 * Writes whole buffers to a pipe through Asio and reports failures as error codes instead of
 * exceptions.
 */
#include "runtime/pipe_writer.h"

#include <asio/buffer.hpp>
#include <asio/error.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include "runtime/errors.h"

namespace runtime {

asio::awaitable<Expected<void>> PipeWriter::write_all(std::string_view data) {
    if (!pipe_.is_open()) co_return Unexpected{make_error_code(std::errc::bad_file_descriptor)};
    std::error_code error;
    const std::size_t written =
        co_await asio::async_write(pipe_, asio::buffer(data.data(), data.size()),
                                   asio::redirect_error(asio::use_awaitable, error));
    if (error) co_return Unexpected{to_std_error(error)};
    // async_write repeats partial writes until all is written or an error occurs, so a short count
    // without an error means that a write took nothing.
    if (written != data.size()) co_return Unexpected{make_error_code(errc::short_write)};
    co_return Expected<void>{};
}

void PipeWriter::close() {
    // The overload with an error code does not throw, and its result is dropped.
    std::error_code ignored;
    pipe_.close(ignored);
}

}  // namespace runtime
