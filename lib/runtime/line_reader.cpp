/*
 * Turns the chunks read from a pipe into lines, keeping its state between calls. Each pass of
 * read_line() looks for a line end in the unread part of the buffer; if there is none, it moves
 * those bytes to partial_ and reads again. A line that grows past the limit is reported once, and
 * skipping_ then discards bytes up to its end. Finished lines go through finish_line(), which
 * applies the optional UTF-8 check.
 */
#include "runtime/line_reader.h"

#include <asio/buffer.hpp>
#include <asio/error.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>
#include <cstring>
#include <utility>

#include "runtime/errors.h"
#include "runtime/timer.h"

namespace runtime {

LineReader::LineReader(asio::posix::stream_descriptor pipe, Options options)
    : pipe_(std::move(pipe)),
      options_(options),
      buffer_(options.buffer_size > 0 ? options.buffer_size : 1) {}

asio::awaitable<Expected<std::optional<std::string>>> LineReader::read_line() {
    const auto cancelled = Unexpected{make_error_code(std::errc::operation_canceled)};
    // Checked before the buffer is scanned, so that a cancelled caller does not consume a line
    // that is already buffered.
    const bool cancelled_before = co_await detail::cancellation_requested();
    if (cancelled_before) co_return cancelled;
    for (;;) {
        const char* start = buffer_.data() + begin_;
        const std::size_t pending = end_ - begin_;
        if (const void* found = std::memchr(start, '\n', pending)) {
            const auto length = static_cast<std::size_t>(static_cast<const char*>(found) - start);
            begin_ += length + 1;
            if (skipping_) {
                skipping_ = false;  // the end of the overlong line: resume with the next one
                continue;
            }
            // The line end is already consumed here, so the next call starts on a fresh line and
            // skipping_ need not be set.
            if (partial_.size() + length > options_.max_line_length) {
                partial_.clear();
                co_return Unexpected{make_error_code(errc::line_too_long)};
            }
            std::string line = std::move(partial_);
            // A moved-from string has an unspecified value, so it is emptied explicitly before the
            // next line uses it.
            partial_.clear();
            line.append(start, length);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            co_return finish_line(std::move(line));
        }

        // No line end buffered: keep what we have and read more.
        begin_ = end_ = 0;
        if (!skipping_) {
            // Checked before appending, which keeps partial_ within the limit: with a limit of 10,
            // 8 bytes kept and 5 pending make 13, so the line fails now, before its end has
            // arrived.
            if (partial_.size() + pending > options_.max_line_length) {
                partial_.clear();
                skipping_ = true;
                co_return Unexpected{make_error_code(errc::line_too_long)};
            }
            partial_.append(start, pending);
        }
        // at_end_ is never reset, so later calls come here without reading again. An unterminated
        // last line is returned first, and the call after it gives nullopt.
        if (at_end_) {
            skipping_ = false;
            if (partial_.empty()) co_return std::optional<std::string>{};
            co_return finish_line(std::exchange(partial_, {}));
        }

        std::error_code error;
        const std::size_t received = co_await pipe_.async_read_some(
            asio::buffer(buffer_), asio::redirect_error(asio::use_awaitable, error));
        end_ = received;
        const bool cancelled_during = co_await detail::cancellation_requested();
        // A read that completed despite the cancellation has taken its bytes out of the pipe. end_
        // is already set, so they are not lost.
        if (!error && cancelled_during) {
            co_return cancelled;  // the data stays buffered for the next call
        }
        if (error == asio::error::eof) {
            at_end_ = true;
        } else if (error) {
            co_return Unexpected{to_std_error(error)};
        }
    }
}

void LineReader::close() {
    std::error_code ignored;
    pipe_.close(ignored);
}

Expected<std::optional<std::string>> LineReader::finish_line(std::string line) {
    if (options_.require_utf8 && !is_valid_utf8(line)) {
        return Unexpected{make_error_code(errc::invalid_utf8)};
    }
    return std::optional<std::string>(std::move(line));
}

bool is_valid_utf8(std::string_view text) noexcept {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t size = text.size();
    std::size_t i = 0;
    while (i < size) {
        const unsigned char lead = bytes[i];
        if (lead < 0x80) {
            ++i;
            continue;
        }
        std::size_t extra;
        unsigned char low = 0x80;  // bounds of the second byte, narrowed for the special leads
        unsigned char high = 0xBF;
        // 0x80 to 0xC1 cannot lead: they are continuation bytes, or would start an overlong form
        // of an ASCII character.
        if (lead >= 0xC2 && lead <= 0xDF) {
            extra = 1;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            extra = 2;
            if (lead == 0xE0) low = 0xA0;   // overlong
            if (lead == 0xED) high = 0x9F;  // surrogates
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            extra = 3;
            if (lead == 0xF0) low = 0x90;   // overlong
            if (lead == 0xF4) high = 0x8F;  // past U+10FFFF
        } else {
            return false;
        }
        // The sequence must fit in the text. For E2 82 AC, extra is 2 and 3 bytes remain, so it
        // passes and i advances by 3; with only E2 82 left, 2 <= 2 fails.
        if (size - i <= extra) return false;
        if (bytes[i + 1] < low || bytes[i + 1] > high) return false;
        for (std::size_t k = 2; k <= extra; ++k) {
            if ((bytes[i + k] & 0xC0) != 0x80) return false;
        }
        i += extra + 1;
    }
    return true;
}

}  // namespace runtime
