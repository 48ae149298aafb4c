/*
 * Extracts a zip or tar archive below a destination folder with libarchive. unpack() opens the
 * archive, then the destination, and an Unpacker walks the entries in stored order: each name
 * becomes a list of components, its parent folder is reached through Tree, and the file, folder or
 * link is made relative to that folder's descriptor. An entry that cannot be placed is logged and
 * listed in the summary while the run goes on; errors and a raised stop flag end it, leaving what
 * was already written. Modes and times of tar folders wait until the last entry is done.
 */
#include "fs/unpack.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <span>
#include <variant>

#include "app/log.h"
#include "base/file.h"

namespace tarvenel::fs {
namespace {

constexpr std::string_view kTarget = "tarvenel::fs";

using Fd = base::UniqueFd;

// archive_read_free also closes an archive that is still open, so early returns need no cleanup of
// their own.
struct ArchiveDeleter {
    void operator()(archive* reader) const { archive_read_free(reader); }
};
using Reader = std::unique_ptr<archive, ArchiveDeleter>;

using Components = std::vector<std::string>;

/// Where an entry would go when its name leads out of the destination.
struct Escape {
    // Completes the "Skipped archive entry" log line written by skip().
    std::string reason;
};

/// A folder, a file or a link below the destination, or why it cannot be there.
template <class T>
using Placed = std::variant<T, Escape, Error>;

/// The destination folder, reached only through descriptors opened without following links.
class Tree {
public:
    // Links in the destination path itself are followed here; the ban on links starts below it, in
    // folder(). O_DIRECTORY makes the open fail when something other than a folder stands there.
    static Result<Tree> open(const std::filesystem::path& destination) {
        std::error_code code;
        std::filesystem::create_directories(destination, code);
        if (code) return Error::io(code);
        int fd = ::open(destination.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return Error::io_errno(errno);
        return Tree(Fd(fd), destination);
    }

    /// The folder at `parts` below the destination, created on the way when `create`.
    Placed<Fd> folder(std::span<const std::string> parts, bool create) const {
        // Starts from a duplicate, so that the result has a descriptor of its own and root_ stays
        // open for the next entry. With empty `parts` the loop is passed over and the result is
        // the destination itself.
        Fd current(::dup(root_.get()));
        if (!current) return Error::io_errno(errno);
        for (const auto& part : parts) {
            // One component at a time, because O_NOFOLLOW guards only the last component of a
            // path; opening "a/b/c" in one call would still follow a link at "a" or "b".
            int next = ::openat(current.get(), part.c_str(),
                                O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (next < 0 && errno == ENOENT && create) {
                // EEXIST is no failure: the name may have appeared since the open above, and the
                // second open decides whether it is a usable folder.
                if (::mkdirat(current.get(), part.c_str(), 0777) != 0 && errno != EEXIST)
                    return Error::io_errno(errno);
                next = ::openat(current.get(), part.c_str(),
                                O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            }
            if (next < 0) {
                // Saved first, since the fstatat inside is_link() may overwrite errno. The link is
                // asked about directly because the refusal of a link under O_DIRECTORY and
                // O_NOFOLLOW can arrive as ENOTDIR, which a plain file gives too.
                int failure = errno;
                if (is_link(current.get(), part))
                    return Escape{fmt::format("\"{}\" on its way is a symbolic link", part)};
                return Error::io_errno(failure);
            }
            current = Fd(next);
        }
        return current;
    }

    const std::filesystem::path& path() const { return path_; }

    // Looks at the name itself without following it; a name that cannot be examined counts as no
    // link.
    static bool is_link(int folder, const std::string& name) {
        struct stat info {};
        return ::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
               S_ISLNK(info.st_mode);
    }

private:
    Tree(Fd root, std::filesystem::path path) : root_(std::move(root)), path_(std::move(path)) {}
    Fd root_;
    std::filesystem::path path_;
};

// Splits at each "/" and keeps empty components, which the callers drop: "a//b/" gives "a", "",
// "b", "". The loop runs while start <= size so that the piece after a trailing "/" is produced,
// and an empty name gives one empty component.
Components split(std::string_view name) {
    Components parts;
    std::size_t start = 0;
    while (start <= name.size()) {
        auto end = name.find('/', start);
        if (end == std::string_view::npos) end = name.size();
        parts.emplace_back(name.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

/// A tar name's components, a leading "/" dropped; none when a ".." component would climb.
std::optional<Components> tar_components(std::string_view name) {
    Components kept;
    for (auto& part : split(name)) {
        if (part.empty() || part == ".") continue;
        // One ".." anywhere refuses the whole name, even "a/../b". The result may also be empty
        // but present, as for "./" or "/", which stands for the destination folder itself.
        if (part == "..") return std::nullopt;
        kept.push_back(std::move(part));
    }
    return kept;
}

/// Whether a link at `at` (its own components) pointing at `target` stays inside.
bool link_stays_inside(const Components& at, std::string_view target) {
    if (target.empty() || target.front() == '/') return false;
    // Starts from the folder that holds the link, so `at` must not be empty; make_symlink() checks
    // that first. For a link at a/b/l, the target "../../c" goes from [a, b] to [a], [] and [c],
    // and is accepted; "../../../c" needs a third step up from [] and is refused.
    Components resolved(at.begin(), at.end() - 1);
    for (auto& part : split(target)) {
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (resolved.empty()) return false;
            resolved.pop_back();
        } else {
            resolved.push_back(std::move(part));
        }
    }
    return true;
}

std::string joined(const std::filesystem::path& root, const Components& parts) {
    auto path = root;
    for (const auto& part : parts) path /= part;
    return path.string();
}

Result<void> write_all_at(int fd, const char* data, std::size_t size, off_t offset) {
    if (auto written = base::write_all_at(fd, std::string_view(data, size), offset); !written)
        return Error::io(written.error());
    return {};
}

/// Creates the file `name` in `folder`, or truncates it; a link standing there is replaced,
/// never followed.
Result<Fd> create_file(int folder, const std::string& name, mode_t mode) {
    // Two rounds suffice for one link in the way: the first open fails with ELOOP, the link is
    // removed, and the second creates the file. A link that turns up again ends in ELOOP.
    for (int attempt = 0; attempt < 2; ++attempt) {
        // O_NONBLOCK keeps the open from hanging on a FIFO that has no reader. `mode` counts only
        // for a file created here; an existing one is truncated and keeps its bits.
        int fd = ::openat(folder, name.c_str(),
                          O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode);
        if (fd >= 0) {
            Fd file(fd);
            struct stat info {};
            if (::fstat(fd, &info) != 0) return Error::io_errno(errno);
            // Devices and other special files can be opened too, so only a regular file is
            // accepted as a place for the content.
            if (!S_ISREG(info.st_mode)) return Error::io_errno(EEXIST);
            return file;
        }
        if (errno != ELOOP || !Tree::is_link(folder, name)) return Error::io_errno(errno);
        if (::unlinkat(folder, name.c_str(), 0) != 0) return Error::io_errno(errno);
    }
    return Error::io_errno(ELOOP);
}

/// Removes what stands at `name` in `folder` so that a link can take its place; folders stay.
Result<void> clear_for_link(int folder, const std::string& name) {
    struct stat info {};
    // A missing name is the usual case and leaves nothing to clear. Other lookup failures also
    // pass, and the caller's own link call then reports what stands in its way.
    if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return {};
    if (S_ISDIR(info.st_mode)) return Error::io_errno(EISDIR);
    if (::unlinkat(folder, name.c_str(), 0) != 0) return Error::io_errno(errno);
    return {};
}

class Unpacker {
public:
    Unpacker(archive* reader, Tree tree, ArchiveKind kind)
        : reader_(reader), tree_(std::move(tree)), kind_(kind) {}

    /// The failure of this archive's reader: Zip for zip archives, Io for tar.
    Error reader_failure(std::string_view context = {}) const {
        const char* text = archive_error_string(reader_);
        std::string message = text ? text : "unknown archive error";
        if (kind_ == ArchiveKind::Zip)
            return Error(ErrorKind::Zip,
                         fmt::format("invalid Zip archive: {}{}", context, message));
        return Error(ErrorKind::Io, std::move(message));
    }

    // Handles entries until the archive ends. ARCHIVE_WARN and milder statuses still deliver an
    // entry; the statuses below it are failures. The stop flag is checked before each header and
    // gives ECANCELED.
    Result<void> run(const StopFlag* stop) {
        stop_ = stop;
        for (std::uint64_t index = 0;; ++index) {
            if (stopped()) return Error::io_errno(ECANCELED);
            archive_entry* entry = nullptr;
            int status = archive_read_next_header(reader_, &entry);
            if (status == ARCHIVE_EOF) break;
            if (status < ARCHIVE_WARN) return reader_failure();
            if (auto done = one(index, entry); !done) return done;
        }
        // Applied last because a folder mode without write permission would block later entries
        // inside it, and each file created there would change its modification time again.
        for (const auto& fixup : folder_fixups_) apply(fixup);
        return {};
    }

    UnpackSummary summary() && { return std::move(summary_); }

private:
    // The folder is remembered by its components and reopened in apply(), so an archive with many
    // folders does not keep a descriptor open for each.
    struct FolderFixup {
        Components parts;
        mode_t mode;
        std::optional<timespec> modified;
    };

    Result<void> one(std::uint64_t index, archive_entry* entry) {
        const char* raw = archive_entry_pathname_utf8(entry);
        // Falls back to the name in its stored encoding when no UTF-8 form is available; with
        // neither, the name is empty.
        if (!raw) raw = archive_entry_pathname(entry);
        std::string stored = raw ? raw : "";
        const auto type = archive_entry_filetype(entry);

        if (kind_ == ArchiveKind::Zip) {
            if (archive_entry_is_encrypted(entry))
                return Error(ErrorKind::Zip,
                             "unsupported Zip archive: Password required to decrypt file");
            // Zip names are repaired rather than refused: ".." components are dropped, so
            // "../a.txt" is written as "a.txt". The tar branch below skips such an entry.
            auto parts = zip_entry_components(stored);
            const bool is_folder = (!stored.empty() && stored.back() == '/') || type == AE_IFDIR;
            if (is_folder) {
                log::info(kTarget, "File {} extracted to \"{}\"", index,
                          joined(tree_.path(), parts));
                // No fixup is passed for zip: its folders and files keep the default modes less
                // the umask, and stored times are not applied.
                return make_folder(stored, parts, std::nullopt);
            }
            log::info(kTarget, "File {} extracted to \"{}\" ({} bytes)", index,
                      joined(tree_.path(), parts), archive_entry_size(entry));
            // A link is kept as a file holding its target: nothing of it is followed.
            if (type == AE_IFLNK) {
                const char* target = archive_entry_symlink(entry);
                std::string text = target ? target : "";
                return write_file(stored, parts, 0666, std::nullopt, &text);
            }
            return write_file(stored, parts, 0666, std::nullopt, nullptr);
        }

        auto parts = tar_components(stored);
        if (!parts) return skip(stored, "its name climbs out with \"..\"");
        // Drops the set-user-ID, set-group-ID and sticky bits: 04755 & 0777 is 0755.
        const mode_t mode = archive_entry_perm(entry) & 0777;
        std::optional<timespec> modified;
        if (archive_entry_mtime_is_set(entry))
            modified = timespec{archive_entry_mtime(entry), archive_entry_mtime_nsec(entry)};
        // Tested before the type, since a hard link entry can report itself as a regular file and
        // the switch would then write it as one, without the linked content.
        if (const char* hardlink = archive_entry_hardlink(entry))
            return make_hardlink(stored, *parts, hardlink);
        switch (type) {
            case AE_IFDIR: return make_folder(stored, *parts, FolderFixup{*parts, mode, modified});
            case AE_IFREG: return write_file(stored, *parts, mode, modified, nullptr);
            case AE_IFLNK: {
                const char* target = archive_entry_symlink(entry);
                return make_symlink(stored, *parts, target ? target : "");
            }
            default: return skip(stored, "it is neither a file, a folder nor a link");
        }
    }

    // Returns success, so that run() goes on with the next entry; data not read from this one is
    // passed over by the next header call.
    Result<void> skip(const std::string& stored, std::string_view reason) {
        log::info(kTarget, "Skipped archive entry \"{}\": {}", stored, reason);
        summary_.skipped.push_back(stored);
        return {};
    }

    /// Folds a placement into: continue with the value, skip the entry, or fail.
    template <class T>
    std::optional<Result<void>> settle(const std::string& stored, Placed<T>& placed) {
        // An empty result tells the caller that `placed` holds the value, which makes the std::get
        // after it valid. A filled one is what the caller must return, and it is a success when
        // the entry was merely skipped.
        if (auto* escape = std::get_if<Escape>(&placed)) return skip(stored, escape->reason);
        if (auto* error = std::get_if<Error>(&placed)) return Result<void>(std::move(*error));
        return std::nullopt;
    }

    Result<void> make_folder(const std::string& stored, const Components& parts,
                             std::optional<FolderFixup> fixup) {
        auto placed = tree_.folder(parts, true);
        if (auto settled = settle(stored, placed)) return std::move(*settled);
        // An entry for the destination itself, such as "./", counts as written but leaves that
        // folder's own mode and time alone.
        if (fixup && !parts.empty()) folder_fixups_.push_back(std::move(*fixup));
        ++summary_.entries_written;
        return {};
    }

    Result<void> write_file(const std::string& stored, const Components& parts, mode_t mode,
                            std::optional<timespec> modified, const std::string* content) {
        if (parts.empty()) return skip(stored, "it names the destination folder itself");
        // Creates parent folders that have no entry of their own or come later in the archive.
        auto placed = tree_.folder(std::span(parts).first(parts.size() - 1), true);
        if (auto settled = settle(stored, placed)) return std::move(*settled);
        // Borrowed from `placed`, which must stay alive until the last use of this number.
        const int folder = std::get<Fd>(placed).get();
        const bool tar = kind_ == ArchiveKind::Tar;
        // A tar file starts as 0600, so that other users cannot open a newly created one before
        // its content is complete and fchmod below gives it the stored mode.
        auto file = create_file(folder, parts.back(), tar ? 0600 : mode);
        if (!file) return std::move(file).error();
        const int fd = file->get();

        if (content) {
            if (auto written = write_all_at(fd, content->data(), content->size(), 0); !written)
                return written;
        } else if (auto copied = copy_data(fd); !copied) {
            return copied;
        }
        if (tar) {
            // fchmod ignores the umask, so the stored bits arrive exactly. The time is set after
            // the data, since each write would move it, and UTIME_OMIT leaves the access time as
            // it is.
            if (::fchmod(fd, mode) != 0) return Error::io_errno(errno);
            if (modified) {
                const timespec times[2] = {{0, UTIME_OMIT}, *modified};
                if (::futimens(fd, times) != 0) return Error::io_errno(errno);
            }
        }
        ++summary_.entries_written;
        return {};
    }

    // Writes each block at the offset libarchive reports, so the gaps of a sparse file stay holes.
    // `end` tracks the furthest byte covered: 512 bytes at offset 4096 make it 4608. The stop flag
    // is checked for each block, so a large file can be cancelled midway, leaving the part written
    // so far.
    Result<void> copy_data(int fd) {
        off_t end = 0;
        for (;;) {
            if (stopped()) return Error::io_errno(ECANCELED);
            const void* block = nullptr;
            std::size_t size = 0;
            la_int64_t offset = 0;
            int status = archive_read_data_block(reader_, &block, &size, &offset);
            if (status == ARCHIVE_EOF) break;
            if (status < ARCHIVE_WARN) {
                const char* text = archive_error_string(reader_);
                // Failures within an entry's data are Io for zip archives as well, unlike the
                // header failures that go through reader_failure().
                return Error(ErrorKind::Io, text ? text : "the entry cannot be read");
            }
            if (auto written = write_all_at(fd, static_cast<const char*>(block), size,
                                            static_cast<off_t>(offset));
                !written)
                return written;
            end = std::max<off_t>(end, static_cast<off_t>(offset + static_cast<la_int64_t>(size)));
        }
        // A sparse tail leaves no block behind; the stored size still counts.
        struct stat info {};
        // A last block of size 0 at offset 1000000 writes nothing but raises `end`, and ftruncate
        // then extends the file to that size with zeros.
        if (::fstat(fd, &info) == 0 && info.st_size < end && ::ftruncate(fd, end) != 0)
            return Error::io_errno(errno);
        return {};
    }

    Result<void> make_symlink(const std::string& stored, const Components& parts,
                              const std::string& target) {
        if (parts.empty()) return skip(stored, "it names the destination folder itself");
        // Checked before any folder is created, so a refused link leaves no trace. The target is
        // then stored exactly as given and need not exist yet.
        if (!link_stays_inside(parts, target))
            return skip(stored, fmt::format("its link target \"{}\" lies outside", target));
        auto placed = tree_.folder(std::span(parts).first(parts.size() - 1), true);
        if (auto settled = settle(stored, placed)) return std::move(*settled);
        const int folder = std::get<Fd>(placed).get();
        if (auto cleared = clear_for_link(folder, parts.back()); !cleared) return cleared;
        if (::symlinkat(target.c_str(), folder, parts.back().c_str()) != 0)
            return Error::io_errno(errno);
        ++summary_.entries_written;
        return {};
    }

    Result<void> make_hardlink(const std::string& stored, const Components& parts,
                               std::string_view target_name) {
        if (parts.empty()) return skip(stored, "it names the destination folder itself");
        // A hard link's target is named from the root of the archive, whereas a symbolic link's is
        // relative to the folder holding the link.
        auto target = tar_components(target_name);
        if (!target || target->empty())
            return skip(stored, fmt::format("its link target \"{}\" lies outside", target_name));
        // Nothing is created on the way to the target. A plain error here means the file to link
        // to cannot be reached, and it has to be caught before settle(), which would end the whole
        // run instead of skipping the entry.
        auto target_folder = tree_.folder(std::span(*target).first(target->size() - 1), false);
        if (std::holds_alternative<Error>(target_folder))
            return skip(stored, fmt::format("its link target \"{}\" is missing", target_name));
        if (auto settled = settle(stored, target_folder)) return std::move(*settled);
        auto placed = tree_.folder(std::span(parts).first(parts.size() - 1), true);
        if (auto settled = settle(stored, placed)) return std::move(*settled);
        const int from = std::get<Fd>(target_folder).get();
        const int folder = std::get<Fd>(placed).get();
        struct stat info {};
        // Comes before clear_for_link(), so that a missing target does not cost the file already
        // standing at the link's name.
        if (::fstatat(from, target->back().c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
            return skip(stored, fmt::format("its link target \"{}\" is missing", target_name));
        if (auto cleared = clear_for_link(folder, parts.back()); !cleared) return cleared;
        // With flags 0 a target that is itself a symbolic link is linked as such, not followed.
        if (::linkat(from, target->back().c_str(), folder, parts.back().c_str(), 0) != 0)
            return Error::io_errno(errno);
        ++summary_.entries_written;
        return {};
    }

    // Best effort: a folder that can no longer be opened, or one that refuses the mode or time, is
    // passed over, and the unpacking still succeeds.
    void apply(const FolderFixup& fixup) {
        auto placed = tree_.folder(fixup.parts, false);
        if (auto* folder = std::get_if<Fd>(&placed)) {
            (void)::fchmod(folder->get(), fixup.mode);
            if (fixup.modified) {
                const timespec times[2] = {{0, UTIME_OMIT}, *fixup.modified};
                (void)::futimens(folder->get(), times);
            }
        }
    }

    // Without a flag the work cannot be cancelled.
    bool stopped() const { return stop_ && stop_->load(); }

    // Borrowed from unpack(), whose Reader must outlive this object.
    archive* reader_;
    const StopFlag* stop_ = nullptr;
    Tree tree_;
    ArchiveKind kind_;
    UnpackSummary summary_;
    std::vector<FolderFixup> folder_fixups_;
};

}  // namespace

std::vector<std::string> zip_entry_components(std::string_view stored_name) {
    // The name ends at its first NUL, and backslashes count as separators: "..\a\.\b.txt" gives
    // "a" and "b.txt". The result is empty when nothing usable remains, as for "../".
    std::string name(stored_name.substr(0, stored_name.find('\0')));
    std::replace(name.begin(), name.end(), '\\', '/');
    Components kept;
    for (auto& part : split(name))
        if (!part.empty() && part != "." && part != "..") kept.push_back(std::move(part));
    return kept;
}

Result<UnpackSummary> unpack(const std::filesystem::path& archive_path,
                             const std::filesystem::path& destination, ArchiveKind kind,
                             const StopFlag* stop) {
    Reader reader(archive_read_new());
    if (!reader) return Error::io_errno(ENOMEM);
    if (kind == ArchiveKind::Zip) archive_read_support_format_zip_seekable(reader.get());
    else archive_read_support_format_tar(reader.get());
    // Opened before the destination is touched, so an archive that cannot be opened creates no
    // folder. It is read in blocks of 65536 bytes (1 << 16).
    if (archive_read_open_filename(reader.get(), archive_path.c_str(), 1 << 16) != ARCHIVE_OK) {
        const char* text = archive_error_string(reader.get());
        std::string message = text ? text : "the archive cannot be opened";
        if (kind == ArchiveKind::Zip)
            return Error(ErrorKind::Zip, fmt::format("invalid Zip archive: {}", message));
        return Error(ErrorKind::Io, std::move(message));
    }
    auto tree = Tree::open(destination);
    if (!tree) return std::move(tree).error();
    Unpacker unpacker(reader.get(), std::move(*tree), kind);
    if (auto done = unpacker.run(stop); !done) return std::move(done).error();
    return std::move(unpacker).summary();
}

}  // namespace tarvenel::fs
