#include "db/search.h"

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <unordered_map>

#include <fmt/format.h>
#include <tbb/blocked_range.h>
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

RowResult row_result(std::optional<std::string_view> text) {
    if (!text) return RowResult::None;
    if (*text == "1-0") return RowResult::WhiteWins;
    if (*text == "0-1") return RowResult::BlackWins;
    if (*text == "1/2-1/2") return RowResult::Draw;
    return RowResult::Other;
}

/// Whether `pos` can still turn into a position of the query: pawns never go back to their
/// home squares (so a home pawn of the query that `pos` lacks never comes), and material
/// grows only by promotion, at most 8 points per pawn.
bool can_still_reach(const rules::Position& pos, const PositionQuery& query) {
    const rules::Board& board = pos.board();
    if ((query.pawn_home & ~pawn_home_mask(board)) != 0) return false;
    for (rules::Color c : {rules::WHITE, rules::BLACK}) {
        const int reachable = material(board, c) + 8 * board.count(c, rules::PAWN);
        if (reachable < (c == rules::WHITE ? query.white_material : query.black_material))
            return false;
    }
    return true;
}

/// SAN with its check or mate suffix, from the legal moves of `pos` already generated.
std::string san_with_suffix(const rules::Position& pos, rules::Move move,
                            const rules::MoveList& legal) {
    std::string text = rules::to_string(rules::san_of(pos, move, legal));
    const rules::Position next = pos.after(move);
    if (next.is_check()) text += next.has_legal_moves() ? '+' : '#';
    return text;
}

Error damaged(std::size_t ply) {
    return Error::custom(fmt::format("invalid move index at ply {}", ply + 1));
}

/// The replay of one game from a built start position; learns the order in which the home
/// pawns left into `chain` when given.
Result<std::optional<std::string>> move_after_match(std::span<const std::uint8_t> moves,
                                                    rules::Position pos, const PositionQuery& query,
                                                    HomePawnChain* chain = nullptr) {
    rules::MoveList legal;
    std::uint16_t home = pawn_home_mask(pos.board());
    for (std::size_t ply = 0;; ++ply) {
        if (ply > 0) {
            if (chain) {
                const std::uint16_t now = pawn_home_mask(pos.board());
                if (ply > chain->plies) {
                    if (now != home) chain->record(std::uint16_t(home & ~now));
                    chain->plies = std::uint32_t(ply);
                }
                home = now;
            }
            if (!can_still_reach(pos, query)) return std::optional<std::string>();
        }
        const bool match = query.matches(pos);
        if (ply == moves.size()) {
            if (chain) chain->complete = true;
            if (match) return std::optional<std::string>("*");
            return std::optional<std::string>();
        }
        pos.legal_moves(legal);
        if (moves[ply] >= legal.size()) return damaged(ply);
        const rules::Move move = legal[moves[ply]];
        if (match) return std::optional(san_with_suffix(pos, move, legal));
        pos.play(move);
    }
}

Result<rules::Position> start_of(const std::optional<std::string>& fen) {
    if (!fen) return rules::Position();
    auto setup = rules::read_fen(*fen);
    if (!setup) return Error(ErrorKind::Fen, std::string(rules::to_string(setup.error())));
    return encoding::start_position(*setup);
}

/// The row of the list passes the quick tests of an exact query: its final pawns on their
/// home squares and its lowest material are compatible with the query.
bool quick_accept(const GameList::Row& row, const PositionQuery& query) {
    if (query.kind != PositionQuery::Kind::Exact) return true;
    if ((row.pawn_home & ~query.pawn_home) != 0) return false;
    if (query.white_material < row.white_material || query.black_material < row.black_material)
        return false;
    return row.fen >= 0 || row.chain.may_reach(query.pawn_home);
}

/// The replay of one row of the list; errors (damaged games) count as no match.
std::optional<std::string> row_move_after_match(const GameList& games, const GameList::Row& row,
                                                const PositionQuery& query) {
    static const rules::Position standard;
    Result<std::optional<std::string>> answer = std::optional<std::string>();
    if (row.fen < 0) {
        answer = move_after_match(games.moves(row), standard, query, &row.chain);
    } else {
        auto start = start_of(games.fen(row));
        if (!start) return std::nullopt;
        answer = move_after_match(games.moves(row), *start, query);
    }
    if (!answer) return std::nullopt;
    return std::move(*answer);
}

