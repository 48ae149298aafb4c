#pragma once
// Player statistics: every game of one player from the standard start, seen from the
// player's side (colour, rating, result, time control, opening), grouped by site.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "wire/wire.h"
#include "db/models.h"
#include "error/error.h"
#include "app/app.h"
#include "db/databases.h"

namespace tarvenel::db {

/// One row of the statistics query.
struct PlayerGameRow {
    std::int32_t white_id = 0;
    std::int32_t black_id = 0;
    std::optional<std::string> result;
    std::optional<std::string> date;
    std::vector<std::uint8_t> moves;
    std::optional<std::int32_t> white_elo;
    std::optional<std::int32_t> black_elo;
    std::optional<std::string> time_control;
    std::optional<std::string> site;
    std::optional<std::string> player;
};

/// One game seen from the player's side.
struct StatsData {
    std::string date;
    bool is_player_white = false;
    std::int32_t player_elo = 0;
    GameOutcome result = GameOutcome::Drawn;
    std::string time_control;
    std::string opening;
    bool operator==(const StatsData&) const = default;
};

struct SiteStatsData {
    std::string site;
    std::string player;
    std::vector<StatsData> data;
};

struct PlayerGameInfo {
    std::vector<SiteStatsData> site_stats_data;
};

/// Payload of "database-progress".
struct DatabaseProgress {
    std::string id;
    double progress = 0;
};

/// The deepest named position within the first 55 plies, or ""; nullopt when the moves do not
/// replay (a damaged game).
std::optional<std::string> opening_of_game(const std::vector<std::uint8_t>& moves);

/// The rows as StatsData grouped by (site label, player name), on the data-parallel pool,
/// with "database-progress" events. Rows that do not qualify, and damaged games, are skipped.
std::vector<SiteStatsData> collect_player_stats(const std::vector<PlayerGameRow>& rows,
                                                std::int32_t player_id, App& app);

/// The body of `get_players_game_info`.
asio::awaitable<Result<PlayerGameInfo>> get_players_game_info(std::filesystem::path file,
                                                              std::int32_t id, App& app,
                                                              Databases& state);

}  // namespace tarvenel::db

template <>
struct tarvenel::wire::Record<tarvenel::db::StatsData> {
    using T = tarvenel::db::StatsData;
    static constexpr std::string_view name = "StatsData";
    static constexpr auto fields =
        std::make_tuple(field("date", &T::date), field("is_player_white", &T::is_player_white),
                        field("player_elo", &T::player_elo), field("result", &T::result),
                        field("time_control", &T::time_control), field("opening", &T::opening));
};
template <>
struct tarvenel::wire::Record<tarvenel::db::SiteStatsData> {
    using T = tarvenel::db::SiteStatsData;
    static constexpr std::string_view name = "SiteStatsData";
    static constexpr auto fields = std::make_tuple(
        field("site", &T::site), field("player", &T::player), field("data", &T::data));
};
template <>
struct tarvenel::wire::Record<tarvenel::db::PlayerGameInfo> {
    using T = tarvenel::db::PlayerGameInfo;
    static constexpr std::string_view name = "PlayerGameInfo";
    static constexpr auto fields = std::make_tuple(field("site_stats_data", &T::site_stats_data));
};
template <>
struct tarvenel::wire::Record<tarvenel::db::DatabaseProgress> {
    using T = tarvenel::db::DatabaseProgress;
    static constexpr std::string_view name = "DatabaseProgress";
    static constexpr auto fields =
        std::make_tuple(field("id", &T::id), field("progress", &T::progress));
};
