#include "db/player_stats.h"

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <utility>

#include <fmt/format.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "app/log.h"
#include "db/debug_text.h"
#include "db/mod.h"
#include "app/app.h"
#include "opening/opening.h"
#include "rules/position.h"

namespace tarvenel::db {
namespace {

/// Sites whose name begins with the game-page address of this service count as one site.
constexpr std::string_view LICHESS_PREFIX = "https://lichess.org/";
constexpr std::size_t OPENING_PLIES = 55;
constexpr std::string_view LOG_TARGET = "tarvenel::db::player_stats";

using Groups = std::map<std::pair<std::string, std::string>, std::vector<StatsData>>;

std::optional<GameOutcome> outcome_for(std::string_view result, bool white) {
    if (result == "1/2-1/2") return GameOutcome::Drawn;
    if (result == "1-0") return white ? GameOutcome::Won : GameOutcome::Lost;
    if (result == "0-1") return white ? GameOutcome::Lost : GameOutcome::Won;
    return std::nullopt;
}

/// The game as the player's StatsData, or nothing when it does not qualify.
std::optional<StatsData> stats_of_game(const PlayerGameRow& row, std::int32_t player_id) {
    const bool white = row.white_id == player_id;
    const bool black = row.black_id == player_id;
    if (!row.result) return std::nullopt;
    auto outcome = outcome_for(*row.result, white);
    if (!outcome || (!white && !black)) return std::nullopt;
    if ((white && !row.white_elo) || (black && !row.black_elo)) return std::nullopt;
    if (!row.date || !row.site || !row.player) return std::nullopt;
    auto opening = opening_of_game(row.moves);
    if (!opening) return std::nullopt;  // damaged moves
    return StatsData{*row.date,
                     white,
                     white ? *row.white_elo : *row.black_elo,
                     *outcome,
                     row.time_control.value_or(""),
                     std::move(*opening)};
}

std::string site_label(const std::string& site) {
    return site.starts_with(LICHESS_PREFIX) ? "Lichess" : site;
}

}  // namespace

std::optional<std::string> opening_of_game(const std::vector<std::uint8_t>& moves) {
    // Positions past the table's last move number have no name: only those before are kept.
    static const std::uint32_t last_named = opening::last_named_fullmove();
    rules::Position pos;
    rules::MoveList legal;
    std::vector<rules::Setup> named_candidates;
    named_candidates.reserve(std::min(moves.size(), OPENING_PLIES));
    // Every byte is replayed, so a game damaged anywhere is known as such.
    for (std::size_t ply = 0; ply < moves.size(); ++ply) {
        pos.legal_moves(legal);
        if (moves[ply] >= legal.size()) return std::nullopt;
        pos.play(legal[moves[ply]]);
        if (ply < OPENING_PLIES && pos.fullmoves() <= last_named)
            named_candidates.push_back(pos.to_setup(rules::EpMode::Legal));
    }
    for (auto it = named_candidates.rbegin(); it != named_candidates.rend(); ++it)
        if (const std::string* name = opening::opening_name_of(*it)) return *name;
    return std::string();
}

std::vector<SiteStatsData> collect_player_stats(const std::vector<PlayerGameRow>& rows,
                                                std::int32_t player_id, App& app) {
    std::atomic<std::uint64_t> processed{0};
    const std::string id = std::to_string(player_id);
    const double total = double(rows.size());
    // Each chunk's groups by the chunk's first row, under `parts_mutex`, joined in row order
    // after the loop. The caller takes the mutex too before it reads: parallel_for returning
    // orders the chunks before it already, but Debian's TBB is not built with
    // ThreadSanitizer, which sees that order only through the mutex.
    std::mutex parts_mutex;
    std::map<std::size_t, Groups> parts;
    tbb::parallel_for(
        tbb::blocked_range<std::size_t>(0, rows.size(), 64),
        [&](const tbb::blocked_range<std::size_t>& range) {
            Groups partial;
            for (std::size_t i = range.begin(); i != range.end(); ++i) {
                auto stats = stats_of_game(rows[i], player_id);
                if (!stats) continue;
                const std::uint64_t k = processed.fetch_add(1);
                if (k % 1000 == 0 || k + 1 == rows.size())
                    (void)app.emit_typed(DatabaseProgress{id, double(k) / total * 100.0});
                partial[{site_label(*rows[i].site), *rows[i].player}].push_back(std::move(*stats));
            }
            if (partial.empty()) return;
            std::lock_guard lock(parts_mutex);
            parts.emplace(range.begin(), std::move(partial));
        });
    std::lock_guard lock(parts_mutex);
    Groups groups;
    for (auto& [first_row, partial] : parts) {
        for (auto& [key, games] : partial) {
            auto& into = groups[key];
            into.insert(into.end(), std::make_move_iterator(games.begin()),
                        std::make_move_iterator(games.end()));
        }
    }
    std::vector<SiteStatsData> out;
    out.reserve(groups.size());
    for (auto& [key, games] : groups) out.push_back({key.first, key.second, std::move(games)});
    return out;
}

namespace {

/// The player's games from the standard start, with what the statistics read of each.
Result<std::vector<PlayerGameRow>> read_player_rows(Databases& state, const std::string& path,
                                                    std::int32_t id) {
    auto connection = get_db_or_create(state, path);
    if (!connection) return std::move(connection).error();
    auto statement = connection->get().prepare(
        "SELECT `Games`.`WhiteID`, `Games`.`BlackID`, `Games`.`Result`, `Games`.`Date`, "
        "`Games`.`Moves`, `Games`.`WhiteElo`, `Games`.`BlackElo`, `Games`.`TimeControl`, "
        "`Sites`.`Name`, `Players`.`Name` FROM ((`Games` INNER JOIN `Sites` ON (`Games`.`SiteID` "
        "= `Sites`.`ID`)) INNER JOIN `Players` ON (`Players`.`ID` = ?)) WHERE (((`Games`.`WhiteID` "
        "= ?) OR (`Games`.`BlackID` = ?)) AND (`Games`.`FEN` IS NULL))");
    if (!statement) return to_error(statement.error());
    if (auto bound = statement->bind_each(id, id, id); !bound) return to_error(bound.error());
    std::vector<PlayerGameRow> rows;
    for (;;) {
        auto step = statement->step();
        if (!step) return to_error(step.error());
        if (!*step) break;
        const sql::Statement& s = *statement;
        rows.push_back({s.get<std::int32_t>(0), s.get<std::int32_t>(1),
                        s.get<std::optional<std::string>>(2), s.get<std::optional<std::string>>(3),
                        s.get<sql::Blob>(4), s.get<std::optional<std::int32_t>>(5),
                        s.get<std::optional<std::int32_t>>(6), s.get<std::optional<std::string>>(7),
                        s.get<std::optional<std::string>>(8),
                        s.get<std::optional<std::string>>(9)});
    }
    return rows;
}

}  // namespace

asio::awaitable<Result<PlayerGameInfo>> get_players_game_info(std::filesystem::path file,
                                                              std::int32_t id, App& app,
                                                              Databases& state) {
    const std::string path = file.string();
    const auto started = std::chrono::steady_clock::now();
    auto read = co_await app.run_blocking<&read_player_rows>(std::ref(state), path, id);
    if (!read) co_return std::move(read).error();
    const std::vector<PlayerGameRow>& rows = *read;
    PlayerGameInfo info{collect_player_stats(rows, id, app)};
    log::info(LOG_TARGET, "get_players_game_info {}: {}", debug_quoted(path),
              duration_text(std::chrono::duration_cast<std::chrono::nanoseconds>(
                  std::chrono::steady_clock::now() - started)));
    co_return info;
}

}  // namespace tarvenel::db
