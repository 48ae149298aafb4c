#include "fs/temp_file.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <regex>

namespace tarvenel::fs {
namespace {

constexpr std::size_t kStemBytes = 64;

std::string random_suffix() {
    static thread_local std::mt19937_64 generator{std::random_device{}()};
    return fmt::format("{:016x}", generator());
}

/// The names of temporary files beside a target named `name`: the one given now, then those
/// of earlier versions, so that what they left behind is recognised too.
std::regex temp_names_of(const std::string& name) {
    static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
    auto quoted = [](const std::string& text) { return std::regex_replace(text, special, R"(\$&)"); };
    const std::string stem = quoted(name.substr(0, kStemBytes));
    return std::regex("\\." + stem + "\\.[0-9a-f]{16}\\.part" +  // create()
                      "|\\." + quoted(name) + "\\.tarvenel-[A-Za-z0-9]{6}" +  // PGN rewrites
                      "|" + quoted(name) + "\\.[0-9a-f]{8}\\.tmp");           // exports
}

/// A new file that holds an exclusive lock for as long as it is open, so that a file of our
/// naming without a lock is known to be left over by a process that ended.
int open_locked(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd);
        ::unlink(path.c_str());
        errno = error;
        return -1;
    }
    return fd;
}

Result<TempFile> create(const std::filesystem::path& folder, const std::string& stem, auto make) {
    for (int attempt = 0; attempt < 16; ++attempt) {
        auto path = folder / fmt::format(".{}.{}.part", stem, random_suffix());
        int fd = open_locked(path);
        if (fd >= 0) return make(fd, std::move(path));
        if (errno != EEXIST) return Error::io_errno(errno);
    }
    return Error::io_errno(EEXIST);
}

/// Removes `path` when it is a regular file that no process holds open under its lock.
void remove_if_abandoned(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0)
        ::unlink(path.c_str());
    ::close(fd);
}

}  // namespace

void TempFile::remove_abandoned_beside(const std::filesystem::path& target) {
    auto folder = target.parent_path();
    if (folder.empty()) folder = ".";
    const std::string name = target.filename().string();
    if (name.empty()) return;
    const std::regex names = temp_names_of(name);
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string entry = it->path().filename().string();
        if (std::regex_match(entry, names)) remove_if_abandoned(it->path());
    }
}

Result<TempFile> TempFile::create_beside(const std::filesystem::path& target) {
    remove_abandoned_beside(target);
    auto folder = target.parent_path();
    if (folder.empty()) folder = ".";
    auto stem = target.filename().string();
    if (stem.size() > kStemBytes) stem.resize(kStemBytes);
    return create(folder, stem, [](int fd, std::filesystem::path path) {
        return Result<TempFile>(TempFile(fd, std::move(path)));
    });
}

Result<TempFile> TempFile::create_in(const std::filesystem::path& folder) {
    return create(folder.empty() ? std::filesystem::path(".") : folder, "download",
                  [](int fd, std::filesystem::path path) {
                      return Result<TempFile>(TempFile(fd, std::move(path)));
                  });
}

TempFile::TempFile(TempFile&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) {
    other.fd_ = -1;
    other.path_.clear();
}

TempFile::~TempFile() {
    if (!path_.empty()) ::unlink(path_.c_str());
    if (fd_ >= 0) ::close(fd_);
}

Result<void> TempFile::commit(const std::filesystem::path& target) {
    if (::fsync(fd_) != 0) return Error::io_errno(errno);
    // Renamed while still open, and so still locked: no cleanup can take it in between.
    if (::rename(path_.c_str(), target.c_str()) != 0) return Error::io_errno(errno);
    path_.clear();
    int closed = ::close(fd_);
    fd_ = -1;
    if (closed != 0) return Error::io_errno(errno);
    return {};
}

}  // namespace tarvenel::fs
