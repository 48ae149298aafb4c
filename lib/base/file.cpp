#include "base/file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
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

constexpr std::size_t kStemBytes = 64;

std::filesystem::path folder_of(const std::filesystem::path& target) {
    auto folder = target.parent_path();
    return folder.empty() ? std::filesystem::path(".") : folder;
}

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }
bool is_letter_or_digit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

/// The names of new files beside a target named `name`: the one create_in() gives, then
/// those of earlier versions, so that what they left behind is recognised too.
class NewFileNames {
public:
    explicit NewFileNames(const std::string& name)
        : shapes_{
              {{"." + name.substr(0, kStemBytes) + ".", 16, is_hex_digit, ".part"},  // create_in()
               {"." + name + ".tarvenel-", 6, is_letter_or_digit, ""},               // PGN rewrites
               {name + ".", 8, is_hex_digit, ".tmp"}}} {}                            // exports

    bool match(std::string_view candidate) const {
        return std::any_of(shapes_.begin(), shapes_.end(),
                           [candidate](const Shape& shape) { return shape.match(candidate); });
    }

private:
    /// A prefix, then `count` characters of a class, then a suffix.
    struct Shape {
        std::string prefix;
        std::size_t count;
        bool (*in_class)(char);
        std::string_view suffix;

        bool match(std::string_view candidate) const {
            if (candidate.size() != prefix.size() + count + suffix.size() ||
                !candidate.starts_with(prefix) || !candidate.ends_with(suffix))
                return false;
            auto middle = candidate.substr(prefix.size(), count);
            return std::all_of(middle.begin(), middle.end(), in_class);
        }
    };
    std::array<Shape, 3> shapes_;
};

/// A new file that holds an exclusive lock for as long as it is open; -1 with errno set
/// when it cannot be made, EEXIST when a cleanup took it before it was locked.
int open_locked(const std::filesystem::path& path, mode_t mode) {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) return -1;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd);
        ::unlink(path.c_str());
        errno = error == EWOULDBLOCK ? EEXIST : error;
        return -1;
    }
    struct stat opened {
    }, named{};
    if (::fstat(fd, &opened) != 0 || ::stat(path.c_str(), &named) != 0 ||
        opened.st_ino != named.st_ino || opened.st_dev != named.st_dev) {
        ::close(fd);  // removed between open and lock: try another name
        errno = EEXIST;
        return -1;
    }
    return fd;
}

/// Removes `path` when it is a regular file that no process holds open under its lock.
void remove_if_abandoned(const std::filesystem::path& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) return;
    struct stat st {};
    if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) &&
        ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0)
        ::unlink(path.c_str());
}

/// Calls `write_some(rest, done)` until all of `bytes` is written, again after EINTR and
/// short writes; `done` counts the bytes written before.
template <class WriteSome>
Expected<void, std::error_code> write_fully(std::string_view bytes, WriteSome write_some) {
    for (off_t done = 0; !bytes.empty();) {
        const ssize_t written = write_some(bytes, done);
        if (written < 0) {
            if (errno == EINTR) continue;
            return unexpected(last_error());
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
        done += written;
    }
    return {};
}

/// A new file in `folder` named after `stem`, with a name no other file has.
Expected<std::pair<UniqueFd, std::filesystem::path>, FileError> create_in(
    const std::filesystem::path& folder, std::string stem, mode_t mode) {
    if (stem.size() > kStemBytes) stem.resize(kStemBytes);
    for (int attempt = 0; attempt < 16; ++attempt) {
        auto path = (folder.empty() ? std::filesystem::path(".") : folder) /
                    ("." + stem + "." + random_suffix() + ".part");
        int fd = open_locked(path, mode);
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
    return write_fully(bytes, [fd](std::string_view rest, off_t) {
        return ::write(fd, rest.data(), rest.size());
    });
}

Expected<void, std::error_code> write_all_at(int fd, std::string_view bytes, off_t offset) {
    return write_fully(bytes, [fd, offset](std::string_view rest, off_t done) {
        return ::pwrite(fd, rest.data(), rest.size(), offset + done);
    });
}

void AtomicFile::remove_abandoned_beside(const std::filesystem::path& target) {
    const std::string name = target.filename().string();
    if (name.empty()) return;
    const NewFileNames names(name);
    std::error_code code;
    for (std::filesystem::directory_iterator it(folder_of(target), code), end; !code && it != end;
         it.increment(code)) {
        if (names.match(it->path().filename().string())) remove_if_abandoned(it->path());
    }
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

    remove_abandoned_beside(target);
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
    // Removed while still locked: a cleanup beside it cannot take it for abandoned.
    if (!path_.empty()) ::unlink(path_.c_str());
    fd_.reset();
}

Expected<void, FileError> AtomicFile::commit() { return commit(target_); }

Expected<void, FileError> AtomicFile::commit(const std::filesystem::path& target) {
    if (::fsync(fd_.get()) != 0) return failure(FileError::Step::write);
    // Renamed while still open, and so still locked: no cleanup can take it in between.
    if (::rename(path_.c_str(), target.c_str()) != 0) return failure(FileError::Step::replace);
    path_.clear();
    if (auto closed = fd_.close(); !closed)
        return FileError{FileError::Step::write, closed.error()};
    // The rename is durable once the folder is; a folder that cannot be synced (some file
    // systems refuse) still holds the new file.
    sync_folder(folder_of(target));
    return {};
}

void sync_folder(const std::filesystem::path& folder) {
    UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir) (void)::fsync(dir.get());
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
