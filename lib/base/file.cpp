#include "base/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>
#include <string>

namespace base {
namespace {

std::string random_suffix() {
    static thread_local std::mt19937_64 generator{std::random_device{}()};
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(generator()));
    return text;
}

FileError failure(FileError::Step step, std::error_code code = last_error()) {
    return {step, code};
}

/// A new file in `folder` named after `stem`, with a name no other file has.
Expected<std::pair<UniqueFd, std::filesystem::path>, FileError> create_in(
    const std::filesystem::path& folder, std::string stem, mode_t mode) {
    if (stem.size() > 64) stem.resize(64);
    for (int attempt = 0; attempt < 16; ++attempt) {
        auto path = (folder.empty() ? std::filesystem::path(".") : folder) /
                    ("." + stem + "." + random_suffix() + ".part");
        int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0) return std::pair{UniqueFd(fd), std::move(path)};
        if (errno != EEXIST && errno != EINTR) return failure(FileError::Step::create);
    }
    return failure(FileError::Step::create, std::make_error_code(std::errc::file_exists));
}

}  // namespace

void UniqueFd::reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

Expected<void, std::error_code> UniqueFd::close() {
    if (::close(release()) != 0) return unexpected(last_error());
    return {};
}

std::error_code last_error() { return {errno, std::generic_category()}; }

Expected<void, std::error_code> write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return unexpected(last_error());
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

Expected<void, std::error_code> write_all_at(int fd, std::string_view bytes, off_t offset) {
    while (!bytes.empty()) {
        ssize_t written = ::pwrite(fd, bytes.data(), bytes.size(), offset);
        if (written < 0) {
            if (errno == EINTR) continue;
            return unexpected(last_error());
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
        offset += written;
    }
    return {};
}

Expected<AtomicFile, FileError> AtomicFile::begin(const std::filesystem::path& path,
                                                  mode_t new_file_mode, bool keep_mode) {
    std::filesystem::path target = path;
    std::error_code code;
    if (std::filesystem::is_symlink(path, code)) {
        target = std::filesystem::weakly_canonical(path, code);
        if (code) return failure(FileError::Step::create, code);
    }
    struct stat existing {};
    const bool replaces = ::stat(target.c_str(), &existing) == 0;
    if (replaces && S_ISDIR(existing.st_mode))
        return failure(FileError::Step::create, std::make_error_code(std::errc::is_a_directory));

    auto created = create_in(target.parent_path(), target.filename().string(), new_file_mode);
    if (!created) return std::move(created).error();
    AtomicFile file(std::move(created->first), std::move(created->second), std::move(target));
    if (replaces && keep_mode) {
        if (::fchmod(file.fd(), existing.st_mode & 07777) != 0)
            return failure(FileError::Step::create);
        // Only root keeps another owner; the content matters more than the owner.
        (void)::fchown(file.fd(), existing.st_uid, existing.st_gid);
    }
    return file;
}

Expected<AtomicFile, FileError> AtomicFile::scratch_in(const std::filesystem::path& folder,
                                                       std::string_view stem, mode_t mode) {
    auto created = create_in(folder, std::string(stem), mode);
    if (!created) return std::move(created).error();
    return AtomicFile(std::move(created->first), std::move(created->second), {});
}

AtomicFile::AtomicFile(AtomicFile&& other) noexcept
    : fd_(std::move(other.fd_)),
      path_(std::exchange(other.path_, {})),
      target_(std::exchange(other.target_, {})) {}

AtomicFile::~AtomicFile() {
    fd_.reset();
    if (!path_.empty()) ::unlink(path_.c_str());
}

Expected<void, FileError> AtomicFile::commit() { return commit(target_); }

Expected<void, FileError> AtomicFile::commit(const std::filesystem::path& target) {
    if (::fsync(fd_.get()) != 0) return failure(FileError::Step::write);
    if (auto closed = fd_.close(); !closed)
        return FileError{FileError::Step::write, closed.error()};
    if (::rename(path_.c_str(), target.c_str()) != 0) return failure(FileError::Step::replace);
    path_.clear();
    // The rename is durable once the folder is; a folder that cannot be synced (some file
    // systems refuse) still holds the new file.
    auto folder = target.parent_path();
    UniqueFd dir(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir) (void)::fsync(dir.get());
    return {};
}

Expected<void, FileError> replace_file(const std::filesystem::path& target, std::string_view bytes,
                                       mode_t new_file_mode, bool keep_mode) {
    auto file = AtomicFile::begin(target, new_file_mode, keep_mode);
    if (!file) return std::move(file).error();
    if (auto written = write_all(file->fd(), bytes); !written)
        return FileError{FileError::Step::write, written.error()};
    return file->commit();
}

}  // namespace base
