#include "pgn_files/pgn_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "base/file.h"
#include "lexer/lexer.h"

// Implementation notes. Files are read with pread() through one buffer; a line that spans
// buffer refills is gathered in a spill string. Positions are plain byte offsets, so a
// reader can be placed anywhere without any other state. The first line read after a
// placement never begins a game, as the boundary rule says.

namespace tarvenel::pgn {
namespace {

constexpr std::size_t BUFFER_BYTES = 64 * 1024;
constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";

Error last_io_error() { return Error::io_errno(errno); }

using Fd = base::UniqueFd;

Result<Fd> open_file(const std::filesystem::path& path, int flags, mode_t mode = 0) {
    int fd;
    do fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return last_io_error();
    return Fd(fd);
}

Result<struct stat> stat_of(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return last_io_error();
    return st;
}

FileStamp stamp_of(const struct stat& st) {
    return {std::uint64_t(st.st_dev), std::uint64_t(st.st_ino), std::uint64_t(st.st_size),
            std::int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

/// Reads at most `size` bytes at `offset`; 0 only at the end of the file.
Result<std::size_t> read_at(int fd, char* data, std::size_t size, std::uint64_t offset) {
    for (;;) {
        ssize_t got = ::pread(fd, data, size, off_t(offset));
        if (got >= 0) return std::size_t(got);
        if (errno != EINTR) return last_io_error();
    }
}

Result<void> write_all(int fd, std::string_view bytes) {
    if (auto written = base::write_all(fd, bytes); !written) return Error::io(written.error());
    return {};
}

Result<void> write_all_at(int fd, std::string_view bytes, std::uint64_t offset) {
    if (auto written = base::write_all_at(fd, bytes, off_t(offset)); !written)
        return Error::io(written.error());
    return {};
}

/// Appends the bytes of `from` from `offset` (to `end`, or to its end) to `to`.
Result<void> copy_range(int from, std::uint64_t offset, std::optional<std::uint64_t> end, int to) {
    std::string buffer(1 << 20, '\0');
    for (;;) {
        std::size_t want = buffer.size();
        if (end) {
            if (offset >= *end) return {};
            want = std::size_t(std::min<std::uint64_t>(want, *end - offset));
        }
        auto got = read_at(from, buffer.data(), want, offset);
        if (!got) return std::move(got).error();
        if (*got == 0) return {};
        if (auto put = write_all(to, std::string_view(buffer.data(), *got)); !put) return put;
        offset += *got;
    }
}

bool is_utf8(std::string_view text) {
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = s + text.size();
    while (s < end) {
        if (*s < 0x80) {
            ++s;
            continue;
        }
        int extra;
        char32_t cp;
        if ((*s & 0xE0) == 0xC0) extra = 1, cp = *s & 0x1F;
        else if ((*s & 0xF0) == 0xE0) extra = 2, cp = *s & 0x0F;
        else if ((*s & 0xF8) == 0xF0) extra = 3, cp = *s & 0x07;
        else return false;
        if (end - s <= extra) return false;
        for (int i = 1; i <= extra; ++i) {
            if ((s[i] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (s[i] & 0x3F);
        }
        static constexpr char32_t least[] = {0, 0x80, 0x800, 0x10000};
        if (cp < least[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        s += extra + 1;
    }
    return true;
}

/// A line as text: unchanged when it is UTF-8, else each byte read as a Latin-1 character.
void append_line_text(std::string& out, std::string_view line) {
    if (is_utf8(line)) {
        out.append(line);
        return;
    }
    for (char c : line) {
        auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            out.push_back(c);
        } else {
            out.push_back(char(0xC0 | (byte >> 6)));
            out.push_back(char(0x80 | (byte & 0x3F)));
        }
    }
}

/// Lines of one file, from any offset.
class LineReader {
public:
    explicit LineReader(int fd) : fd_(fd), buffer_(BUFFER_BYTES, '\0') {}

    void seek(std::uint64_t offset) {
        base_ = offset;
        pos_ = len_ = 0;
        pushed_back_ = false;
    }
    /// The offset of the next line to be read.
    std::uint64_t position() const { return pushed_back_ ? last_start_ : base_ + pos_; }

    /// The next line with its line ending; nullopt at the end of the file. The text stays
    /// valid until the next call.
    Result<std::optional<std::string_view>> next() {
        if (pushed_back_) {
            pushed_back_ = false;
            return std::optional(last_);
        }
        last_start_ = base_ + pos_;
        if (const void* nl = std::memchr(buffer_.data() + pos_, '\n', len_ - pos_)) {
            std::size_t end = std::size_t(static_cast<const char*>(nl) - buffer_.data()) + 1;
            last_ = std::string_view(buffer_.data() + pos_, end - pos_);
            pos_ = end;
            return std::optional(last_);
        }
        spill_.assign(buffer_.data() + pos_, len_ - pos_);
        for (;;) {
            base_ += len_;
            pos_ = len_ = 0;
            auto got = read_at(fd_, buffer_.data(), buffer_.size(), base_);
            if (!got) return std::move(got).error();
            len_ = *got;
            if (len_ == 0) {
                if (spill_.empty()) return std::optional<std::string_view>();
                last_ = spill_;
                return std::optional(last_);
            }
            if (const void* nl = std::memchr(buffer_.data(), '\n', len_)) {
                std::size_t end = std::size_t(static_cast<const char*>(nl) - buffer_.data()) + 1;
                spill_.append(buffer_.data(), end);
                pos_ = end;
                last_ = spill_;
                return std::optional(last_);
            }
            spill_.append(buffer_.data(), len_);
            pos_ = len_;
        }
    }
    /// The line last returned is returned again by the next call.
    void unread() { pushed_back_ = true; }

private:
    int fd_;
    std::string buffer_;
    std::uint64_t base_ = 0;  // file offset of buffer_[0]
    std::size_t pos_ = 0, len_ = 0;
    std::string spill_;
    std::string_view last_;
    std::uint64_t last_start_ = 0;
    bool pushed_back_ = false;
};

/// Walks game boundaries from the reader's position.
class GameWalker {
public:
    GameWalker(int fd, std::uint64_t start) : reader_(fd), start_(start) { reader_.seek(start); }

    std::uint64_t start() const { return start_; }
    std::uint64_t position() const { return reader_.position(); }
    void seek(std::uint64_t offset) { reader_.seek(offset); }

    /// Moves past `n` game starts and stops before the n-th; returns the bytes passed over
    /// (0 only at the end of the file). With `text`, gathers what it passes.
    Result<std::uint64_t> skip(std::uint64_t n, std::string* text = nullptr) {
        if (n == 0) return std::uint64_t(0);
        std::uint64_t starts = 0, bytes = 0;
        bool first = true, previous_tag = false;
        for (;;) {
            auto line = reader_.next();
            if (!line) return std::move(line).error();
            if (!*line) return bytes;
            const bool tag = !(*line)->empty() && (**line)[0] == '[';
            if (!first && tag && !previous_tag && ++starts == n) {
                reader_.unread();
                return bytes;
            }
            bytes += (*line)->size();
            if (text) append_line_text(*text, **line);
            first = false;
            previous_tag = tag;
        }
    }

private:
    LineReader reader_;
    std::uint64_t start_;
};

/// 3 after a byte-order mark, else 0.
Result<std::uint64_t> text_start(int fd) {
    char head[3];
    auto got = read_at(fd, head, 3, 0);
    if (!got) return std::move(got).error();
    return std::string_view(head, *got) == BYTE_ORDER_MARK ? std::uint64_t(3) : std::uint64_t(0);
}

std::string cache_key(const std::filesystem::path& path) {
    return lexer::to_utf8_lossy(path.native());
}

Result<std::uint64_t> checked_index(std::int64_t n) {
    if (n < 0) return Error::custom(fmt::format("Invalid game index {}", n));
    return std::uint64_t(n);
}

/// An opened file with a walker placed at the start of game `n`, from the cached offsets
/// while they still describe this very file.
struct Placed {
    Fd fd;
    struct stat st;
    std::unique_ptr<GameWalker> walker;
};

Result<Placed> open_at_game(const std::filesystem::path& path, std::uint64_t n,
                            PgnOffsetCache& offsets) {
    auto fd = open_file(path, O_RDONLY);
    if (!fd) return std::move(fd).error();
    auto st = stat_of(fd->get());
    if (!st) return std::move(st).error();
    auto start = text_start(fd->get());
    if (!start) return std::move(start).error();
    Placed placed{std::move(*fd), *st, nullptr};
    placed.walker = std::make_unique<GameWalker>(placed.fd.get(), *start);

    const std::string key = cache_key(path);
    std::uint64_t remaining = n;
    if (auto entry = offsets.find(key)) {
        if (entry->stamp != stamp_of(placed.st)) {
            offsets.drop(key);  // the file changed since it was counted
        } else if (n >= 100 && n / 100 <= entry->offsets.size()) {
            placed.walker->seek(entry->offsets[n / 100 - 1]);
            remaining = n % 100;
        }
    }
    auto skipped = placed.walker->skip(remaining);
    if (!skipped) return std::move(skipped).error();
    return placed;
}

/// The folder cannot take a new file: rewrite in place instead.
bool folder_refuses(int error) { return error == EACCES || error == EPERM || error == EROFS; }

/// Replaces the bytes [from, to) of the file at `path` (opened as `source`) by `insert`.
Result<void> replace_range(const std::filesystem::path& path, const Placed& source,
                           std::uint64_t from, std::uint64_t to, std::string_view insert) {
    const int src = source.fd.get();
    // Through a link, the file it names is replaced and the link kept.
    auto temp = base::AtomicFile::begin(path);
    if (!temp) {
        if (!folder_refuses(temp.error().code.value())) return Error::io(temp.error().code);
        // In place: gather what follows `from` aside, then write it over the file.
        std::FILE* aside = std::tmpfile();
        if (!aside) return last_io_error();
        Fd aside_fd(::dup(::fileno(aside)));
        std::fclose(aside);
        if (!aside_fd) return last_io_error();
        if (auto r = write_all(aside_fd.get(), insert); !r) return r;
        if (auto r = copy_range(src, to, std::nullopt, aside_fd.get()); !r) return r;
        auto out = open_file(path, O_WRONLY);
        if (!out) return std::move(out).error();
        std::uint64_t offset = from;
        std::string buffer(1 << 20, '\0');
        for (std::uint64_t read_offset = 0;;) {
            auto got = read_at(aside_fd.get(), buffer.data(), buffer.size(), read_offset);
            if (!got) return std::move(got).error();
            if (*got == 0) break;
            if (auto r = write_all_at(out->get(), std::string_view(buffer.data(), *got), offset);
                !r)
                return r;
            read_offset += *got;
            offset += *got;
        }
        if (::ftruncate(out->get(), off_t(offset)) != 0) return last_io_error();
        if (::fsync(out->get()) != 0) return last_io_error();
        return {};
    }

    if (auto r = copy_range(src, 0, from, temp->fd()); !r) return r;
    if (auto r = write_all(temp->fd(), insert); !r) return r;
    if (auto r = copy_range(src, to, std::nullopt, temp->fd()); !r) return r;
    if (auto placed = temp->commit(); !placed) return Error::io(placed.error().code);
    return {};
}

void drop_offsets(const std::filesystem::path& path, PgnOffsetCache& offsets) {
    offsets.drop(cache_key(path));
    std::error_code ec;
    auto target = std::filesystem::canonical(path, ec);
    if (!ec && target != path) offsets.drop(cache_key(target));
}

bool begins_tag(std::string_view line) { return !line.empty() && line[0] == '['; }

/// The last line of `text` (without regard to its line ending).
std::string_view last_line(std::string_view text) {
    if (text.empty()) return text;
    std::size_t end = text.back() == '\n' ? text.size() - 1 : text.size();
    std::size_t begin = text.rfind('\n', end == 0 ? 0 : end - 1);
    begin = (begin == std::string_view::npos || end == 0) ? 0 : begin + 1;
    return text.substr(begin, end - begin);
}

}  // namespace

Result<std::int32_t> count_pgn_games(const std::filesystem::path& file, PgnOffsetCache& cache) {
    auto fd = open_file(file, O_RDONLY);
    if (!fd) return std::move(fd).error();
    auto before = stat_of(fd->get());
    if (!before) return std::move(before).error();
    auto start = text_start(fd->get());
    if (!start) return std::move(start).error();

    GameWalker walker(fd->get(), *start);
    PgnOffsets offsets{stamp_of(*before), {}};
    std::int64_t count = 0;
    for (;;) {
        auto bytes = walker.skip(1);
        if (!bytes) return std::move(bytes).error();
        if (*bytes == 0) break;
        if (++count > std::numeric_limits<std::int32_t>::max())
            return Error::custom("The file holds more games than can be counted");
        if (count % 100 == 0) offsets.offsets.push_back(walker.position());
    }
    auto after = stat_of(fd->get());
    if (!after) return std::move(after).error();
    const std::string key = cache_key(file);
    if (stamp_of(*after) == offsets.stamp) cache.store(key, std::move(offsets));
    else cache.drop(key);  // changed while counted: the offsets may be wrong
    return std::int32_t(count);
}

Result<std::vector<std::string>> read_games(const std::filesystem::path& file, std::int32_t start,
                                            std::int32_t end, PgnOffsetCache& offsets) {
    auto first = checked_index(start);
    if (!first) return std::move(first).error();
    std::vector<std::string> games;
    if (end < start) return games;
    auto placed = open_at_game(file, *first, offsets);
    if (!placed) return std::move(placed).error();
    for (std::int64_t index = start; index <= end; ++index) {
        std::string text;
        auto bytes = placed->walker->skip(1, &text);
        if (!bytes) return std::move(bytes).error();
        if (*bytes == 0) break;
        games.push_back(std::move(text));
    }
    return games;
}

Result<void> write_game(const std::string& file_path, std::int32_t n, const std::string& pgn,
                        PgnOffsetCache& offsets) {
    const std::filesystem::path path(file_path);
    auto index = checked_index(n);
    if (!index) return std::move(index).error();
    {
        std::error_code ec;
        if (!std::filesystem::exists(path, ec)) {
            auto created = open_file(path, O_WRONLY | O_CREAT, 0666);
            if (!created) return std::move(created).error();
        }
    }
    auto placed = open_at_game(path, *index, offsets);
    if (!placed) return std::move(placed).error();
    const std::uint64_t from = placed->walker->position();
    auto skipped = placed->walker->skip(1);
    if (!skipped) return std::move(skipped).error();
    const std::uint64_t to = placed->walker->position();
    const auto size = std::uint64_t(placed->st.st_size);

    std::string insert;
    if (!pgn.empty() && from == size && from > placed->walker->start()) {
        // Appending: the old last line must end, or the new game would continue it.
        char last = 0;
        auto got = read_at(placed->fd.get(), &last, 1, from - 1);
        if (!got) return std::move(got).error();
        if (*got == 1 && last != '\n') insert += '\n';
    }
    insert += pgn;
    if (!pgn.empty() && to < size) {
        // A game follows: the new text must end with a line that lets it begin.
        if (insert.back() != '\n') insert += '\n';
        if (begins_tag(last_line(insert))) insert += '\n';
    }
    auto replaced = replace_range(path, *placed, from, to, insert);
    drop_offsets(path, offsets);
    return replaced;
}

Result<void> delete_game(const std::filesystem::path& file, std::int32_t n,
                         PgnOffsetCache& offsets) {
    auto index = checked_index(n);
    if (!index) return std::move(index).error();
    auto placed = open_at_game(file, *index, offsets);
    if (!placed) return std::move(placed).error();
    const std::uint64_t from = placed->walker->position();
    auto skipped = placed->walker->skip(1);
    if (!skipped) return std::move(skipped).error();
    if (*skipped == 0) return {};  // no game n
    const std::uint64_t to = placed->walker->position();
    auto replaced = replace_range(file, *placed, from, to, {});
    drop_offsets(file, offsets);
    return replaced;
}

}  // namespace tarvenel::pgn
