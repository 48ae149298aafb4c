#include "db/player_stats.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <span>
#include <utility>

#include <fmt/format.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "app/log.h"
#include "db/debug_text.h"
#include "db/mod.h"
#include "db/parallel_sort.h"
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

/// Whether the game counts for the player: a result, the player's rating, date, site and name.
std::optional<GameOutcome> qualifying_outcome(const PlayerGameRow& row, std::int32_t player_id) {
    const bool white = row.white_id == player_id;
    const bool black = row.black_id == player_id;
    if (!row.result) return std::nullopt;
    auto outcome = outcome_for(*row.result, white);
    if (!outcome || (!white && !black)) return std::nullopt;
    if ((white && !row.white_elo) || (black && !row.black_elo)) return std::nullopt;
    if (!row.date || !row.site || !row.player) return std::nullopt;
    return outcome;
}

std::string site_label(const std::string& site) {
    return site.starts_with(LICHESS_PREFIX) ? "Lichess" : site;
}

/// The opening of a game, or that its moves do not replay.
struct GameOpening {
    const std::string* name = nullptr;  // the table's; none for ""
    bool damaged = false;
};

/// Replays games one after the other, keeping the positions of the last one: the next game
/// replays only the plies past the prefix it shares with it. Taken in the order of their
/// move bytes, games that open alike cost the plies they differ in, not all of theirs.
class PrefixReplay {
public:
    GameOpening opening_of(std::span<const std::uint8_t> moves) {
        // Positions past the table's last move number have no name: they are not looked up.
        static const std::uint32_t last_named = opening::last_named_fullmove();
        std::size_t ply = 0;
        while (ply < replayed_ && ply < moves.size() && moves[ply] == last_[ply]) ++ply;
        last_ = moves;
        if (positions_.size() < moves.size() + 1) {
            positions_.resize(moves.size() + 1);
            names_.resize(moves.size() + 1);
        }
        // Every byte is replayed, so a game damaged anywhere is known as such.
        for (; ply < moves.size(); ++ply) {
            positions_[ply].legal_moves(legal_);
            if (moves[ply] >= legal_.size()) {
                replayed_ = ply;
                return {nullptr, true};
            }
            rules::Position& next = positions_[ply + 1];
            next = positions_[ply];
            next.play(legal_[moves[ply]]);
            // The deepest named position within the first plies wins.
            const std::string* name = nullptr;
            if (ply < OPENING_PLIES && next.fullmoves() <= last_named)
                name = opening::opening_name_of(next.to_setup(rules::EpMode::Legal));
            names_[ply + 1] = name ? name : names_[ply];
        }
        replayed_ = moves.size();
        return {names_[moves.size()], false};
    }

private:
    // After each ply of the last game, [0] the start; and the deepest name up to each ply.
    std::vector<rules::Position> positions_ = std::vector<rules::Position>(1);
    std::vector<const std::string*> names_ = std::vector<const std::string*>(1, nullptr);
    std::span<const std::uint8_t> last_;  // the last game's moves
    std::size_t replayed_ = 0;            // its plies that replayed
    rules::MoveList legal_;
};

}  // namespace

std::optional<std::string> opening_of_game(const std::vector<std::uint8_t>& moves) {
    const GameOpening opening = PrefixReplay().opening_of(moves);
    if (opening.damaged) return std::nullopt;
    return opening.name ? *opening.name : std::string();
}

std::vector<SiteStatsData> collect_player_stats(const std::vector<PlayerGameRow>& rows,
                                                std::int32_t player_id, App& app) {
    std::atomic<std::uint64_t> processed{0};
    const std::string id = std::to_string(player_id);
    const double total = double(rows.size());
    std::vector<std::optional<GameOutcome>> outcomes(rows.size());
    std::vector<std::uint32_t> order;
    for (std::size_t i = 0; i < rows.size(); ++i)
        if ((outcomes[i] = qualifying_outcome(rows[i], player_id)))
            order.push_back(std::uint32_t(i));
    // The openings, in the order of the games' moves: each range of that order replays the
    // prefixes that its games share once. The slots are written under `parts_mutex`, which
    // their readers take too (see below).
    sort_in_parallel(order, [&](std::uint32_t a, std::uint32_t b) {
        const std::vector<std::uint8_t>& x = rows[a].moves;
        const std::vector<std::uint8_t>& y = rows[b].moves;
        const std::size_t common = std::min(x.size(), y.size());
        const int order = common == 0 ? 0 : std::memcmp(x.data(), y.data(), common);
        return order != 0 ? order < 0 : x.size() < y.size();
    });
    std::vector<GameOpening> openings(rows.size());
    std::mutex parts_mutex;
    tbb::parallel_for(
        tbb::blocked_range<std::size_t>(0, order.size(), 256),
        [&](const tbb::blocked_range<std::size_t>& range) {
            PrefixReplay replay;
            std::vector<std::pair<std::uint32_t, GameOpening>> found;
            found.reserve(range.size());
            for (std::size_t k = range.begin(); k != range.end(); ++k) {
                const std::uint32_t i = order[k];
                const GameOpening opening = replay.opening_of(rows[i].moves);
                found.emplace_back(i, opening);
                if (opening.damaged) continue;
                const std::uint64_t c = processed.fetch_add(1);
                if (c % 1000 == 0 || c + 1 == rows.size())
                    (void)app.emit_typed(DatabaseProgress{id, double(c) / total * 100.0});
            }
            std::lock_guard lock(parts_mutex);
            for (const auto& [i, opening] : found) openings[i] = opening;
        });

    // Each chunk's groups by the chunk's first row, under `parts_mutex`, joined in row order
    // after the loop. The caller takes the mutex too before it reads: parallel_for returning
    // orders the chunks before it already, but Debian's TBB is not built with
    // ThreadSanitizer, which sees that order only through the mutex.
    std::map<std::size_t, Groups> parts;
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, rows.size(), 256),
                      [&](const tbb::blocked_range<std::size_t>& range) {
                          { std::lock_guard lock(parts_mutex); }  // after the openings' writers
                          Groups partial;
                          for (std::size_t i = range.begin(); i != range.end(); ++i) {
                              if (!outcomes[i] || openings[i].damaged) continue;
                              const PlayerGameRow& row = rows[i];
                              const bool white = row.white_id == player_id;
                              partial[{site_label(*row.site), *row.player}].push_back(StatsData{
                                  *row.date, white, white ? *row.white_elo : *row.black_elo,
                                  *outcomes[i], row.time_control.value_or(""),
                                  openings[i].name ? *openings[i].name : std::string()});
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
