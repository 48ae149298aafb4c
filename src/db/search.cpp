#include "db/search.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <unordered_map>

#include <fmt/format.h>
#include <tbb/blocked_range.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>
#include <tbb/task_group.h>

#include "db/debug_text.h"
#include "db/encoding.h"
#include "db/mod.h"
#include "db/queries.h"
#include "app/app.h"
#include "app/log.h"
#include "rules/fen.h"
#include "rules/san.h"
#include "sql/query.h"
#include "sql/tables.h"

// Implementation notes. The scan runs on oneTBB; every row first reads the number of free
// permits, so once a newer search has taken the second permit the rest of the rows pass in a
// few nanoseconds each. Move statistics are gathered per chunk of rows and merged into one
// table as each chunk ends. The game list and the result cache carry the identity of their
// database (device, inode, write generation); both are checked before use.

namespace tarvenel::db::search {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::string_view LOG_TARGET = "tarvenel::db::search";
constexpr std::size_t SAMPLE_GAMES = 10;
constexpr std::uint64_t PROGRESS_EVERY = 10'000;

std::string duration_text(Clock::duration elapsed) {
    return db::duration_text(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed));
}

/// Whether `pos` can still turn into a position of the query: pawns never go back to their
/// home squares (so a home pawn of the query that `pos` lacks never comes), and a side never
/// has more pawns or more pieces of a kind than now, but for promotions, each of which takes
/// one of its pawns.
bool can_still_reach(const rules::Position& pos, const PositionQuery& query) {
    const rules::Board& board = pos.board();
    if ((query.pawn_home & ~pawn_home_mask(board)) != 0) return false;
    for (rules::Color c : {rules::WHITE, rules::BLACK}) {
        const auto& wanted = query.pieces[c];
        int promotions = board.count(c, rules::PAWN) - wanted[rules::PAWN];
        for (int k = rules::KNIGHT; k < rules::KING && promotions >= 0; ++k)
            promotions -= std::max(0, wanted[k] - board.count(c, rules::PieceKind(k)));
        if (promotions < 0) return false;
    }
    return true;
}

/// Whether playing `move` can change what can_still_reach says: only a pawn move (a
/// promotion too) or a capture changes the home pawns or the number of any piece.
bool changes_pawns_or_pieces(const rules::Board& board, rules::Move move) {
    return board.kind_at(move.from()) == rules::PAWN ||
           board.piece_at(move.to()) != rules::NO_PIECE;
}

/// SAN with its check or mate suffix, from the legal moves of `pos` already generated.
std::string san_with_suffix(const rules::Position& pos, rules::Move move,
                            const rules::MoveList& legal) {
    std::string text = rules::to_string(rules::san_of(pos, move, legal));
    const rules::Position next = pos.after(move);
    if (next.is_check()) text += next.has_legal_moves() ? '+' : '#';
    return text;
}

/// The SAN of the moves played from the one position that an exact query matches: the same
/// board and side to move give the same text (castling rights and the en passant square
/// change neither a move's text nor its check or mate), so each is worked out once.
class SanCache {
public:
    const std::string& of(const rules::Position& pos, rules::Move move,
                          const rules::MoveList& legal) {
        for (const auto& [raw, text] : known_)
            if (raw == move.raw()) return text;
        known_.emplace_back(move.raw(), san_with_suffix(pos, move, legal));
        return known_.back().second;
    }

private:
    std::vector<std::pair<std::uint16_t, std::string>> known_;
};

Error damaged(std::size_t ply) {
    return Error::custom(fmt::format("invalid move index at ply {}", ply + 1));
}

/// The replay of one game from a built start position; `sans` (for an exact query only)
/// keeps the text of the moves found.
Result<std::optional<std::string>> move_after_match(PackedMoves moves, rules::Position pos,
                                                    const PositionQuery& query,
                                                    SanCache* sans = nullptr) {
    rules::MoveList legal;
    bool recheck = false;  // the last move may have made the query unreachable
    for (std::size_t ply = 0;; ++ply) {
        if (recheck && !can_still_reach(pos, query)) return std::optional<std::string>();
        const bool match = query.matches(pos);
        if (ply == moves.plies()) {
            if (moves.ends_damaged()) return damaged(ply);
            if (match) return std::optional<std::string>("*");
            return std::optional<std::string>();
        }
        pos.legal_moves(legal);
        const std::uint32_t index = moves.next(std::size_t(legal.size()));
        if (index >= std::uint32_t(legal.size())) return damaged(ply);
        const rules::Move move = legal[int(index)];
        if (match)
            return std::optional(sans ? sans->of(pos, move, legal)
                                      : san_with_suffix(pos, move, legal));
        recheck = changes_pawns_or_pieces(pos.board(), move);
        pos.play(move);
    }
}

