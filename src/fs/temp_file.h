#pragma once
// A file that takes the place of another only once it is complete: it is written beside its
// target, flushed to disk and renamed over the target; dropped unfinished, it is removed.
// An open one holds a lock on itself, so that one left by a process that ended is told apart.

#include <filesystem>

#include "error/error.h"

namespace tarvenel::fs {

class TempFile {
public:
    /// A new, empty file in the folder of `target` (mode 0666 reduced by the file-mode mask),
    /// with a hidden name of its own. Io when that folder cannot take it. First removes what
    /// remove_abandoned_beside() removes.
    static Result<TempFile> create_beside(const std::filesystem::path& target);
    /// Removes the temporary files for `target` that a process which ended (a crash, a kill)
    /// left beside it: files of our naming that no running process holds.
    static void remove_abandoned_beside(const std::filesystem::path& target);
    /// A new, empty file in `folder`.
    static Result<TempFile> create_in(const std::filesystem::path& folder);

    TempFile(TempFile&& other) noexcept;
    TempFile& operator=(TempFile&&) = delete;
    TempFile(const TempFile&) = delete;
    ~TempFile();

    int fd() const { return fd_; }
    const std::filesystem::path& path() const { return path_; }

    /// Flushes the content to disk and renames the file over `target`.
    Result<void> commit(const std::filesystem::path& target);

private:
    TempFile(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
    int fd_ = -1;
    std::filesystem::path path_;
};

}  // namespace tarvenel::fs
