#pragma once
// The user interface's small file commands on paths that it names. Each runs as a task and
// makes its few system calls directly.

#include <asio/awaitable.hpp>
#include <cstdint>
#include <string>

#include "wire/wire.h"
#include "error/error.h"

namespace tarvenel::fs {

struct FileMetadata {
    /// Modification time in whole seconds since 1970-01-01 00:00:00 UTC, low 32 bits.
    std::uint32_t last_modified = 0;
};

/// True when the path's metadata can be read, following symbolic links; false on any
/// failure. Never an error: the result form is the bindings' shape for file commands.
asio::awaitable<Result<bool>> file_exists(std::string path);

/// Io when the metadata cannot be read; SystemTime for a time before 1970.
asio::awaitable<Result<FileMetadata>> get_file_metadata(std::string path);

/// Sets the permission bits to exactly 0755. Io, with nothing changed, for a missing path.
asio::awaitable<Result<void>> set_file_as_executable(std::string path);

/// Creates missing parent folders, then appends `content` or replaces the file with it.
/// A replacement goes through a temporary file and a rename, so a failure leaves the old
/// content whole; the file keeps its permission bits and a symbolic link stays a link.
asio::awaitable<Result<void>> write_text_file(std::string path, std::string content, bool append);

}  // namespace tarvenel::fs

template <>
struct tarvenel::wire::Record<tarvenel::fs::FileMetadata> {
    using T = tarvenel::fs::FileMetadata;
    static constexpr std::string_view name = "FileMetadata";
    static constexpr auto fields = std::make_tuple(field("last_modified", &T::last_modified));
};
