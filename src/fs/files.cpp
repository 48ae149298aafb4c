/*
 * Checks, stats, chmods and writes files by path, turning errno or an error_code into the
 * project's Error. The coroutines await nothing, so each runs to its co_return on the thread that
 * resumed it. Text is either added to the file in place or handed to base::replace_file.
 */
#include "fs/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "base/file.h"

namespace tarvenel::fs {
namespace {

Result<void> append_to(const std::string& path, std::string_view content) {
    // O_APPEND puts each write at the file's current end; a file created here gets mode 0666 less
    // the umask.
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return Error::io_errno(errno);
    auto written = base::write_all(fd, content);
    // Closed before the write result is examined, so a failed write does not leak the descriptor.
    int closed = ::close(fd);
    if (!written) return Error::io(written.error());
    if (closed != 0) return Error::io_errno(errno);
    return {};
}

/// Through a symbolic link, the file it names is replaced and the link kept.
Result<void> replace_with(const std::filesystem::path& path, std::string_view content) {
    if (auto replaced = base::replace_file(path, content); !replaced)
        return Error::io(replaced.error().code);
    return {};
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
    // The outer cast keeps the low 32 bits: 4294967301 seconds (2^32 + 5) comes back as 5.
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
    // A bare name such as "notes.txt" has an empty parent and lands in the current directory, with
    // nothing to create.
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
