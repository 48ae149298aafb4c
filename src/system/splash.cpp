/*
 * Passes the request on to the app and completes without suspending.
 */
#include "system/splash.h"

namespace tarvenel::system {

asio::awaitable<Result<void>> close_splashscreen(App& app) { co_return app.show_window("main"); }

}  // namespace tarvenel::system
