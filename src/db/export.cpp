/*
 * Exports the games of a database as PGN text. A serial stage reads rows in batches, a parallel
 * stage decodes the moves and renders each batch, and a last serial stage appends the texts in
 * reading order to a buffered file that replaces the destination only on commit. Read and write
 * failures are kept aside while the pipeline drains and are returned before the commit is reached.
 * The whole job runs on a thread of its own while the caller awaits it.
 */
#include "db/export.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <mutex>
#include <thread>

#include <tbb/parallel_pipeline.h>
#include <tbb/task_arena.h>

#include <fmt/format.h>

#include "base/file.h"
#include "db/encoding.h"
#include "db/mod.h"
#include "runtime/runtime.h"
#include "app/log.h"
#include "rules/fen.h"
#include "sql/query.h"

namespace tarvenel::db {
namespace {

namespace fs = std::filesystem;

// A line break inside a value would split the tag over two lines, so each CR or LF becomes a
// space, and a CR LF pair becomes two. With `escape` set, a"b is written as a\"b.
void append_value(std::string& out, std::string_view value, bool escape) {
    for (char c : value) {
        if (c == '\n' || c == '\r') {
            out += ' ';
            continue;
        }
        if (escape && (c == '\\' || c == '"')) out += '\\';
        out += c;
    }
}

void append_tag(std::string& out, std::string_view name, std::string_view value, bool escape) {
    out += '[';
    out += name;
    out += " \"";
    append_value(out, value, escape);
    out += "\"]\n";
}

/// Side to move and full-move number of the game's start.
std::pair<rules::Color, std::uint32_t> start_of(const std::optional<std::string>& fen) {
    if (fen) {
        // A FEN that cannot be read falls back to White and move 1, in step with render(), which
        // then decodes from the standard setup. A full-move number of 0 is raised to 1.
        if (auto setup = rules::read_fen(*fen))
            return {setup->turn, std::max<std::uint32_t>(1, setup->fullmoves)};
    }
    return {rules::WHITE, 1};
}

}  // namespace

// Appends to `out` without clearing it, which is how render() collects a whole batch. The tags
// from Event to Result are written even when their value is absent; the later ones appear only
// when there is a value. A game without decoded moves consists of its tags and the closing result.
void PgnGame::write(std::string& out) const {
    append_tag(out, "Event", event.value_or(""), false);
    append_tag(out, "Site", site.value_or(""), false);
    append_tag(out, "Date", date.value_or(""), false);
    append_tag(out, "Round", round.value_or(""), true);
    append_tag(out, "White", white.value_or(""), true);
    append_tag(out, "Black", black.value_or(""), true);
    append_tag(out, "Result", result.value_or("*"), false);
    if (time_control) append_tag(out, "TimeControl", *time_control, true);
    if (eco) append_tag(out, "ECO", *eco, true);
    if (white_elo) append_tag(out, "WhiteElo", *white_elo, false);
    if (black_elo) append_tag(out, "BlackElo", *black_elo, false);
    if (ply_count) append_tag(out, "PlyCount", *ply_count, false);
    if (fen) {
        append_tag(out, "SetUp", "1", false);
        append_tag(out, "FEN", *fen, true);
    }
    out += '\n';
    if (moves) {
        // The number goes up after a Black move, and Black's own move shows it only when it opens
        // the game. Starting with Black to move at 12, the moves Nf6 Nc3 d5 are written as "12...
        // Nf6 13. Nc3 d5".
        auto [turn, number] = start_of(fen);
        bool white_to_move = turn == rules::WHITE;
        for (std::size_t i = 0; i < moves->size(); ++i) {
            if (white_to_move) {
                fmt::format_to(std::back_inserter(out), "{}. ", number);
            } else if (i == 0) {
                fmt::format_to(std::back_inserter(out), "{}... ", number);
            }
            out += (*moves)[i];
            out += ' ';
            if (!white_to_move) ++number;
            white_to_move = !white_to_move;
        }
    }
    // The move text has to end with one of PGN's four termination markers, so an absent result or
    // other text becomes "*" here, while the Result tag keeps the stored text.
    if (result && (*result == "1-0" || *result == "0-1" || *result == "1/2-1/2")) out += *result;
    else out += '*';
    out += "\n\n";
}

namespace {

/// The export's file, written through a buffer; it takes the place of `dest` only once
/// complete, and every failure of write, sync or rename is reported.
class OutputFile {
public:
    static Result<OutputFile> create_beside(const fs::path& dest) {
        auto file = base::AtomicFile::begin(dest);
        if (!file) return Error::io(file.error().code);
        return OutputFile(std::move(*file));
    }

