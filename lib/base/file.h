#pragma once
// Files written whole: an owned descriptor, a write that survives interruptions, and the
// replacement of a file that leaves either the old bytes or the new ones, never a mixture.

#include <sys/types.h>

#include <filesystem>
#include <string_view>
#include <system_error>
#include <utility>

#include "base/expected.h"

namespace base {

/// Owns one file descriptor and closes it; moves, never copies.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release() { return std::exchange(fd_, -1); }
    /// Closes the descriptor held (its error ignored) and holds `fd`.
    void reset(int fd = -1);
    /// Closes the descriptor held and reports close()'s error, which can be a lost write.
    Expected<void, std::error_code> close();

private:
    int fd_ = -1;
};

/// The error of the last system call, as errno gives it.
std::error_code last_error();

/// Writes all of `bytes` to `fd`, again after EINTR and short writes.
Expected<void, std::error_code> write_all(int fd, std::string_view bytes);
/// The same at `offset`, leaving the descriptor's own offset alone.
Expected<void, std::error_code> write_all_at(int fd, std::string_view bytes, off_t offset);

/// Makes the names in `folder` durable (a new file, a rename); a folder that cannot be synced
/// (some file systems refuse) is left as it is.
void sync_folder(const std::filesystem::path& folder);

/// Where a replacement failed, with the system's error.
struct FileError {
    enum class Step { create, write, replace };
    Step step = Step::create;
    std::error_code code;
};
template <>
inline constexpr bool error_converts<FileError> = true;

/// The replacement of one file: a hidden file beside the target that takes the target's place
/// only at commit(). commit() syncs the file, renames it over the target and syncs the folder,
/// so that after a crash the folder names either the old file whole or the new one whole.
/// Dropped before commit, the new file is removed and the target is left as it was.
/// The new file holds an exclusive lock on itself for as long as it is open, so that one of
/// its naming without a lock is known to be left over by a process that ended.
class AtomicFile {
public:
    /// Begins replacing `target`. Through a symbolic link, the file it names is replaced and
    /// the link is kept. With `keep_mode`, the new file keeps the mode of the file it replaces
    /// (and, where the system lets it, its owner); otherwise, and for a file that is new, it
    /// gets `new_file_mode` less the umask. Step::create when the folder cannot take the file
    /// or the target is a folder. First removes what remove_abandoned_beside() removes.
    static Expected<AtomicFile, FileError> begin(const std::filesystem::path& target,
                                                 mode_t new_file_mode = 0666,
                                                 bool keep_mode = true);
    /// Removes the new files for `target` that a process which ended (a crash, a kill) left
    /// beside it: files of this naming, or of earlier versions' naming, that no process holds.
    static void remove_abandoned_beside(const std::filesystem::path& target);
    /// A scratch file in `folder`, removed when dropped; commit() may still place it.
    static Expected<AtomicFile, FileError> scratch_in(const std::filesystem::path& folder,
                                                      std::string_view stem, mode_t mode = 0666);

    AtomicFile(AtomicFile&& other) noexcept;
    AtomicFile& operator=(AtomicFile&&) = delete;
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;
    ~AtomicFile();

    int fd() const { return fd_.get(); }
    /// The new file's own path until commit().
    const std::filesystem::path& path() const { return path_; }
    /// The file that commit() replaces (the link's target for a link); empty for scratch.
    const std::filesystem::path& target() const { return target_; }

    /// Step::write for a failed sync or close, Step::replace for a failed rename. The file is
    /// renamed while still open, and so still locked; a failed close after the rename is
    /// still reported.
    Expected<void, FileError> commit();
    /// The same over another target (a scratch file placed after all).
    Expected<void, FileError> commit(const std::filesystem::path& target);

private:
    AtomicFile(UniqueFd fd, std::filesystem::path path, std::filesystem::path target)
        : fd_(std::move(fd)), path_(std::move(path)), target_(std::move(target)) {}

    UniqueFd fd_;
    std::filesystem::path path_;
    std::filesystem::path target_;
};

/// Replaces `target` by a file of `bytes` through an AtomicFile.
Expected<void, FileError> replace_file(const std::filesystem::path& target, std::string_view bytes,
                                       mode_t new_file_mode = 0666, bool keep_mode = true);

}  // namespace base
