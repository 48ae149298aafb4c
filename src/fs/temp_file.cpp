#include "fs/temp_file.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <random>

namespace tarvenel::fs {
namespace {

std::string random_suffix() {
    static thread_local std::mt19937_64 generator{std::random_device{}()};
    return fmt::format("{:016x}", generator());
}

Result<TempFile> create(const std::filesystem::path& folder, const std::string& stem, auto make) {
    for (int attempt = 0; attempt < 16; ++attempt) {
        auto path = folder / fmt::format(".{}.{}.part", stem, random_suffix());
        int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) return make(fd, std::move(path));
        if (errno != EEXIST) return Error::io_errno(errno);
    }
    return Error::io_errno(EEXIST);
}

}  // namespace

Result<TempFile> TempFile::create_beside(const std::filesystem::path& target) {
    auto folder = target.parent_path();
    if (folder.empty()) folder = ".";
    auto stem = target.filename().string();
    if (stem.size() > 64) stem.resize(64);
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
    if (fd_ >= 0) ::close(fd_);
    if (!path_.empty()) ::unlink(path_.c_str());
}

Result<void> TempFile::commit(const std::filesystem::path& target) {
    if (::fsync(fd_) != 0) return Error::io_errno(errno);
    int closed = ::close(fd_);
    fd_ = -1;
    if (closed != 0) return Error::io_errno(errno);
    if (::rename(path_.c_str(), target.c_str()) != 0) return Error::io_errno(errno);
    path_.clear();
    return {};
}

}  // namespace tarvenel::fs
