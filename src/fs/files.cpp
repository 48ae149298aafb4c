#include "fs/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "fs/temp_file.h"

namespace tarvenel::fs {
namespace {

Result<void> write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t written = ::write(fd, data.data(), data.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return Error::io_errno(errno);
        }
        data.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

Result<void> append_to(const std::string& path, std::string_view content) {
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return Error::io_errno(errno);
    auto written = write_all(fd, content);
    int closed = ::close(fd);
    if (!written) return written;
    if (closed != 0) return Error::io_errno(errno);
    return {};
}

Result<void> replace_with(const std::filesystem::path& path, std::string_view content) {
    // Through a symbolic link, replace the file it names and keep the link.
    std::filesystem::path target = path;
    std::error_code code;
    if (std::filesystem::is_symlink(path, code)) {
        auto resolved = std::filesystem::weakly_canonical(path, code);
        if (code) return Error::io(code);
        target = resolved;
    }
    struct stat existing {};
    const bool had_file = ::stat(target.c_str(), &existing) == 0;
    if (had_file && S_ISDIR(existing.st_mode)) return Error::io_errno(EISDIR);

    auto temp = TempFile::create_beside(target);
    if (!temp) return std::move(temp).error();
    if (auto written = write_all(temp->fd(), content); !written) return written;
    if (had_file && ::fchmod(temp->fd(), existing.st_mode & 07777) != 0)
        return Error::io_errno(errno);
    return temp->commit(target);
}

}  // namespace

asio::awaitable<Result<bool>> file_exists(std::string path) {
    struct stat info {};
    co_return ::stat(path.c_str(), &info) == 0;
}

asio::awaitable<Result<FileMetadata>> get_file_metadata(std::string path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) co_return Error::io_errno(errno);
    if (info.st_mtim.tv_sec < 0)
        co_return Error(ErrorKind::SystemTime, "second time provided was later than self");
    co_return FileMetadata{
        static_cast<std::uint32_t>(static_cast<std::uint64_t>(info.st_mtim.tv_sec))};
}

asio::awaitable<Result<void>> set_file_as_executable(std::string path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) co_return Error::io_errno(errno);
    if (::chmod(path.c_str(), 0755) != 0) co_return Error::io_errno(errno);
    co_return Result<void>{};
}

asio::awaitable<Result<void>> write_text_file(std::string path, std::string content, bool append) {
    const std::filesystem::path file(path);
    const auto parent = file.parent_path();
    if (!parent.empty()) {
        struct stat info {};
        if (::stat(parent.c_str(), &info) != 0) {
            std::error_code code;
            std::filesystem::create_directories(parent, code);
            if (code) co_return Error::io(code);
        }
    }
    if (append) co_return append_to(path, content);
    co_return replace_with(file, content);
}

}  // namespace tarvenel::fs