Result<DatabaseIdentity> identity_of(Databases& state, const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return Error::io_errno(errno);
    return DatabaseIdentity{std::uint64_t(st.st_dev), std::uint64_t(st.st_ino),
                            write_generation(state, path)};
}

constexpr std::string_view LIST_STATEMENT =
    "SELECT `Games`.`ID`, `Games`.`WhiteID`, `Games`.`BlackID`, `Games`.`Date`, `Games`.`Result`, "
    "`Games`.`Moves`, `Games`.`FEN`, `Games`.`PawnHome`, `Games`.`WhiteMaterial`, "
    "`Games`.`BlackMaterial` FROM `Games`";

Result<void> load_games(sql::Connection& connection, GameList& games) {
    auto statement = connection.prepare(LIST_STATEMENT);
    if (!statement) return to_error(statement.error());
    auto optional_text = [&](int column) -> std::optional<std::string_view> {
        if (statement->is_null(column)) return std::nullopt;
        return statement->column_text(column);
    };
    for (;;) {
        auto row = statement->step();
        if (!row) return to_error(row.error());
        if (!*row) break;
        games.add(statement->column_int(0), statement->column_int(1), statement->column_int(2),
                  optional_text(3), optional_text(4), statement->column_blob(5), optional_text(6),
                  statement->column_int64(7), statement->column_int64(8),
                  statement->column_int64(9));
    }
    games.shrink_to_fit();
    return {};
}

/// The list of `path`'s games, reloaded unless it holds exactly this version's rows; a
/// connection of the path's pool is taken only to reload.
Result<void> take_games(Databases& state, const std::string& path, const DatabaseIdentity& identity,
                        Clock::time_point started) {
    GameList& games = state.search.games;
    const bool stale = state.search.games_stale.exchange(false);
    if (!stale && !games.empty() && games.source == identity) return {};
    games.clear();
    auto connection = get_db_or_create(state, path);
    if (!connection) return std::move(connection).error();
    if (auto loaded = load_games(connection->get(), games); !loaded) {
        games.clear();
        return loaded;
    }
    games.source = identity;
    log::info(LOG_TARGET, "got {} games: {}", games.size(), duration_text(Clock::now() - started));
    return {};
}

