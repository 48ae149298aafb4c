#include "pgn_files/pgn_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "base/file.h"
#include "lexer/lexer.h"
#include "pgn/reader.h"

// Implementation notes. Files are read with pread() through one buffer, in pieces that end
// at a line end or at the end of the buffer, so a line of any length costs only the buffer;
// only a game's text, when it is wanted, is gathered whole. Positions are plain byte
// offsets, so a reader can be placed anywhere without any other state. The first line read
// after a placement never begins a game, as the boundary rule says.

namespace tarvenel::pgn_files {
namespace {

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

/// The text of `bytes` line by line, each line as append_line_text() gives it.
std::string lines_as_text(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size());
    while (!bytes.empty()) {
        const std::size_t nl = bytes.find('\n');
        const std::size_t size = nl == std::string_view::npos ? bytes.size() : nl + 1;
        append_line_text(text, bytes.substr(0, size));
        bytes.remove_prefix(size);
    }
    return text;
}

/// The bytes of one file from an offset on, for the PGN reader. A read error is kept as the
/// file's own error; the reader sees the end of its input.
class FileSource final : public ::pgn::ByteSource {
public:
    FileSource(int fd, std::uint64_t offset) : fd_(fd), offset_(offset) {}

    ::pgn::ReadBytes read(std::span<char> out) override {
        if (error_) return {};
        auto got = read_at(fd_, out.data(), out.size(), offset_);
        if (!got) {
            error_ = std::move(got).error();
            return {0, ::pgn::Error{::pgn::ErrorKind::io, error_->display()}};
        }
        offset_ += *got;
        return {*got, std::nullopt};
    }
    const std::optional<Error>& error() const { return error_; }

private:
    int fd_;
    std::uint64_t offset_;
    std::optional<Error> error_;
};

/// Notes whether a game has tags, and passes over every movetext unseen.
class BoundaryVisitor final : public ::pgn::Visitor {
public:
    bool tagged = false;
    void begin_game() override { tagged = false; }
    void tag(std::string_view, std::string_view) override { tagged = true; }
    ::pgn::Skip end_tags() override { return ::pgn::Skip::yes; }
};

/// Walks the games of a file from the start of its text or of a game: the PGN reader itself
/// tells where each game ends and the next begins, so the count, the index and the import
/// cut a file at the same places. The text of a game runs from where its reading began to
/// where the next game begins: the blank lines and "%" lines after a game are its own, and
/// game 0 also holds what stands before it.
class GameWalker {
public:
    GameWalker(int fd, std::uint64_t start) : fd_(fd), start_(start) { seek(start); }

    std::uint64_t start() const { return start_; }
    /// Where the text of the next game begins; the end of the file once no game is left.
    std::uint64_t position() const { return position_; }
    /// Places the walker at the start of a game's text (or of the file's text).
    void seek(std::uint64_t offset) {
        auto source = std::make_unique<FileSource>(fd_, offset);
        source_ = source.get();
        reader_ = std::make_unique<::pgn::Reader>(std::move(source));
        base_ = position_ = offset;
    }

    /// Passes over the game whose text begins at position(): false when none is left, and
    /// position() is then the end of the file. Io when the file cannot be read.
    Result<bool> next() {
        if (!reader_->at_next_game()) return finish(false);
        (void)reader_->read_game(visitor_);  // a game that fails to read still ends somewhere
        tagged_ = visitor_.tagged;
        (void)reader_->at_next_game();
        return finish(true);
    }
    /// Whether the game last passed over has tags.
    bool tagged() const { return tagged_; }

    /// Moves past `n` games; returns how many there were (fewer when the file ends first).
    Result<std::uint64_t> skip(std::uint64_t n) {
        std::uint64_t passed = 0;
        for (; passed < n; ++passed) {
            auto more = next();
            if (!more) return std::move(more).error();
            if (!*more) break;
        }
        return passed;
    }

