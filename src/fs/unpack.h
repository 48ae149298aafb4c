#pragma once
// Unpacking of zip and tar archives into a folder. Nothing is ever written outside that
// folder: entry names are reduced to plain components below it, every folder on the way is
// opened without following symbolic links, and entries that would still lead elsewhere
// (a name with "..", a link pointing out, a path through an existing link) are skipped
// and logged.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "error/error.h"
#include "fs/own_thread.h"

namespace tarvenel::fs {

enum class ArchiveKind { Zip, Tar };

struct UnpackSummary {
    std::uint64_t entries_written = 0;
    std::vector<std::string> skipped;  // the stored names of the entries left out
};

/// Unpacks the archive file into `destination`, creating it with its parents.
///
/// Zip: the entries are read by the central directory; a name is cut at its first NUL, its
/// backslashes become slashes, and of its components only ordinary names are kept ("../../x"
/// lands at "x"). Files get mode 0666 and folders 0777, reduced by the file-mode mask; stored
/// permissions and times are not applied, and a symbolic link is written as a file holding
/// its target. An encrypted entry fails with Zip "unsupported Zip archive: Password required
/// to decrypt file"; an unreadable archive with Zip "invalid Zip archive: {}".
///
/// Tar (ustar, GNU, PAX): a leading "/" is dropped; a name with a ".." component is skipped;
/// permission bits are applied without set-user-id, set-group-id and sticky bits, and
/// modification times are kept; links are made only when they stay inside the destination;
/// device, fifo and socket entries are skipped. Reader failures are Io with the reader's text.
///
/// A folder or file that cannot be created or written ends the unpacking with Io; entries
/// written before stay. `stop` is checked between entries.
Result<UnpackSummary> unpack(const std::filesystem::path& archive,
                             const std::filesystem::path& destination, ArchiveKind kind,
                             const StopFlag* stop = nullptr);

/// The components under which a zip entry's stored name is written (none: the folder itself).
std::vector<std::string> zip_entry_components(std::string_view stored_name);

}  // namespace tarvenel::fs