    std::string& buffer() { return buffer_; }
    // Checked after a whole batch has been appended, so the buffer can grow past kBufferSize
    // before it is written out.
    Result<void> flush_if_full() {
        return buffer_.size() >= kBufferSize ? flush() : Result<void>{};
    }
    Result<void> flush() {
        if (auto written = base::write_all(file_.fd(), buffer_); !written)
            return Error::io(written.error());
        buffer_.clear();
        return {};
    }
    /// Flushes and takes the place of the file it was made beside.
    Result<void> commit() {
        // What is still buffered must reach the file before it is put in place, or the end of the
        // export would be lost.
        if (auto flushed = flush(); !flushed) return flushed;
        if (auto placed = file_.commit(); !placed) return Error::io(placed.error().code);
        return {};
    }

private:
    static constexpr std::size_t kBufferSize = std::size_t{64} * 1024;
    explicit OutputFile(base::AtomicFile file) : file_(std::move(file)) {}
    base::AtomicFile file_;
    std::string buffer_;
};

std::optional<std::string> text_column(const sql::Statement& s, int index) {
    return s.get<std::optional<std::string>>(index);
}

std::optional<std::string> number_column(const sql::Statement& s, int index) {
    // Keeps NULL as absent, so that write() leaves the tag out instead of printing a number.
    if (s.is_null(index)) return std::nullopt;
    return std::to_string(s.column_int64(index));
}

/// One game as read from its row, before its moves are decoded.
struct StoredGame {
    std::int64_t id = 0;
    PgnGame pgn;
    std::vector<std::uint8_t> moves;
};

/// Games read in the order of the query, then decoded and written as text on several threads.
struct Batch {
    std::vector<StoredGame> games;
    std::string text;
    // Counted per batch so that the parallel workers share no counter; the writing stage adds the
    // counts up.
    std::uint64_t undecodable = 0;
};

// Touches only its own batch, so several calls can run at once. A game whose moves cannot be
// decoded is still written with its tags and result, then counted and logged, so one bad record
// does not end the export.
void render(Batch& batch, const std::string& path) {
    for (auto& stored : batch.games) {
        PgnGame& game = stored.pgn;
        rules::Setup setup = rules::Setup::standard();
        if (game.fen) {
            if (auto read = rules::read_fen(*game.fen)) setup = *read;
        }
        auto decoded = encoding::decode_moves(setup, stored.moves);
        if (decoded) {
            game.moves = std::move(*decoded);
        } else {
            ++batch.undecodable;
            log::warn("tarvenel::db", "export of {}: game {} written without moves: {}", path,
                      stored.id, decoded.error().display());
        }
        game.write(batch.text);
    }
    // The writing stage needs only the text and the count, so the rows' strings and moves are
    // freed while the batch waits its turn.
    batch.games.clear();
}

Result<void> export_games(Databases& state, const std::string& path, const fs::path& dest) {
    auto connection = get_db_or_create(state, path);
    if (!connection) return std::move(connection).error();

    std::error_code ec;
    // Compares the files themselves, so a link or another spelling of the path is caught too.
    // Without this check the commit would put the PGN text in the place of the database.
    if (fs::exists(dest, ec) && fs::equivalent(dest, path, ec))
        return Error::custom("the destination of an export cannot be the database itself");

    using sql::column;
    auto games = [](std::string_view c) { return column("Games", c); };
    // Players is joined twice, under the aliases white and black, to give both names as separate
    // columns. The joins are inner ones, so a game is exported only if its players, event and site
    // all have rows.
    std::string from = sql::inner_join(
        sql::inner_join(
            sql::inner_join(sql::inner_join(sql::table("Games"), "Players", "white",
                                            sql::eq(games("WhiteID"), column("white", "ID"))),
                            "Players", "black", sql::eq(games("BlackID"), column("black", "ID"))),
            "Events", "", sql::eq(games("EventID"), column("Events", "ID"))),
        "Sites", "", sql::eq(games("SiteID"), column("Sites", "ID")));
    // The reading stage fetches these columns by position: 0 is the event's name, 12 the FEN, 13
    // the moves and 14 the ID. Inserting a column in the middle shifts every index after it.
    auto query =
        sql::Select(
            sql::column_list({column("Events", "Name"), column("Sites", "Name"), games("Date"),
                              games("Round"), column("white", "Name"), column("black", "Name"),
                              games("Result"), games("TimeControl"), games("ECO"),
                              games("WhiteElo"), games("BlackElo"), games("PlyCount"), games("FEN"),
                              games("Moves"), games("ID")}),
            from)
            .build();
    auto statement = sql::prepare(connection->get(), query);
    if (!statement) return to_error(statement.error());

    // Begun only after the query has been prepared, so a database that cannot be queried is
    // reported before there is any output.
    auto out = OutputFile::create_beside(dest);
    if (!out) return std::move(out).error();
    std::uint64_t written = 0, undecodable = 0;
    // Each serial stage keeps its own failure; the flag tells the reading stage to stop.
    std::optional<Error> read_failure, write_failure;
    // Atomic because the writing stage sets it while the reading stage may be running on another
    // thread. `done` needs no such care, as the reading stage alone uses it.
    std::atomic<bool> stop = false;
    bool done = false;
    // Each serial stage runs under its own mutex, and the caller takes both once the pipeline
    // has returned: the pipeline orders the stages before that already, but Debian's TBB is
    // not built with ThreadSanitizer, which sees that order only through the mutexes.
    std::mutex reading_mutex, writing_mutex;
    // hardware_concurrency() may return 0, hence the lower bound. The pipeline admits two batches
    // per thread, which bounds the memory used: with 8 threads at most 16 batches, or 8192 games,
    // are under way at once.
    unsigned threads = std::max(2u, std::thread::hardware_concurrency());
    tbb::task_arena arena(static_cast<int>(threads));
    arena.execute([&] {
        tbb::parallel_pipeline(
            std::size_t{threads} * 2,
            tbb::make_filter<void, Batch*>(tbb::filter_mode::serial_in_order,
                                           [&](tbb::flow_control& control) -> Batch* {
                                               std::lock_guard lock(reading_mutex);
                                               // The end of the rows is noticed while a batch is
                                               // being filled, and that batch is still passed on;
                                               // the pipeline stops at the next call. For 600 rows
                                               // the calls give 512 games, then 88, then stop. The
                                               // flags also keep a finished or failed statement
                                               // from being stepped again.
                                               if (done || read_failure || stop) {
                                                   control.stop();
                                                   return nullptr;
                                               }
                                               auto batch = std::make_unique<Batch>();
                                               auto& s = *statement;
                                               while (batch->games.size() < 512) {
                                                   auto row = s.step();
                                                   if (!row) {
                                                       read_failure = to_error(row.error());
                                                       break;
                                                   }
                                                   if (!*row) {
                                                       done = true;
                                                       break;
                                                   }
                                                   StoredGame& game = batch->games.emplace_back();
                                                   game.pgn.event = text_column(s, 0);
                                                   game.pgn.site = text_column(s, 1);
                                                   game.pgn.date = text_column(s, 2);
                                                   game.pgn.round = text_column(s, 3);
                                                   game.pgn.white = text_column(s, 4);
                                                   game.pgn.black = text_column(s, 5);
                                                   game.pgn.result = text_column(s, 6);
                                                   game.pgn.time_control = text_column(s, 7);
                                                   game.pgn.eco = text_column(s, 8);
                                                   game.pgn.white_elo = number_column(s, 9);
                                                   game.pgn.black_elo = number_column(s, 10);
                                                   game.pgn.ply_count = number_column(s, 11);
                                                   game.pgn.fen = text_column(s, 12);
                                                   auto bytes = s.column_blob(13);
                                                   // Copied into the game because decoding happens
                                                   // later, possibly on another thread, when the
                                                   // statement has moved on to other rows.
                                                   game.moves.assign(bytes.begin(), bytes.end());
                                                   game.id = s.column_int64(14);
                                               }
                                               written += batch->games.size();
                                               // The stages exchange plain pointers, so ownership
                                               // is given up here and taken back by the writing
                                               // stage.
                                               return batch.release();
                                           }) &
                tbb::make_filter<Batch*, Batch*>(tbb::filter_mode::parallel,
                                                 [&](Batch* batch) {
                                                     render(*batch, path);
                                                     return batch;
                                                 }) &
                tbb::make_filter<Batch*, void>(tbb::filter_mode::serial_in_order, [&](Batch* raw) {
                    std::lock_guard lock(writing_mutex);
                    // Takes ownership before the early return below, so that batches still under
                    // way after a failed write are freed as well.
                    std::unique_ptr<Batch> batch(raw);
                    undecodable += batch->undecodable;
                    // After the first failure the remaining batches are drained without being
                    // written, since text appended after a gap would be of no use.
                    if (write_failure) return;
                    out->buffer() += batch->text;
                    if (auto flushed = out->flush_if_full(); !flushed) {
                        write_failure = flushed.error();
                        stop = true;
                    }
                }));
    });
    std::scoped_lock handed_back(reading_mutex, writing_mutex);
    // Either return drops `out` without a commit, so a partial export does not take the
    // destination's place. When both stages failed, the read failure is the one reported.
    if (read_failure) return *read_failure;
    if (write_failure) return *write_failure;
    if (auto committed = out->commit(); !committed) return committed;
    log::info("tarvenel::db", "exported {} games of {} to {} ({} without moves)", written, path,
              dest.string(), undecodable);
    return {};
}

}  // namespace

namespace {

// Owns its path and destination because it is moved to another thread, but only refers to the
// shared state, which must outlive the run.
struct ExportJob {
    Databases& state;
    std::string path;
    fs::path dest;
    Result<void> operator()() const { return export_games(state, path, dest); }
};

}  // namespace

// The export blocks on the database, the disk and the pipeline, so it gets its own thread and the
// awaiting one stays free. `state` is held by reference across the suspension and must live until
// the result is back.
asio::awaitable<Result<void>> export_to_pgn(fs::path file, fs::path dest_file, Databases& state) {
    ExportJob job{state, file.string(), std::move(dest_file)};
    co_return co_await runtime::run_on_own_thread(std::move(job));
}

}  // namespace tarvenel::db
