#pragma once

#include "error/error.h"
#include "app/folders.h"

namespace tarvenel::core {

/// Prepares the per-user folders and files once at start: removes the legacy window-state
/// file, creates the data folders and "Velmora" under the documents, and
/// "engines/engines.json" holding "[]", and removes what imports into new databases of the
/// folder "db" left when they were killed. An error here stops start-up.
Result<void> prepare_user_folders(const Folders& folders);

}  // namespace tarvenel::core
