#pragma once
// The shared state of the core: the composition of the features' parts. A command body
// names the part it touches; the wrapper hands it over, recognised by its type.

#include <tuple>
#include <type_traits>

#include "app/app.h"
#include "chess/engine_table.h"
#include "db/databases.h"
#include "fs/own_thread.h"
#include "image_detection/state.h"
#include "oauth/oauth.h"
#include "pgn_files/offsets.h"

namespace tarvenel {

/// Built once at start-up and alive for the whole run; every part carries its own
/// synchronisation.
struct AppState {
    AppState() = default;
    AppState(const AppState&) = delete;
    AppState& operator=(const AppState&) = delete;
    ~AppState() = default;

    /// Game databases: connection pools, write generations, the position search.
    db::Databases databases;
    /// Offsets of every hundredth game of the counted PGN files.
    pgn_files::PgnOffsetCache pgn_offsets;
    /// Running engines of best-move streaming, by (tab id, engine path).
    chess::EngineTable engines;
    /// Downloads in progress, each on a thread of its own.
    fs::WorkThreads transfers;
    /// The sign-in in progress and its settings.
    oauth::AuthState auth;
    /// Board recognition's budget of memory for decoding images.
    image_detection::RecognitionState recognition;

    /// Every part, the one list of them.
    auto members() {
        return std::tie(databases, pgn_offsets, engines, transfers, auth, recognition);
    }
    /// The parts as an App offers them to the command bodies.
    StateParts parts() {
        return std::apply([](auto&... part) { return StateParts::of(part...); }, members());
    }
};

namespace detail {
template <class T, class Tuple>
struct InTuple;
template <class T, class... U>
struct InTuple<T, std::tuple<U...>> : std::bool_constant<(std::is_same_v<T&, U> || ...)> {};
}  // namespace detail

/// Whether a body parameter of type T is a part of the shared state.
template <class T>
constexpr bool is_state_part =
    detail::InTuple<std::remove_cvref_t<T>, decltype(std::declval<AppState&>().members())>::value;

}  // namespace tarvenel