    /// Whether a game with tags stands anywhere from here on, or nothing but blank space
    /// (where a first game may be written).
    Result<bool> holds_games() {
        bool blank = true;
        for (;;) {
            auto more = next();
            if (!more) return std::move(more).error();
            if (!*more) return blank;
            if (tagged_) return true;
            blank = false;
        }
    }

private:
    Result<bool> finish(bool passed) {
        if (source_->error()) return *source_->error();
        position_ = base_ + reader_->offset();
        return passed;
    }

    int fd_;
    std::uint64_t start_;
    std::uint64_t base_ = 0;
    std::uint64_t position_ = 0;
    FileSource* source_ = nullptr;
    std::unique_ptr<::pgn::Reader> reader_;
    BoundaryVisitor visitor_;
    bool tagged_ = false;
};

/// The text of the bytes [from, to) of the file, line by line as read_games() gives it.
Result<std::string> text_between(int fd, std::uint64_t from, std::uint64_t to) {
    std::string bytes(std::size_t(to - from), '\0');
    std::size_t done = 0;
    while (done < bytes.size()) {
        auto got = read_at(fd, bytes.data() + done, bytes.size() - done, from + done);
        if (!got) return std::move(got).error();
        if (*got == 0) break;  // shortened meanwhile
        done += *got;
    }
    bytes.resize(done);
    return lines_as_text(bytes);
}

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

std::string path_text(const std::filesystem::path& path) { return cache_key(path); }

/// Opens `path` for reading when it is a regular file: a device, a pipe or a folder could
/// give bytes without end, or none ever (the open itself does not wait for a pipe's writer).
Result<Fd> open_regular(const std::filesystem::path& path, struct stat& st) {
    auto fd = open_file(path, O_RDONLY | O_NONBLOCK);
    if (!fd) return std::move(fd).error();
    auto status = stat_of(fd->get());
    if (!status) return std::move(status).error();
    if (!S_ISREG(status->st_mode))
        return Error(ErrorKind::Io, fmt::format("{} is not a regular file", path_text(path)));
    st = *status;
    return fd;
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
    struct stat st {};
    auto fd = open_regular(path, st);
    if (!fd) return std::move(fd).error();
    auto start = text_start(fd->get());
    if (!start) return std::move(start).error();
    Placed placed{std::move(*fd), st, nullptr};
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

/// Changes go only to a PGN file: one in which a game begins, or that is still blank. In a
/// file of any other kind the whole text would count as one game, lost to the first edit.
Result<void> check_holds_games(const std::filesystem::path& path, const Placed& placed) {
    GameWalker walker(placed.fd.get(), placed.walker->start());
    auto holds = walker.holds_games();
    if (!holds) return std::move(holds).error();
    if (!*holds)
        return Error::custom(
            fmt::format("{} is not a PGN file: no game begins in it", path_text(path)));
    return {};
}

/// The folder cannot take a new file.
bool folder_refuses(int error) { return error == EACCES || error == EPERM || error == EROFS; }

/// Replaces the bytes [from, to) of the file at `path` (opened as `source`) by `insert`: the
/// new content is written beside the file and renamed over it, so that a crash or a full
/// disk leaves the old file whole. Where the folder takes no new file the change is refused:
/// a rewrite in place, cut short, would leave a file of old and new bytes mixed.
Result<void> replace_range(const std::filesystem::path& path, const Placed& source,
                           std::uint64_t from, std::uint64_t to, std::string_view insert) {
    const int src = source.fd.get();
    // Through a link, the file it names is replaced and the link kept; the new file keeps
    // the old one's mode and, where the system lets it, its owner.
    auto temp = base::AtomicFile::begin(path);
    if (!temp) {
        const Error error = Error::io(temp.error().code);
        if (!folder_refuses(temp.error().code.value())) return error;
        return Error(ErrorKind::Io,
                     fmt::format("Cannot change {}: its folder does not allow a new file beside it "
                                 "({}), and rewriting the file in place could damage it if "
                                 "interrupted",
                                 path_text(path), error.display()));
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
    struct stat before {};
    auto fd = open_regular(file, before);
    if (!fd) return std::move(fd).error();
    auto start = text_start(fd->get());
    if (!start) return std::move(start).error();

    GameWalker walker(fd->get(), *start);
    PgnOffsets offsets{stamp_of(before), {}};
    std::int64_t count = 0;
    for (;;) {
        auto passed = walker.next();
        if (!passed) return std::move(passed).error();
        if (!*passed) break;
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
        const std::uint64_t from = placed->walker->position();
        auto passed = placed->walker->next();
        if (!passed) return std::move(passed).error();
        if (!*passed) break;
        auto text = text_between(placed->fd.get(), from, placed->walker->position());
        if (!text) return std::move(text).error();
        games.push_back(std::move(*text));
    }
    return games;
}

namespace {

/// `text` without the blank space at either end.
std::string_view trimmed(std::string_view text) {
    constexpr std::string_view kBlank = " \t\r\n";
    const std::size_t begin = text.find_first_not_of(kBlank);
    if (begin == std::string_view::npos) return {};
    return text.substr(begin, text.find_last_not_of(kBlank) + 1 - begin);
}

/// Why `text`, a game's text as read_games() gave it, does not read as one whole game; nullopt
/// when it does.
std::optional<std::string> incomplete_reading(std::string_view text) {
    ::pgn::Reader reader(text);
    ::pgn::Visitor ignore;
    const ::pgn::ReadResult read = reader.read_game(ignore);
    if (read.status == ::pgn::ReadStatus::end_of_input) return std::nullopt;
    if (read.error) return read.error->message;
    if (reader.at_next_game())
        return fmt::format("more follows after the game, from byte {}", reader.offset());
    return std::nullopt;
}

}  // namespace

Result<void> write_game(const std::string& file_path, std::int32_t n, const std::string& pgn,
                        PgnOffsetCache& offsets, const std::optional<std::string>& expected) {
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
    if (auto pgn_file = check_holds_games(path, *placed); !pgn_file) return pgn_file;
    const std::uint64_t from = placed->walker->position();
    auto passed = placed->walker->next();
    if (!passed) return std::move(passed).error();
    const std::uint64_t to = placed->walker->position();
    const auto size = std::uint64_t(placed->st.st_size);

    if (expected) {
        // What is replaced must be what was read, and that reading must have been whole:
        // else the write would put a game read shorter over the file's own.
        if (auto why = incomplete_reading(*expected)) {
            return Error::custom(fmt::format(
                "{} game {} of {} was read incompletely ({}); saving it would shorten it in the "
                "file",
                kNotSaved, n + 1, path_text(path), *why));
        }
        auto now = text_between(placed->fd.get(), from, to);
        if (!now) return std::move(now).error();
        if (trimmed(*now) != trimmed(*expected)) {
            return Error::custom(
                fmt::format("{} game {} of {} has changed in the file since it "
                            "was read",
                            kNotSaved, n + 1, path_text(path)));
        }
    }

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
        // A game follows: the new text must end with a line that lets it begin, and with an
        // empty line where the next game has no tags or the new text's last line is a tag.
        char next = 0;
        auto got = read_at(placed->fd.get(), &next, 1, to);
        if (!got) return std::move(got).error();
        if (insert.back() != '\n') insert += '\n';
        if (begins_tag(last_line(insert)) ||
            (*got == 1 && next != '[' && !insert.ends_with("\n\n")))
            insert += '\n';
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
    if (auto pgn_file = check_holds_games(file, *placed); !pgn_file) return pgn_file;
    const std::uint64_t from = placed->walker->position();
    auto passed = placed->walker->next();
    if (!passed) return std::move(passed).error();
    if (!*passed) return {};  // no game n
    const std::uint64_t to = placed->walker->position();
    auto replaced = replace_range(file, *placed, from, to, {});
    drop_offsets(file, offsets);
    return replaced;
}

}  // namespace tarvenel::pgn_files