Result<rules::Position> start_of(const std::optional<std::string>& fen) {
    if (!fen) return rules::Position();
    auto setup = rules::read_fen(*fen);
    if (!setup) return Error(ErrorKind::Fen, std::string(rules::to_string(setup.error())));
    return encoding::start_position(*setup);
}

/// The row of the list passes the quick tests of an exact query: its lowest material and the
/// order in which its home pawns left (for a game from a FEN, its final pawns on their home
/// squares) are compatible with the query.
bool quick_accept(const GameList::Row& row, const PositionQuery& query) {
    if (query.kind != PositionQuery::Kind::Exact) return true;
    if (query.white_material < row.white_material() || query.black_material < row.black_material())
        return false;
    if (row.has_fen()) return (row.fen_pawn_home() & ~query.pawn_home) == 0;
    return row.chain().may_reach(query.pawn_home);
}

/// The replay of game i of the list; errors (damaged games) count as no match.
std::optional<std::string> row_move_after_match(const GameList& games, std::size_t i,
                                                const PositionQuery& query,
                                                SanCache* sans = nullptr) {
    static const rules::Position standard;
    if (query.kind != PositionQuery::Kind::Exact) sans = nullptr;
    Result<std::optional<std::string>> answer = std::optional<std::string>();
    if (!games[i].has_fen()) {
        answer = move_after_match(games.moves(i), standard, query, sans);
    } else {
        auto start = start_of(games.fen(i));
        if (!start) return std::nullopt;
        answer = move_after_match(games.moves(i), *start, query, sans);
    }
    if (!answer) return std::nullopt;
    return std::move(*answer);
}

Result<DatabaseIdentity> identity_of(Databases& state, const std::string& path,
                                     const sql::Connection& connection) {
    auto counter = sql::file_change_counter(connection);
    if (!counter) return to_error(counter.error());
    return identity_of_file(path, write_generation(state, path), *counter);
}

constexpr std::string_view LIST_STATEMENT =
    "SELECT `Games`.`ID`, `Games`.`WhiteID`, `Games`.`BlackID`, `Games`.`Date`, `Games`.`Result`, "
    "`Games`.`Moves`, `Games`.`FEN`, `Games`.`PawnHome`, `Games`.`WhiteMaterial`, "
    "`Games`.`BlackMaterial` FROM `Games`";

/// Every row of Games, read in one transaction, so the list is one version of the file.
Result<GameList> load_games(sql::Connection& connection) {
    auto transaction = sql::Transaction::begin(connection, sql::Transaction::Kind::deferred);
    if (!transaction) return to_error(transaction.error());
    auto statement = connection.prepare(LIST_STATEMENT);
    if (!statement) return to_error(statement.error());
    auto optional_text = [&](int column) -> std::optional<std::string_view> {
        if (statement->is_null(column)) return std::nullopt;
        return statement->column_text(column);
    };
    GameListBuilder games;
    for (;;) {
        auto row = statement->step();
        if (!row) return to_error(row.error());
        if (!*row) break;
        games.add(statement->column_int(0), statement->column_int(1), statement->column_int(2),
                  optional_text(3), optional_text(4), statement->column_blob(5), optional_text(6),
                  statement->column_int64(7), statement->column_int64(8),
                  statement->column_int64(9));
    }
    return std::move(games).finish();
}

/// The list of `path`'s games: mapped from the search file when that file was made from
/// this version, else read from Games and written to a new search file. Touches no shared
/// list: the search that holds the list's lock publishes what this returns.
Result<GameList> load_list(Databases& state, const std::string& path,
                           const DatabaseIdentity& identity, Clock::time_point started) {
    const auto file = search_file_of(path);
    if (auto mapped = read_search_file(file, identity)) {
        log::info(LOG_TARGET, "got {} games from the search file: {}", mapped->size(),
                  duration_text(Clock::now() - started));
        return std::move(*mapped);
    }
    Result<GameList> loaded = Error::custom("not loaded");
    Result<DatabaseIdentity> after = Error::custom("not loaded");
    {
        auto connection = get_db_or_create(state, path);
        if (!connection) return std::move(connection).error();
        loaded = load_games(connection->get());
        after = identity_of(state, path, connection->get());
    }
    if (!loaded) return loaded;
    log::info(LOG_TARGET, "got {} games: {}", loaded->size(),
              duration_text(Clock::now() - started));
    loaded->source = identity;
    // The file is written only when nothing wrote to the database while it was read.
    if (!after || *after != identity) return loaded;
    if (auto written = write_search_file(*loaded, file); !written) {
        log::warn(LOG_TARGET, "search file {} not written: {}", file.string(),
                  written.error().display());
    } else if (auto mapped = read_search_file(file, identity)) {
        *loaded = std::move(*mapped);  // the page cache holds the rows, not the heap
    }
    return loaded;
}

