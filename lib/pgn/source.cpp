/*
 * Turns a file or a block of memory into a stream of plain bytes, decompressing on the way when
 * asked. open_file wraps the open descriptor in a source and hands it to decompress, which returns
 * it as it is or stacks a decoding source on top. Each decoder pulls compressed bytes through its
 * own CompressedInput and keeps unused input between reads. An error met after some output is held
 * back, so the good bytes arrive first and the next read reports it.
 */
#include "pgn/source.h"

#include <bzlib.h>
#include <fcntl.h>
#include <unistd.h>
#include <zstd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "base/file.h"

namespace pgn {
namespace {

Error io_error(std::string message) { return Error{ErrorKind::io, std::move(message)}; }

// Owns the descriptor. done_ is set at the end of the file or on a failure, after which reads
// return 0 bytes without another system call.
class FileSource final : public ByteSource {
public:
    FileSource(base::UniqueFd fd, std::string name) : fd_(std::move(fd)), name_(std::move(name)) {}

    ReadBytes read(std::span<char> out) override {
        if (done_) return {};
        for (;;) {
            ssize_t n = ::read(fd_.get(), out.data(), out.size());
            if (n >= 0) {
                if (n == 0) done_ = true;
                return {static_cast<std::size_t>(n), std::nullopt};
            }
            // A signal arrived before any byte was read, so the call is repeated.
            if (errno == EINTR) continue;
            done_ = true;
            return {0, io_error("cannot read " + name_ + ": " + std::strerror(errno))};
        }
    }

private:
    base::UniqueFd fd_;
    std::string name_;
    bool done_ = false;
};

class MemorySource final : public ByteSource {
public:
    explicit MemorySource(std::string_view bytes) : rest_(bytes) {}

    ReadBytes read(std::span<char> out) override {
        // Once rest_ is empty, n is 0, which is the end-of-input answer, so no flag is needed.
        std::size_t n = std::min(out.size(), rest_.size());
        std::memcpy(out.data(), rest_.data(), n);
        rest_.remove_prefix(n);
        return {n, std::nullopt};
    }

private:
    std::string_view rest_;
};

/// Reads compressed input from an inner source a buffer at a time.
class CompressedInput {
public:
    explicit CompressedInput(std::unique_ptr<ByteSource> inner, std::size_t buffer_size)
        : inner_(std::move(inner)), buffer_(new char[buffer_size]), buffer_size_(buffer_size) {}

    /// Refills the buffer when it is used up; false once the inner source has ended.
    /// An inner error is kept in `error`.
    bool refill(std::optional<Error>& error) {
        if (ended_) return false;
        // This may overwrite the whole buffer, and the decoders keep pointers into it, so they
        // call refill only after using up the previous bytes.
        ReadBytes got = inner_->read(std::span<char>(buffer_.get(), buffer_size_));
        if (got.error) {
            error = std::move(got.error);
            ended_ = true;
            return false;
        }
        if (got.size == 0) {
            ended_ = true;
            return false;
        }
        filled_ = got.size;
        return true;
    }
    char* data() { return buffer_.get(); }
    std::size_t filled() const { return filled_; }
    bool ended() const { return ended_; }

private:
    std::unique_ptr<ByteSource> inner_;
    std::unique_ptr<char[]> buffer_;
    std::size_t buffer_size_;
    std::size_t filled_ = 0;
    bool ended_ = false;
};

/// bzip2 input of one or more concatenated streams.
class Bzip2Source final : public ByteSource {
public:
    explicit Bzip2Source(std::unique_ptr<ByteSource> inner)
        : input_(std::move(inner), std::size_t{64} * 1024) {}
    ~Bzip2Source() override {
        // The flag keeps the calls paired: one BZ2_bzDecompressEnd for each successful init, and
        // none between streams.
        if (stream_open_) BZ2_bzDecompressEnd(&stream_);
    }
    Bzip2Source(const Bzip2Source&) = delete;
    Bzip2Source& operator=(const Bzip2Source&) = delete;

