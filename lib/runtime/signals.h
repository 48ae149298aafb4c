#pragma once

namespace runtime {

/// Makes writes to a closed pipe fail with EPIPE instead of killing the process with SIGPIPE.
/// Process-wide and idempotent; Runtime's constructor calls it. Child processes started by
/// spawn_process get the default disposition back.
void ignore_sigpipe() noexcept;

}  // namespace runtime
