#pragma once
// Opening an address in the user's default browser. One small function, so that the
// desktop shell's own opener can take its place.

#include <asio/awaitable.hpp>
#include <string>

#include "error/error.h"

namespace tarvenel::oauth {

/// Runs `opener` (by default "xdg-open", found in PATH) with the URL as its one argument.
/// Shell with the reason when it cannot start or exits with a failure; an opener still
/// running after a few seconds (a browser kept in the foreground) counts as opened.
asio::awaitable<Result<void>> open_url(std::string url, std::string opener = "xdg-open");

}  // namespace tarvenel::oauth
