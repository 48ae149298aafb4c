#pragma once

#include <asio/awaitable.hpp>

#include "error/error.h"
#include "app/app.h"

namespace tarvenel::system {

/// Shows the window "main", which the configuration creates hidden; the interface calls it
/// once its first view is up. Succeeds once the request is handed to the window thread;
/// "no window labeled 'main' found" when there is no such window.
asio::awaitable<Result<void>> close_splashscreen(App& app);

}  // namespace tarvenel::system