/// Makes the shared list hold `path`'s games of this version; the caller holds its lock. A
/// list is published only once it is whole: a load that fails, or whose search goes away,
/// leaves the list empty, and an empty list is never trusted.
asio::awaitable<Result<void>> take_games(App& app, Databases& state, const std::string& path,
                                         const DatabaseIdentity& identity,
                                         Clock::time_point started) {
    GameList& games = state.search.games;
    const bool stale = state.search.games_stale.exchange(false);
    if (!stale && !games.empty() && games.source == identity) co_return Result<void>{};
    games.clear();
    auto loaded = co_await app.run_blocking<&load_list>(std::ref(state), path, identity, started);
    if (!loaded) co_return std::move(loaded).error();
    games = std::move(*loaded);
    co_return Result<void>{};
}

/// The first step of a search: the path's pool and its first-use update, the error of a
/// file that cannot be opened or is no database, and the version of the file now; no
/// connection is kept.
Result<DatabaseIdentity> open_and_identify(Databases& state, const std::string& path) {
    auto connection = get_db_or_create(state, path);
    if (!connection) return std::move(connection).error();
    return identity_of(state, path, connection->get());
}

/// The games found, joined with their players, event and site.
Result<std::vector<NormalizedGame>> load_sample_games(sql::Connection& connection,
                                                      const std::vector<std::int32_t>& ids) {
    std::vector<NormalizedGame> games;
    if (ids.empty()) return games;
    std::vector<sql::Value> values;
    values.reserve(ids.size());
    for (std::int32_t id : ids) values.emplace_back(std::int64_t{id});
    const sql::Query query = sql::Select(joined_game_columns(), game_join())
                                 .where(sql::in(sql::column("Games", "ID"), std::move(values)))
                                 .build();
    auto statement = connection.prepare(query.sql);
    if (!statement) return to_error(statement.error());
    if (auto bound = statement->bind_all(query.params); !bound) return to_error(bound.error());
    for (;;) {
        auto step = statement->step();
        if (!step) return to_error(step.error());
        if (!*step) break;
        games.push_back(normalize_game(read_joined_row(*statement)));
    }
    return games;
}

Result<std::vector<NormalizedGame>> sample_games_of(Databases& state, const std::string& path,
                                                    const std::vector<std::int32_t>& ids) {
    if (ids.empty()) return std::vector<NormalizedGame>();
    auto connection = get_db_or_create(state, path);
    if (!connection) return std::move(connection).error();
    return load_sample_games(connection->get(), ids);
}

/// What one search gathers while it scans.
struct ScanResult {
    std::vector<PositionStats> stats;
    std::vector<std::int32_t> sample_ids;
};

/// The query's filters. Dates compare as ranks among the list's distinct date texts: a date
/// sorts before the start date exactly when its rank is below the start date's.
struct Filters {
    std::optional<std::int32_t> player1, player2;
    std::uint32_t first_date = 0;                 // ranks below it sort before start_date
    std::uint32_t past_date = GameList::NO_DATE;  // ranks from it sort after end_date
    std::optional<RowResult> wanted;              // from wanted_result; none filters nothing
    bool by_date = false;

    Filters(const GameQueryJs& query, const GameList& games)
        : player1(query.player1), player2(query.player2) {
        by_date = query.start_date || query.end_date;
        if (query.start_date) first_date = games.dates_before(*query.start_date, false);
        if (query.end_date) past_date = games.dates_before(*query.end_date, true);
        if (query.wanted_result == "whitewon") wanted = RowResult::WhiteWins;
        else if (query.wanted_result == "blackwon") wanted = RowResult::BlackWins;
        else if (query.wanted_result == "draw") wanted = RowResult::Draw;
    }