    ReadBytes read(std::span<char> out) override {
        // Left by an earlier read that had bytes to return first. Handing it out also sets done_,
        // so later reads return 0 without an error.
        if (pending_error_) {
            done_ = true;
            return {0, std::exchange(pending_error_, std::nullopt)};
        }
        if (done_) return {};
        stream_.next_out = out.data();
        // avail_out is an unsigned int, so the size is capped at 2^30 before the cast; a bigger
        // buffer is filled only in part.
        stream_.avail_out = static_cast<unsigned>(std::min<std::size_t>(out.size(), 1u << 30));
        const unsigned wanted = stream_.avail_out;
        // The loop is left only with a full buffer, at the end of the input or with an error
        // pending. That is why 0 bytes without an error can stand for the end.
        while (stream_.avail_out > 0) {
            if (stream_.avail_in == 0 && !input_.ended()) {
                if (input_.refill(pending_error_)) {
                    stream_.next_in = input_.data();
                    stream_.avail_in = static_cast<unsigned>(input_.filled());
                }
                if (pending_error_) break;
            }
            if (!stream_open_) {
                // Between streams the input may end cleanly.
                if (stream_.avail_in == 0) {
                    done_ = true;
                    break;
                }
                if (BZ2_bzDecompressInit(&stream_, 0, 0) != BZ_OK) {
                    pending_error_ = io_error("cannot set up the bzip2 decoder");
                    break;
                }
                stream_open_ = true;
            }
            int status = BZ2_bzDecompress(&stream_);
            if (status == BZ_STREAM_END) {
                // Bytes left in avail_in may begin the next stream. They stay in place, and the
                // next pass opens a new decoder on them.
                BZ2_bzDecompressEnd(&stream_);
                stream_open_ = false;
                continue;
            }
            if (status != BZ_OK) {
                pending_error_ = io_error("damaged bzip2 data");
                break;
            }
            // With room left in the output and no input to come, an unfinished stream can't be
            // completed. If the output is full instead, the decoder may still hold data, so the
            // verdict waits for the next read.
            if (stream_.avail_in == 0 && input_.ended() && stream_.avail_out > 0) {
                pending_error_ = io_error("truncated bzip2 data");
                break;
            }
        }
        std::size_t produced = wanted - stream_.avail_out;
        // If 500 bytes were decoded before the damage, this read returns 500 and the error waits
        // in pending_error_ for the next one.
        if (produced == 0 && pending_error_) {
            done_ = true;
            return {0, std::exchange(pending_error_, std::nullopt)};
        }
        return {produced, std::nullopt};
    }

private:
    CompressedInput input_;
    // Zeroed, so the library finds null allocator hooks and uses its default ones, and the first
    // read finds avail_in at 0 and refills.
    bz_stream stream_{};
    bool stream_open_ = false;
    bool done_ = false;
    std::optional<Error> pending_error_;
};

/// zstd input of one or more frames.
class ZstdSource final : public ByteSource {
public:
    // Takes over context, which the destructor frees.
    ZstdSource(std::unique_ptr<ByteSource> inner, ZSTD_DCtx* context)
        : input_(std::move(inner), ZSTD_DStreamInSize()), context_(context) {}
    ~ZstdSource() override { ZSTD_freeDCtx(context_); }
    ZstdSource(const ZstdSource&) = delete;
    ZstdSource& operator=(const ZstdSource&) = delete;

    ReadBytes read(std::span<char> out) override {
        if (pending_error_) {
            done_ = true;
            return {0, std::exchange(pending_error_, std::nullopt)};
        }
        if (done_) return {};
        ZSTD_outBuffer output{out.data(), out.size(), 0};
        while (output.pos < output.size) {
            if (in_.pos == in_.size && !input_.ended()) {
                if (input_.refill(pending_error_)) in_ = {input_.data(), input_.filled(), 0};
                if (pending_error_) break;
            }
            // Taken before the decoder runs: even with no input left, a call may still flush
            // output the decoder holds.
            const bool input_ended = in_.pos == in_.size && input_.ended();
            if (input_ended && frame_complete_) {
                done_ = true;
                break;
            }
            std::size_t before = output.pos;
            std::size_t hint = ZSTD_decompressStream(context_, &output, &in_);
            if (ZSTD_isError(hint)) {
                pending_error_ =
                    io_error(std::string("damaged zstd data: ") + ZSTD_getErrorName(hint));
                break;
            }
            // A hint of 0 means a frame is fully decoded and flushed. Input that ends here ends
            // cleanly; further input starts another frame.
            frame_complete_ = hint == 0;
            // Mid-frame, with no input left and no output gained, another call would change
            // nothing and the loop would never end.
            if (input_ended && output.pos == before && !frame_complete_) {
                pending_error_ = io_error("truncated zstd data");
                break;
            }
        }
        if (output.pos == 0 && pending_error_) {
            done_ = true;
            return {0, std::exchange(pending_error_, std::nullopt)};
        }
        return {output.pos, std::nullopt};
    }

private:
    CompressedInput input_;
    ZSTD_DCtx* context_;
    ZSTD_inBuffer in_{nullptr, 0, 0};
    bool frame_complete_ = true;  // no frame begun: empty input is no error
    bool done_ = false;
    std::optional<Error> pending_error_;
};

}  // namespace

Compression compression_for_path(const std::filesystem::path& path) {
    // Only the last extension counts, dot included: games.pgn.zst gives .zst, while a file named
    // just .bz2 has no extension and is read as plain.
    const std::string extension = path.extension().string();
    if (extension == ".bz2") return Compression::bzip2;
    if (extension == ".zst") return Compression::zstd;
    return Compression::none;
}

OpenedSource open_file(const std::filesystem::path& path) {
    return open_file(path, compression_for_path(path));
}

OpenedSource open_file(const std::filesystem::path& path, Compression compression) {
    base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        return {nullptr, io_error("cannot open " + path.string() + ": " + std::strerror(errno))};
    }
    return decompress(std::make_unique<FileSource>(std::move(fd), path.string()), compression);
}

std::unique_ptr<ByteSource> memory_source(std::string_view bytes) {
    return std::make_unique<MemorySource>(bytes);
}

OpenedSource decompress(std::unique_ptr<ByteSource> compressed, Compression compression) {
    switch (compression) {
        case Compression::none: return {std::move(compressed), std::nullopt};
        case Compression::bzip2:
            return {std::make_unique<Bzip2Source>(std::move(compressed)), std::nullopt};
        case Compression::zstd: {
            // Created here and not in the constructor, so that failure can be returned as an
            // error. The bzip2 decoder is set up inside read and fails there.
            ZSTD_DCtx* context = ZSTD_createDCtx();
            if (context == nullptr) return {nullptr, io_error("cannot set up the zstd decoder")};
            return {std::make_unique<ZstdSource>(std::move(compressed), context), std::nullopt};
        }
    }
    return {nullptr, io_error("unknown compression")};
}

}  // namespace pgn
