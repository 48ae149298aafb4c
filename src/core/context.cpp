/*
 * Turns the data embedded in the program into the AppContext that the shell starts from.
 * build_context() parses the configuration, then the capabilities, then checks the icon, and
 * returns the first failure as a value. The helper-thread variant runs it on a larger stack,
 * waits, and ends the process on failure, so its caller gets a finished context or nothing.
 */
#include "core/context.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "app/fatal.h"

namespace shell::generated {
extern const AssetEntry ui_assets[];
extern const std::size_t ui_assets_count;
}  // namespace shell::generated

namespace tarvenel::core::embedded {
extern const std::string_view configuration;
extern const std::string_view capabilities;
extern const std::span<const std::uint8_t> window_icon;
}  // namespace tarvenel::core::embedded

namespace tarvenel::core {

shell::AssetTable embedded_assets() {
    return shell::AssetTable({shell::generated::ui_assets, shell::generated::ui_assets_count});
}

shell::Checked<AppContext> build_context() {
    auto config = shell::parse_app_config(embedded::configuration);
    if (!config) return shell::Failure{"configuration: " + config.error()};
    auto capabilities = shell::CapabilityTable::parse(embedded::capabilities);
    if (!capabilities) return shell::Failure{capabilities.error()};
    // 32 rows of 32 pixels at 4 bytes each make 4096 bytes.
    if (embedded::window_icon.size() != std::size_t{32} * 32 * 4)
        return shell::Failure{
            fmt::format("the window icon holds {} bytes, not 4096", embedded::window_icon.size())};
    return AppContext{std::move(*config), std::move(*capabilities), embedded_assets(),
                      embedded::window_icon};
}

AppContext build_context_on_helper_thread() {
    // Lives on the caller's stack, which is sound because the caller joins the thread before
    // leaving. The optional stays empty until the thread fills it.
    struct Job {
        std::optional<shell::Checked<AppContext>> result;
    } job;
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, 8u << 20);
    pthread_t thread;
    int started = pthread_create(
        &thread, &attributes,
        [](void* data) -> void* {
            pthread_setname_np(pthread_self(), "build-context");
            static_cast<Job*>(data)->result.emplace(build_context());
            return nullptr;
        },
        &job);
    pthread_attr_destroy(&attributes);
    // pthread_create returns the error number itself and does not set errno.
    if (started != 0)
        fatal(fmt::format("unable to create thread with 8MiB stack: {}", std::strerror(started)));
    pthread_join(thread, nullptr);
    if (!*job.result) {
        std::fprintf(stderr, "the generated application context failed during its creation: %s\n",
                     job.result->error().c_str());
        std::exit(101);
    }
    // The first star opens the optional, the second the Checked inside it.
    return std::move(**job.result);
}

}  // namespace tarvenel::core