    bool pass(const GameList& games, std::size_t i) const {
        const GameList::Row& row = games[i];
        if (by_date) {
            const std::uint32_t date = games.date_rank(i);
            if (date != GameList::NO_DATE && (date < first_date || date >= past_date)) return false;
        }
        if (player1 && *player1 != games.white_id(i)) return false;
        if (player2 && *player2 != games.black_id(i)) return false;
        const RowResult result = row.result();
        if (wanted && result != RowResult::None && result != *wanted) return false;
        return true;
    }
};

ScanResult scan(Databases& state, App& app, const GameList& games, const GameQueryJs& query,
                const std::optional<PositionQuery>& position, const std::string& tab_id,
                Clock::time_point started) {
    using Table = std::unordered_map<std::string, PositionStats>;
    tbb::enumerable_thread_specific<SanCache> sans;
    std::atomic<std::uint64_t> processed{0};
    // What the chunks gather, under `gathered_mutex`. The caller takes it too before it reads:
    // parallel_for returning orders the chunks before it already, but Debian's TBB is not built
    // with ThreadSanitizer, which sees that order only through the mutex.
    std::mutex gathered_mutex;
    Table merged;
    std::vector<std::int32_t> sample_ids;
    std::atomic<std::size_t> sample_count{0};
    const Filters filters(query, games);
    const auto& permits = state.search.permits;
    const double total = double(games.size());

    // The count of games looked at is shared by every thread, so it is added once a chunk:
    // one shared write a row would cost more than the quick tests of most rows.
    auto count = [&](std::uint64_t rows) {
        const std::uint64_t before = processed.fetch_add(rows, std::memory_order_relaxed);
        // Progress after every PROGRESS_EVERY-th game less one, as when counted row by row.
        for (std::uint64_t c = (before + 1) / PROGRESS_EVERY * PROGRESS_EVERY + PROGRESS_EVERY - 1;
             c <= before + rows; c += PROGRESS_EVERY) {
            log::info(LOG_TARGET, "{} games processed: {}", c + 1,
                      duration_text(Clock::now() - started));
            (void)app.emit("search_progress",
                           ProgressPayload{double(c) / total * 100.0, tab_id, false});
        }
    };
    auto step = [&](std::size_t i, Table& table, SanCache& san) {
        const GameList::Row& row = games[i];
        if (!filters.pass(games, i) || !position || !quick_accept(row, *position)) return;
        auto move = row_move_after_match(games, i, *position, &san);
        if (!move) return;
        if (sample_count.load(std::memory_order_relaxed) < SAMPLE_GAMES) {
            std::lock_guard lock(gathered_mutex);
            if (sample_ids.size() < SAMPLE_GAMES) {
                sample_ids.push_back(games.id(i));
                sample_count.store(sample_ids.size(), std::memory_order_relaxed);
            }
        }
        auto [entry, created] = table.try_emplace(*move);
        if (created) entry->second.move = *move;
        switch (row.result()) {
            case RowResult::WhiteWins: ++entry->second.white; break;
            case RowResult::Draw: ++entry->second.draw; break;
            case RowResult::BlackWins: ++entry->second.black; break;
            default: break;
        }
    };
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, games.size(), 512),
                      [&](const tbb::blocked_range<std::size_t>& range) {
                          Table table;
                          SanCache& san = sans.local();
                          std::size_t i = range.begin();
                          for (; i != range.end() && permits.available() != 0; ++i)
                              step(i, table, san);
                          count(i - range.begin());
                          if (table.empty()) return;
                          std::lock_guard lock(gathered_mutex);
                          for (auto& [move, stats] : table) {
                              auto [entry, created] = merged.try_emplace(move, stats);
                              if (!created) {
                                  entry->second.white += stats.white;
                                  entry->second.draw += stats.draw;
                                  entry->second.black += stats.black;
                              }
                          }
                      });

    std::lock_guard lock(gathered_mutex);
    ScanResult result;
    result.stats.reserve(merged.size());
    for (auto& [move, stats] : merged) result.stats.push_back(std::move(stats));
    result.sample_ids = std::move(sample_ids);
    return result;
}

