#pragma once

#include "fs/own_thread.h"
#include "oauth/oauth.h"

namespace tarvenel {

/// The one record of shared, mutable state of the core, built once at start-up and alive
/// for the whole run. Each component adds its field here when it arrives; every field
/// carries its own synchronisation.
struct AppState {
    AppState() = default;
    AppState(const AppState&) = delete;
    AppState& operator=(const AppState&) = delete;

    oauth::AuthState auth;
    /// Downloads in progress, each on a thread of its own.
    fs::WorkThreads transfers;
};

}  // namespace tarvenel
