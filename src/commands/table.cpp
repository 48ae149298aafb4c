/*
 * Binds each command name to the function that runs it, and lists the typed events. Core passes
 * the result of command_table() to its Dispatcher, which looks a call up by name and runs the
 * entry's body. Many entries point straight at a feature's function; the others point at the small
 * coroutines here, which give a plain function an awaitable form. The ones in lists send their
 * database work to the blocking pool, and the two that change a PGN file first wait for that
 * file's turn. Parts of AppState arrive as references, so the commands share one set of caches and
 * connections.
 */
#include "commands/table.h"

#include "activity/activity.h"
#include "chess/analysis.h"
#include "chess/config.h"
#include "chess/engines.h"
#include "db/export.h"
#include "db/import.h"
#include "db/info.h"
#include "db/player_stats.h"
#include "db/queries.h"
#include "db/search.h"
#include "app/app.h"
#include "fs/download.h"
#include "fs/files.h"
#include "image_detection/benchmark.h"
#include "image_detection/capture_session.h"
#include "image_detection/mod.h"
#include "lexer/lexer.h"
#include "system/splash.h"
#include "system/system.h"
#include "oauth/oauth.h"
#include "opening/opening.h"
#include "pgn_files/pgn_files.h"
#include "puzzle/puzzle.h"