/// Whether any row reaches the position; stops at the first that does. `drained` tells
/// whether some rows were passed over because no permit was free.
bool any_reaches(Databases& state, const GameList& games, const PositionQuery& position,
                 bool& drained) {
    std::atomic<bool> found{false}, passed_over{false};
    const auto& permits = state.search.permits;
    tbb::task_group_context context;
    tbb::parallel_for(
        tbb::blocked_range<std::size_t>(0, games.size(), 512),
        [&](const tbb::blocked_range<std::size_t>& range) {
            for (std::size_t i = range.begin(); i != range.end(); ++i) {
                if (found.load(std::memory_order_relaxed)) return;
                if (permits.available() == 0) {
                    passed_over.store(true, std::memory_order_relaxed);
                    return;
                }
                const auto& row = games[i];
                if (!quick_accept(row, position)) continue;
                if (row_move_after_match(games, i, position)) {
                    found.store(true, std::memory_order_relaxed);
                    context.cancel_group_execution();
                    return;
                }
            }
        },
        context);
    drained = passed_over.load();
    return found.load();
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The query and the replay

std::uint16_t pawn_home_mask(const rules::Board& board) {
    const rules::Bitboard white =
        board.pieces(rules::WHITE, rules::PAWN) & rules::rank_bb(rules::RANK_2);
    const rules::Bitboard black =
        board.pieces(rules::BLACK, rules::PAWN) & rules::rank_bb(rules::RANK_7);
    return std::uint16_t((white >> 8) | ((black >> 48) << 8));
}

std::uint8_t material(const rules::Board& board, rules::Color color) {
    return std::uint8_t(board.count(color, rules::PAWN) + 3 * board.count(color, rules::KNIGHT) +
                        3 * board.count(color, rules::BISHOP) +
                        5 * board.count(color, rules::ROOK) + 9 * board.count(color, rules::QUEEN));
}

bool PositionQuery::matches(const rules::Position& position) const {
    const rules::Board& other = position.board();
    if (kind == Kind::Exact) return position.turn() == turn && other == board;
    for (int k = 0; k < rules::PIECE_KIND_NB; ++k)
        if (board.pieces(rules::PieceKind(k)) & ~other.pieces(rules::PieceKind(k))) return false;
    for (rules::Color c : {rules::WHITE, rules::BLACK})
        if (board.pieces(c) & ~other.pieces(c)) return false;
    return true;
}

Result<PositionQuery> convert_position_query(const PositionQueryJs& query) {
    if (query.type != "exact" && query.type != "partial")
        return Error::custom(fmt::format(
            "Unknown position query type \"{}\": expected \"exact\" or \"partial\"", query.type));
    auto setup = rules::read_fen(query.fen);
    if (!setup) return Error(ErrorKind::Fen, std::string(rules::to_string(setup.error())));
    PositionQuery converted;
    converted.white_material = material(setup->board, rules::WHITE);
    converted.black_material = material(setup->board, rules::BLACK);
    for (rules::Color c : {rules::WHITE, rules::BLACK})
        for (int k = rules::PAWN; k < rules::KING; ++k)
            converted.pieces[c][k] = std::uint8_t(setup->board.count(c, rules::PieceKind(k)));
    if (query.type == "partial") {
        converted.kind = PositionQuery::Kind::Partial;
        converted.board = setup->board;
        converted.turn = setup->turn;
        converted.pawn_home = pawn_home_mask(converted.board);
        return converted;
    }
    auto position = rules::Position::from_setup(*setup, rules::CastlingMode::Chess960);
    if (!position) return Error(ErrorKind::ChessPosition, position.error().message());
    converted.kind = PositionQuery::Kind::Exact;
    converted.board = position->board();
    converted.turn = position->turn();
    converted.pawn_home = pawn_home_mask(converted.board);
    return converted;
}

Result<std::optional<std::string>> get_move_after_match(std::span<const std::uint8_t> moves,
                                                        const std::optional<std::string>& fen,
                                                        const PositionQuery& query) {
    auto start = start_of(fen);
    if (!start) return std::move(start).error();
    return move_after_match(PackedMoves(moves), *start, query);
}

// ---------------------------------------------------------------------------------------------
// The cache

std::shared_ptr<const CachedSearch> ResultCache::find(const SearchCacheKey& key,
                                                      const DatabaseIdentity& source) {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(key);
    if (it == entries_.end()) return nullptr;
    if (it->second.value->source != source) {
        order_.erase(it->second.used);
        entries_.erase(it);
        return nullptr;
    }
    order_.splice(order_.begin(), order_, it->second.used);
    return it->second.value;
}

void ResultCache::store(SearchCacheKey key, std::shared_ptr<const CachedSearch> value) {
    std::lock_guard lock(mutex_);
    if (auto it = entries_.find(key); it != entries_.end()) {
        it->second.value = std::move(value);
        order_.splice(order_.begin(), order_, it->second.used);
        return;
    }
    order_.push_front(key);
    entries_.emplace(std::move(key), Entry{std::move(value), order_.begin()});
    while (entries_.size() > capacity_) {
        entries_.erase(order_.back());
        order_.pop_back();
    }
}

std::size_t ResultCache::size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

// ---------------------------------------------------------------------------------------------
// The commands

asio::awaitable<Result<std::pair<std::vector<PositionStats>, std::vector<NormalizedGame>>>>
search_position(std::filesystem::path file, GameQueryJs query, std::string tab_id, App& app,
                Databases& state) {
    using Answer = std::pair<std::vector<PositionStats>, std::vector<NormalizedGame>>;
    const std::string path = file.string();
    // A search waits for the permits and the list; it takes a connection only once it holds
    // them, and only on the blocking pool.
    auto identity = co_await app.run_blocking<&open_and_identify>(std::ref(state), path);
    if (!identity) co_return std::move(identity).error();

    SearchCacheKey key{query, file};
    if (auto cached = state.search.results.find(key, *identity))
        co_return Answer{cached->stats, cached->games};

    std::optional<PositionQuery> position;
    if (query.position) {
        auto converted = convert_position_query(*query.position);
        if (!converted) co_return std::move(converted).error();
        position = *converted;
    }

    const auto started = Clock::now();
    log::info(LOG_TARGET, "start loading games");
    runtime::Semaphore::Permit permit = co_await state.search.permits.acquire();
    runtime::AsyncMutex::Guard list = co_await state.search.games_mutex.lock();
    if (auto taken = co_await take_games(app, state, path, *identity, started); !taken)
        co_return std::move(taken).error();
    log::info(LOG_TARGET, "start search on {}", tab_id);

    ScanResult found = scan(state, app, state.search.games, query, position, tab_id, started);
    log::info(LOG_TARGET, "finished search in {}", duration_text(Clock::now() - started));

    if (state.search.permits.available() == 0) {
        permit.release();  // first, so the newer search can begin as soon as the list is free
        list.unlock();
        co_return Error(ErrorKind::SearchStopped);
    }
    auto games =
        co_await app.run_blocking<&sample_games_of>(std::ref(state), path, found.sample_ids);
    if (!games) co_return std::move(games).error();
    auto entry = std::make_shared<CachedSearch>(
        CachedSearch{*state.search.games.source, found.stats, *games});
    state.search.results.store(std::move(key), std::move(entry));
    list.unlock();
    permit.release();
    co_return Answer{std::move(found.stats), std::move(*games)};
}

asio::awaitable<Result<bool>> is_position_in_db(App& app, Databases& state, std::string path,
                                                std::string fen) {
    auto identity = co_await app.run_blocking<&open_and_identify>(std::ref(state), path);
    if (!identity) co_return std::move(identity).error();

    GameQueryJs query;
    query.position = PositionQueryJs{fen, "exact"};
    SearchCacheKey key{query, path};
    if (auto cached = state.search.results.find(key, *identity)) co_return !cached->stats.empty();
    auto position = convert_position_query(*query.position);
    if (!position) co_return std::move(position).error();

    const auto started = Clock::now();
    log::info(LOG_TARGET, "start loading games");
    runtime::Semaphore::Permit permit = co_await state.search.permits.acquire();
    runtime::AsyncMutex::Guard list = co_await state.search.games_mutex.lock();
    if (auto taken = co_await take_games(app, state, path, *identity, started); !taken)
        co_return std::move(taken).error();
    bool drained = false;
    const bool found = any_reaches(state, state.search.games, *position, drained);
    log::info(LOG_TARGET, "finished search in {}", duration_text(Clock::now() - started));
    if (!found && (drained || state.search.permits.available() == 0)) {
        permit.release();
        list.unlock();
        co_return Error(ErrorKind::SearchStopped);  // not every game was looked at
    }
    if (!found)
        state.search.results.store(std::move(key), std::make_shared<CachedSearch>(CachedSearch{
                                                       *state.search.games.source, {}, {}}));
    permit.release();
    list.unlock();
    co_return found;
}

}  // namespace tarvenel::db::search

namespace tarvenel::db {

void clear_games(Databases& state) {
    state.search.games_stale.store(true);
    if (auto list = state.search.games_mutex.try_lock()) {
        // Nobody scans: free the rows now rather than at the next search.
        state.search.games.clear();
        state.search.games_stale.store(false);
    }
}

}  // namespace tarvenel::db
