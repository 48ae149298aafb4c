#include "system/splash.h"

namespace tarvenel::main {

asio::awaitable<Result<void>> close_splashscreen(App& app) { co_return app.show_window("main"); }

}  // namespace tarvenel::main