/// The first step of a search: the path's pool and its first-use update, and the error of a
/// file that cannot be opened or is no database, with no connection kept.
Result<void> check_opens(Databases& state, const std::string& path) {
    auto connection = get_db_or_create(state, path);
    if (!connection) return std::move(connection).error();
    return {};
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

struct Filters {
    std::optional<std::int32_t> player1, player2;
    std::optional<std::string> start_date, end_date;
    std::optional<RowResult> wanted;  // from wanted_result; none filters nothing

    explicit Filters(const GameQueryJs& query)
        : player1(query.player1),
          player2(query.player2),
          start_date(query.start_date),
          end_date(query.end_date) {
        if (query.wanted_result == "whitewon") wanted = RowResult::WhiteWins;
        else if (query.wanted_result == "blackwon") wanted = RowResult::BlackWins;
        else if (query.wanted_result == "draw") wanted = RowResult::Draw;
    }

    bool pass(const GameList& games, const GameList::Row& row) const {
        if (auto date = games.date(row)) {
            if (start_date && *date < std::string_view(*start_date)) return false;
            if (end_date && *date > std::string_view(*end_date)) return false;
        }
        if (player1 && *player1 != row.white_id) return false;
        if (player2 && *player2 != row.black_id) return false;
        if (wanted && row.result != RowResult::None && row.result != *wanted) return false;
        return true;
    }
};

ScanResult scan(Databases& state, App& app, const GameList& games, const GameQueryJs& query,
                const std::optional<PositionQuery>& position, const std::string& tab_id,
                Clock::time_point started) {
    using Table = std::unordered_map<std::string, PositionStats>;
    std::atomic<std::uint64_t> processed{0};
    // What the chunks gather, under `gathered_mutex`. The caller takes it too before it reads:
    // parallel_for returning orders the chunks before it already, but Debian's TBB is not built
    // with ThreadSanitizer, which sees that order only through the mutex.
    std::mutex gathered_mutex;
    Table merged;
    std::vector<std::int32_t> sample_ids;
    std::atomic<std::size_t> sample_count{0};
    const Filters filters(query);
    const auto& permits = state.search.permits;
    const double total = double(games.size());

    auto step = [&](const GameList::Row& row, Table& table) {
        if (permits.available() == 0) return;
        const std::uint64_t c = processed.fetch_add(1, std::memory_order_relaxed) + 1;
        if ((c + 1) % PROGRESS_EVERY == 0) {
            log::info(LOG_TARGET, "{} games processed: {}", c + 1,
                      duration_text(Clock::now() - started));
            (void)app.emit("search_progress",
                           ProgressPayload{double(c) / total * 100.0, tab_id, false});
        }
        if (!filters.pass(games, row) || !position || !quick_accept(row, *position)) return;
        auto move = row_move_after_match(games, row, *position);
        if (!move) return;
        if (sample_count.load(std::memory_order_relaxed) < SAMPLE_GAMES) {
            std::lock_guard lock(gathered_mutex);
            if (sample_ids.size() < SAMPLE_GAMES) {
                sample_ids.push_back(row.id);
                sample_count.store(sample_ids.size(), std::memory_order_relaxed);
            }
        }
        auto [entry, created] = table.try_emplace(*move);
        if (created) entry->second.move = *move;
        switch (row.result) {
            case RowResult::WhiteWins: ++entry->second.white; break;
            case RowResult::Draw: ++entry->second.draw; break;
            case RowResult::BlackWins: ++entry->second.black; break;
            default: break;
        }
    };
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, games.size(), 512),
                      [&](const tbb::blocked_range<std::size_t>& range) {
                          Table table;
                          for (std::size_t i = range.begin(); i != range.end(); ++i)
                              step(games[i], table);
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
                if (row_move_after_match(games, row, position)) {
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
    return move_after_match(moves, *start, query);
}

// ---------------------------------------------------------------------------------------------
// The game list and the cache

void GameList::add(std::int32_t id, std::int32_t white_id, std::int32_t black_id,
                   std::optional<std::string_view> date, std::optional<std::string_view> result,
                   std::span<const std::uint8_t> moves, std::optional<std::string_view> fen,
                   std::int64_t pawn_home, std::int64_t white_material,
                   std::int64_t black_material) {
    Row row;
    row.id = id;
    row.white_id = white_id;
    row.black_id = black_id;
    if (fen) {
        row.fen = std::int32_t(fens_.size());
        fens_.emplace_back(*fen);
    }
    row.moves_at = moves_.size();
    row.moves_length = std::uint32_t(moves.size());
    moves_.insert(moves_.end(), moves.begin(), moves.end());
    if (date) {
        row.has_date = true;
        row.date_at = std::uint32_t(dates_.size());
        row.date_length = std::uint16_t(std::min<std::size_t>(date->size(), 0xFFFF));
        dates_.append(date->substr(0, row.date_length));
    }
    row.result = row_result(result);
    row.pawn_home = std::uint16_t(pawn_home & 0xFFFF);
    row.white_material = std::uint8_t(white_material & 0xFF);
    row.black_material = std::uint8_t(black_material & 0xFF);
    rows_.push_back(row);
}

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
    if (auto opened = co_await app.run_blocking<&check_opens>(std::ref(state), path); !opened)
        co_return std::move(opened).error();
    auto identity = identity_of(state, path);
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
    if (auto taken =
            co_await app.run_blocking<&take_games>(std::ref(state), path, *identity, started);
        !taken)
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
    if (auto opened = co_await app.run_blocking<&check_opens>(std::ref(state), path); !opened)
        co_return std::move(opened).error();
    auto identity = identity_of(state, path);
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
    if (auto taken =
            co_await app.run_blocking<&take_games>(std::ref(state), path, *identity, started);
        !taken)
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