namespace tarvenel::commands {
namespace {

// Gives the plain lexer::lex_pgn the form of an asynchronous command, so a call becomes a detached
// task instead of running on the caller's thread. Nothing is awaited inside, so the lexing runs in
// one go on whichever thread resumes the coroutine. The text is taken by value because an
// awaitable starts only later, when a reference to the caller's string could be gone.
asio::awaitable<Result<std::vector<lexer::Token>>> lex_pgn(std::string pgn) {
    co_return lexer::lex_pgn(pgn);
}

// PGN files, openings, position search and player statistics.
asio::awaitable<Result<std::int32_t>> count_pgn_games(std::filesystem::path file,
                                                      pgn_files::PgnOffsetCache& offsets) {
    // The cache is the pgn_offsets part of AppState, the same object that read_games, write_game
    // and delete_game receive. What one of them leaves there is what the next one finds, so it
    // must be passed on by reference and never copied.
    co_return pgn_files::count_pgn_games(file, offsets);
}
// Start and end reach pgn_files::read_games as they came. Whether the end counts as part of the
// range, and what a range beyond the last game gives, is settled there and not in this wrapper.
asio::awaitable<Result<std::vector<std::string>>> read_games(std::filesystem::path file,
                                                             std::int32_t start, std::int32_t end,
                                                             pgn_files::PgnOffsetCache& offsets) {
    co_return pgn_files::read_games(file, start, end, offsets);
}
// Replaces a game of a PGN file while holding that file's turn. The parameters follow the table
// entry, with expected before offsets, whereas pgn_files::write_game takes offsets first and
// expected last; keep both orders in mind when adding a parameter. An expected without a value is
// passed on as it is, so its meaning is decided in the callee.
asio::awaitable<Result<void>> write_game(std::string file_path, std::int32_t n, std::string pgn,
                                         std::optional<std::string> expected,
                                         pgn_files::PgnOffsetCache& offsets) {
    // The cache hands out the object that puts changes in order, looked up by path. It is kept in
    // a local declared before turn, and locals go in reverse order, so it is still there when the
    // turn is given up.
    const auto order = offsets.changes_of(file_path);
    // Waiting suspends the coroutine instead of blocking its thread, so other tasks can go on
    // meanwhile. The result needs a name: as an unnamed temporary it would be destroyed at the end
    // of this statement, before the file is touched.
    auto turn = co_await order->lock();
    // The write finishes and its result is stored before turn is destroyed, and turn is destroyed
    // before the awaiting caller resumes. A caller that sees the result can therefore start its
    // next change without meeting its own turn.
    co_return pgn_files::write_game(file_path, n, pgn, offsets, expected);
}
// Takes its turn from the same cache and by the same steps as write_game. This matters because
// both address a game by its number n: removing game 3 makes the old game 4 the new game 3, so a
// deletion must not run in the middle of another change.
asio::awaitable<Result<void>> delete_game(std::filesystem::path file, std::int32_t n,
                                          pgn_files::PgnOffsetCache& offsets) {
    const auto order = offsets.changes_of(file);
    auto turn = co_await order->lock();
    co_return pgn_files::delete_game(file, n, offsets);
}
// Has a wrapper because opening::search_opening_name is a plain call over text; the query lives in
// the coroutine's frame until the search has returned.
asio::awaitable<Result<std::vector<opening::OutOpening>>> search_opening_name(std::string query) {
    co_return opening::search_opening_name(query);
}

// Game lists and maintenance. The bodies block on SQLite: they run on the blocking pool.
namespace lists {

using db::NormalizedGame;
using db::QueryResponse;
using Path = std::filesystem::path;

// Shows the pattern of this namespace: the coroutine takes its arguments by value, starts the db
// function of the same name through run_blocking and suspends until it has finished, then returns
// that function's Result unchanged. Errors are thus worded in db, not here. App and Databases may
// be references because they outlive the tasks, while the path and the query must be owned by the
// frame.
asio::awaitable<Result<QueryResponse<NormalizedGame>>> get_games(Path file, db::GameQueryJs query,
                                                                 App& app,
                                                                 db::Databases& databases) {
    // The std::ref makes the pool's job work on the shared Databases itself, with its pools and
    // write generations, instead of on a copy of the argument. The query is moved since nothing
    // here reads it afterwards.
    co_return co_await app.run_blocking<&db::get_games>(std::ref(databases), file.string(),
                                                        std::move(query));
}
asio::awaitable<Result<QueryResponse<db::Player>>> get_players(Path file, db::PlayerQuery query,
                                                               App& app, db::Databases& databases) {
    co_return co_await app.run_blocking<&db::get_players>(std::ref(databases), file.string(),
                                                          std::move(query));
}
// The return type keeps two outcomes apart: an error, and a success that holds no player. A caller
// has to check both before it uses the value.
asio::awaitable<Result<std::optional<db::Player>>> get_player(Path file, std::int32_t id, App& app,
                                                              db::Databases& databases) {
    co_return co_await app.run_blocking<&db::get_player>(std::ref(databases), file.string(), id);
}
asio::awaitable<Result<QueryResponse<db::Event>>> get_tournaments(Path file,
                                                                  db::TournamentQuery query,
                                                                  App& app,
                                                                  db::Databases& databases) {
    co_return co_await app.run_blocking<&db::get_tournaments>(std::ref(databases), file.string(),
                                                              std::move(query));
}
// The id goes through without a check here, so what an id that matches no game gives is decided by
// db::delete_db_game.
asio::awaitable<Result<void>> delete_db_game(Path file, std::int32_t game_id, App& app,
                                             db::Databases& databases) {
    co_return co_await app.run_blocking<&db::delete_db_game>(std::ref(databases), file.string(),
                                                             game_id);
}
asio::awaitable<Result<void>> delete_duplicated_games(Path file, App& app,
                                                      db::Databases& databases) {
    co_return co_await app.run_blocking<&db::delete_duplicated_games>(std::ref(databases),
                                                                      file.string());
}
asio::awaitable<Result<void>> delete_empty_games(Path file, App& app, db::Databases& databases) {
    co_return co_await app.run_blocking<&db::delete_empty_games>(std::ref(databases),
                                                                 file.string());
}
// The two ids have the same type, so swapping them would still compile. They must keep their order
// from the table entry through this signature to db::merge_players, which decides the part each
// one plays.
asio::awaitable<Result<void>> merge_players(Path file, std::int32_t player1, std::int32_t player2,
                                            App& app, db::Databases& databases) {
    co_return co_await app.run_blocking<&db::merge_players>(std::ref(databases), file.string(),
                                                            player1, player2);
}
// The limit is a signed number and is passed on unchanged; any meaning of zero or of a negative
// value belongs to db::get_unanalysed_games.
asio::awaitable<Result<std::vector<NormalizedGame>>> get_unanalysed_games(
    Path file, std::string player_name, std::int32_t limit, App& app, db::Databases& databases) {
    co_return co_await app.run_blocking<&db::get_unanalysed_games>(
        std::ref(databases), file.string(), std::move(player_name), limit);
}
// The whole list travels to the pool as one job, so there is one call into db however many ids it
// holds. An empty list is passed on as well and not answered early.
asio::awaitable<Result<void>> mark_games_puzzle_analysed(Path file,
                                                         std::vector<std::int32_t> game_ids,
                                                         App& app, db::Databases& databases) {
    co_return co_await app.run_blocking<&db::mark_games_puzzle_analysed>(
        std::ref(databases), file.string(), std::move(game_ids));
}
asio::awaitable<Result<void>> propagate_puzzle_analysed(Path file, App& app,
                                                        db::Databases& databases) {
    co_return co_await app.run_blocking<&db::propagate_puzzle_analysed>(std::ref(databases),
                                                                        file.string());
}

}  // namespace lists

}  // namespace

// Each entry pairs a function, fixed at compile time, with its public name and the names of its
// parameters. Those names go by position and must follow the function's own order, including app
// and the state parts, which the wrapper supplies by type. In convert_pgn, for example, app stands
// fourth, between timestamp and title. Dispatcher::signatures reports the entries in this order,
// so moving one changes the order of the bindings too.
std::vector<Command> command_table() {
    // The longest name, update_puzzle_attempt_completion, has 32 characters, exactly the
    // Dispatcher's kMaxName. Its by_length_ array has slots 0 to 32, so a longer name needs that
    // constant raised first. The braces also require Command to be copyable, since a vector copies
    // its elements out of an initializer list.
    return {
        command<&system::close_splashscreen>("close_splashscreen", {"app"}),
        // Engines and game analysis
        command<&chess::get_best_moves>(
            "get_best_moves", {"id", "engine", "tab", "go_mode", "options", "app", "engines"}),
        command<&chess::analyze_game>("analyze_game", {"id", "engine", "go_mode", "options",
                                                       "uci_options", "databases", "app"}),
        command<&chess::stop_engine>("stop_engine", {"engine", "tab", "engines"}),
        command<&chess::kill_engine>("kill_engine", {"engine", "tab", "engines"}),
        command<&chess::kill_engines>("kill_engines", {"tab", "engines"}),
        command<&chess::get_engine_logs>("get_engine_logs", {"engine", "tab", "engines"}),
        command<&chess::get_engine_config>("get_engine_config", {"path", "engines"}),

        command<&system::memory_size>("memory_size", {}),
        command<&lex_pgn>("lex_pgn", {"pgn"}),
        command<&system::is_bmi2_compatible>("is_bmi2_compatible", {}),
        command<&system::get_system_resources>("get_system_resources", {}),
        // PGN files, openings, position search and player statistics.
        command<&search_opening_name>("search_opening_name", {"query"}),
        command<&opening::get_opening_from_fen>("get_opening_from_fen", {"fen"}),
        command<&opening::get_opening_from_name>("get_opening_from_name", {"name"}),
        command<&count_pgn_games>("count_pgn_games", {"file", "offsets"}),
        command<&read_games>("read_games", {"file", "start", "end", "offsets"}),
        command<&delete_game>("delete_game", {"file", "n", "offsets"}),
        command<&write_game>("write_game", {"file_path", "n", "pgn", "expected", "offsets"}),
        command<&db::clear_games>("clear_games", {"databases"}),
        command<&db::search::search_position>("search_position",
                                              {"file", "query", "tab_id", "app", "databases"}),
        command<&db::get_players_game_info>("get_players_game_info",
                                            {"file", "id", "app", "databases"}),
        // Game databases as a whole: import, export, summary, indexes, removal.
        command<&db::convert_pgn>("convert_pgn", {"file", "db_path", "timestamp", "app", "title",
                                                  "description", "databases"}),
        command<&db::export_to_pgn>("export_to_pgn", {"file", "dest_file", "databases"}),
        command<&db::get_db_info>("get_db_info", {"file", "app", "databases"}),
        command<&db::edit_db_info>("edit_db_info",
                                   {"file", "title", "description", "app", "databases"}),
        command<&db::create_indexes>("create_indexes", {"file", "app", "databases"}),
        command<&db::delete_indexes>("delete_indexes", {"file", "app", "databases"}),
        command<&db::delete_database>("delete_database", {"file", "databases"}),
        // Game lists and maintenance
        command<&lists::get_games>("get_games", {"file", "query", "app", "databases"}),
        command<&lists::get_players>("get_players", {"file", "query", "app", "databases"}),
        command<&lists::get_player>("get_player", {"file", "id", "app", "databases"}),
        command<&lists::get_tournaments>("get_tournaments", {"file", "query", "app", "databases"}),
        command<&lists::delete_db_game>("delete_db_game", {"file", "game_id", "app", "databases"}),
        command<&lists::delete_duplicated_games>("delete_duplicated_games",
                                                 {"file", "app", "databases"}),
        command<&lists::delete_empty_games>("delete_empty_games", {"file", "app", "databases"}),
        command<&lists::merge_players>("merge_players",
                                       {"file", "player1", "player2", "app", "databases"}),
        command<&lists::get_unanalysed_games>("get_unanalysed_games",
                                              {"file", "player_name", "limit", "app", "databases"}),
        command<&lists::mark_games_puzzle_analysed>("mark_games_puzzle_analysed",
                                                    {"file", "game_ids", "app", "databases"}),
        command<&lists::propagate_puzzle_analysed>("propagate_puzzle_analysed",
                                                   {"file", "app", "databases"}),
        // Puzzle databases and training activity.
        command<&puzzle::get_puzzle>("get_puzzle", {"file", "min_rating", "max_rating"}),
        command<&puzzle::create_puzzle_database>("create_puzzle_database", {"path"}),
        command<&puzzle::insert_puzzle>("insert_puzzle", {"path", "puzzle"}),
        command<&puzzle::insert_puzzles_batch>("insert_puzzles_batch", {"path", "puzzles"}),
        command<&puzzle::get_puzzle_db_info>("get_puzzle_db_info", {"path"}),
        command<&puzzle::rename_puzzle_database>("rename_puzzle_database",
                                                 {"old_path", "new_name"}),
        command<&puzzle::delete_puzzle_database>("delete_puzzle_database", {"path"}),
        command<&activity::log_puzzle_attempt>("log_puzzle_attempt", {"db_path", "attempt"}),
        command<&activity::update_puzzle_attempt_completion>("update_puzzle_attempt_completion",
                                                             {"db_path", "id", "completion"}),
        command<&activity::get_puzzle_attempts_by_date>("get_puzzle_attempts_by_date",
                                                        {"db_path", "local_date"}),
        command<&activity::get_puzzle_activity_range>("get_puzzle_activity_range",
                                                      {"db_path", "from_date", "to_date"}),
        command<&activity::get_puzzle_activity_summary>("get_puzzle_activity_summary",
                                                        {"db_path", "today_local_date"}),
        command<&activity::get_puzzle_activity_by_database>("get_puzzle_activity_by_database",
                                                            {"db_path"}),
        command<&activity::purge_activity_database>("purge_activity_database",
                                                    {"db_path", "database_path"}),
        command<&activity::rename_activity_database>(
            "rename_activity_database",
            {"db_path", "old_database_path", "new_database_path", "new_database_title"}),
        // Board recognition
        command<&image_detection::detect_position>("detect_position",
                                                   {"image_data", "app", "recognition"}),
        command<&image_detection::detect_screenshot_position>("detect_screenshot_position",
                                                              {"source", "app"}),
        command<&image_detection::benchmark_detection>("benchmark_detection", {"app"}),
        command<&image_detection::get_detection_providers>("get_detection_providers", {}),
        command<&image_detection::list_capturable_windows>("list_capturable_windows", {"app"}),
        command<&image_detection::capture_window_preview>("capture_window_preview",
                                                          {"window_id", "app"}),
        // Sign-in, downloads and file helpers.
        command<&oauth::authenticate>("authenticate", {"username", "app", "auth"}),
        command<&fs::download_file>("download_file", {"id", "url", "path", "app", "transfers",
                                                      "token", "finalize", "total_size"}),
        command<&fs::file_exists>("file_exists", {"path"}),
        command<&fs::get_file_metadata>("get_file_metadata", {"path"}),
        command<&fs::set_file_as_executable>("set_file_as_executable", {"path"}),
        command<&fs::write_text_file>("write_text_file", {"path", "content", "append"}),
    };
}

// Core calls this once from its constructor, after the App has already received a reference to the
// same registry, so the events are known before any command runs. A new event needs a line here,
// in the place where the bindings expect it.
void register_events(EventRegistry& events, wire::TypeCollection& types) {
    // In the fixed order "best-moves-payload", "database-progress", "report-progress",
    // "download-progress".
    events.add<chess::BestMovesPayload>(types);
    // The event's name is the type's name in lower case with hyphens, so DatabaseProgress stands
    // for "database-progress"; renaming the type and keeping the event need to be thought of
    // together.
    events.add<db::DatabaseProgress>(types);
    events.add<chess::ReportProgress>(types);
    events.add<fs::DownloadProgress>(types);
}

}  // namespace tarvenel::commands
