/*
 * Creates, fills, summarises, renames and deletes SQLite puzzle files, and hands out their puzzles
 * one at a time. Work on the tables runs on a connection opened for that call, so no connection is
 * shared between calls. The coroutines contain no suspension point: their blocking work runs on
 * whichever thread resumes them. State that outlives a call sits in one process-wide queue, which
 * get_puzzle guards with a mutex and refills through draw_batch.
 */
#include "puzzle/puzzle.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "db/mod.h"
#include "puzzle/storage.h"
#include "sql/tables.h"

namespace tarvenel::puzzle {

// Running this on a file that already has the table keeps its rows. AUTOINCREMENT keeps the id of
// a deleted puzzle from being given out again, and the index serves the rating window and the min
// and max queries.
const char* const kCreateScript = R"(
CREATE TABLE IF NOT EXISTS puzzles (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    fen TEXT NOT NULL,
    moves TEXT NOT NULL,
    rating INTEGER NOT NULL,
    rating_deviation INTEGER NOT NULL,
    popularity INTEGER NOT NULL,
    nb_plays INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_puzzles_rating ON puzzles(rating);
)";

namespace {

constexpr const char* kInsert =
    "INSERT INTO puzzles (fen, moves, rating, rating_deviation, popularity, nb_plays) "
    "VALUES (?, ?, ?, ?, ?, ?)";
constexpr const char* kRatingWindow =
    "SELECT `puzzles`.`id`, `puzzles`.`fen`, `puzzles`.`moves`, `puzzles`.`rating`, "
    "`puzzles`.`rating_deviation`, `puzzles`.`popularity`, `puzzles`.`nb_plays` FROM `puzzles` "
    "WHERE ((`puzzles`.`rating` <= ?) AND (`puzzles`.`rating` >= ?)) ORDER BY RANDOM() LIMIT ?";
constexpr std::int64_t kBatchSize = 20;

Error database(const sql::Error& error) { return db::to_error(error); }

/// Opens an existing puzzle database: only create_database makes new files.
Result<sql::Connection> open_existing(const std::string& path,
                                      std::chrono::milliseconds busy = kBusyWait) {
    return open_per_call(path, sql::OpenMode::read_write, busy);
}

Result<void> insert_one(sql::Connection& connection, const NewPuzzleInput& puzzle) {
    auto statement = connection.cached(kInsert);
    if (!statement) return database(statement.error());
    sql::Statement& insert = **statement;
    if (auto bound = insert.bind_each(puzzle.fen, puzzle.moves, puzzle.rating,
                                      puzzle.rating_deviation, puzzle.popularity, puzzle.nb_plays);
        !bound)
        return database(bound.error());
    if (auto ran = insert.run(); !ran) return database(ran.error());
    return {};
}

// Runs an aggregate query whose single placeholder is its LIMIT, bound to 1. On an empty table min
// and max still yield one row, holding NULL, which the optional read at the end turns into no
// value.
Result<std::optional<std::int32_t>> query_rating(sql::Connection& connection, const char* sql) {
    auto statement = connection.prepare(sql);
    if (!statement) return database(statement.error());
    if (auto bound = statement->bind(1, std::int64_t{1}); !bound) return database(bound.error());
    auto row = statement->step();
    if (!row) return database(row.error());
    if (!*row) return std::optional<std::int32_t>{};
    return statement->get<std::optional<std::int32_t>>(0);
}

/// A file name that keeps the renamed file inside its folder.
bool is_plain_name(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

/// Renames without ever replacing what is at `to`, even if it appeared after a check.
Result<void> rename_no_replace(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
    // Copied at once, because later calls may overwrite errno.
    int failure = errno;
    if (failure == EEXIST) return Error(ErrorKind::FileAlreadyExists);
    // These two codes mean that the file system or the kernel lacks the flag, so the link below is
    // tried; any other failure is final.
    if (failure != EINVAL && failure != ENOSYS) return Error::io_errno(failure);
    // A file system without no-replace renames: a hard link fails on an existing name too.
    if (::link(from.c_str(), to.c_str()) != 0) {
        failure = errno;
        if (failure == EEXIST) return Error(ErrorKind::FileAlreadyExists);
        return Error::io_errno(failure);
    }
    // Between link and unlink the file has both names. When the old one cannot be removed, the new
    // one is taken away again, so a failed rename leaves the file under its old name.
    if (::unlink(from.c_str()) != 0) {
        failure = errno;
        ::unlink(to.c_str());
        return Error::io_errno(failure);
    }
    return {};
}

// The batch being served and the request it was drawn for. Entries of queue before index served
// have been handed out; the mutex must be held to touch any other field.
struct PuzzleCache {
    std::mutex mutex;
    std::string file;
    std::uint16_t min_rating = 0;
    std::uint16_t max_rating = 0;
    std::vector<Puzzle> queue;
    std::size_t served = 0;
};

PuzzleCache& puzzle_cache() {
    static PuzzleCache cache;
    return cache;
}

// A window that no puzzle matches gives an empty batch, not an error; fewer than kBatchSize
// matches give a shorter one.
Result<std::vector<Puzzle>> draw_batch(const std::string& file, std::uint16_t min_rating,
                                       std::uint16_t max_rating) {
    // On the window's thread: wait only briefly for a writer to finish.
    auto connection = open_existing(file, std::chrono::milliseconds(100));
    if (!connection) return std::move(connection).error();
    auto statement = connection->prepare(kRatingWindow);
    if (!statement) return database(statement.error());
    // The upper bound comes first in the query: a window of 1200 to 1500 binds 1500, 1200, 20, and
    // both ends count as inside.
    if (auto bound =
            statement->bind_each(std::int32_t{max_rating}, std::int32_t{min_rating}, kBatchSize);
        !bound)
        return database(bound.error());
    std::vector<Puzzle> batch;
    while (true) {
        auto row = statement->step();
        if (!row) return database(row.error());
        if (!*row) break;
        // Column numbers follow the order of the SELECT list in kRatingWindow; change both
        // together.
        batch.push_back({statement->get<std::int32_t>(0), statement->get<std::string>(1),
                         statement->get<std::string>(2), statement->get<std::int32_t>(3),
                         statement->get<std::int32_t>(4), statement->get<std::int32_t>(5),
                         statement->get<std::int32_t>(6)});
    }
    return batch;
}

}  // namespace

Result<void> create_database(const std::string& path) {
    // SQLite creates a missing file but not its folders, so these must exist before the open.
    if (auto folders = create_parent_folders(path); !folders) return folders;
    auto connection = open_per_call(path, sql::OpenMode::read_write_create);
    if (!connection) return std::move(connection).error();
    if (auto created = connection->execute(kCreateScript); !created)
        return database(created.error());
    return {};
}

Result<std::int32_t> insert_batch(const std::string& path,
                                  const std::vector<NewPuzzleInput>& puzzles) {
    auto connection = open_existing(path);
    if (!connection) return std::move(connection).error();
    // An immediate transaction takes the write lock here, so waiting for another writer happens
    // before the first insert. A return ahead of commit leaves none of the batch stored.
    auto transaction = sql::Transaction::begin(*connection, sql::Transaction::Kind::immediate);
    if (!transaction) return database(transaction.error());
    for (const auto& puzzle : puzzles)
        if (auto inserted = insert_one(*connection, puzzle); !inserted) return inserted.error();
    if (auto committed = transaction->commit(); !committed) return database(committed.error());
    return static_cast<std::int32_t>(puzzles.size());
}

asio::awaitable<Result<void>> create_puzzle_database(std::string path) {
    co_return create_database(path);
}

asio::awaitable<Result<std::int32_t>> insert_puzzle(std::string path, NewPuzzleInput puzzle) {
    auto connection = open_existing(path);
    if (!connection) co_return std::move(connection).error();
    if (auto inserted = insert_one(*connection, puzzle); !inserted) co_return inserted.error();
    // The last row id belongs to the connection, so it must be asked on the one that inserted;
    // inserts made by others do not affect it.
    auto id = connection->query_int64("SELECT last_insert_rowid()");
    if (!id) co_return database(id.error());
    co_return static_cast<std::int32_t>(id->value_or(0));
}

asio::awaitable<Result<std::int32_t>> insert_puzzles_batch(std::string path,
                                                           std::vector<NewPuzzleInput> puzzles) {
    co_return insert_batch(path, puzzles);
}

// An empty database reports a count of 0 and no ratings. The description stays empty, as the table
// stores none, and the title is the file name with its extension.
asio::awaitable<Result<PuzzleDatabaseInfo>> get_puzzle_db_info(std::string path) {
    auto connection = open_existing(path);
    if (!connection) co_return std::move(connection).error();
    auto count = connection->query_int64("SELECT COUNT(*) FROM `puzzles`");
    if (!count) co_return database(count.error());
    auto min_rating =
        query_rating(*connection, "SELECT min(`puzzles`.`rating`) FROM `puzzles` LIMIT ?");
    if (!min_rating) co_return std::move(min_rating).error();
    auto max_rating =
        query_rating(*connection, "SELECT max(`puzzles`.`rating`) FROM `puzzles` LIMIT ?");
    if (!max_rating) co_return std::move(max_rating).error();
    std::error_code error;
    // The size covers the main file alone, not journal files beside it. The error_code form
    // reports failure as a value instead of throwing.
    auto size = std::filesystem::file_size(path, error);
    if (error) co_return Error::io(error);
    PuzzleDatabaseInfo info;
    info.title = std::filesystem::path(path).filename().string();
    info.puzzle_count = static_cast<std::int32_t>(count->value_or(0));
    info.storage_size = size;
    info.path = path;
    info.min_rating = *min_rating;
    info.max_rating = *max_rating;
    co_return info;
}

asio::awaitable<Result<std::string>> rename_puzzle_database(std::string old_path,
                                                            std::string new_name) {
    std::filesystem::path old_file(old_path);
    struct stat old_info {};
    if (::stat(old_path.c_str(), &old_info) != 0) co_return Error(ErrorKind::FileNotFound);
    // A path such as "/" exists but has no file name to replace.
    if (!old_file.has_relative_path()) co_return Error(ErrorKind::InvalidPath);
    // A plain name stays plain with ".db3" added.
    if (!is_plain_name(new_name)) co_return Error(ErrorKind::InvalidPath);
    std::string file_name = new_name;
    // "mates" becomes "mates.db3" and "mates.db3" stays; the test is case-sensitive, so
    // "mates.DB3" becomes "mates.DB3.db3".
    if (!file_name.ends_with(".db3")) file_name += ".db3";
    auto new_file = old_file.parent_path() / file_name;
    struct stat taken {};
    // Unlike stat, lstat also finds a dangling link, so that name counts as taken. Renaming a file
    // to its present name is refused here too.
    if (::lstat(new_file.c_str(), &taken) == 0) co_return Error(ErrorKind::FileAlreadyExists);
    if (auto renamed = rename_no_replace(old_path, new_file.string()); !renamed)
        co_return renamed.error();
    co_return new_file.string();
}

asio::awaitable<Result<void>> delete_puzzle_database(std::string path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) co_return Result<void>{};
    // The type is tested first, so the table check runs only on a regular file; lstat reports a
    // link as itself, not as its target.
    auto puzzles =
        S_ISREG(info.st_mode) ? sql::holds_tables(path, {"puzzles"}) : sql::Result<bool>(false);
    if (!puzzles) co_return database(puzzles.error());
    if (!*puzzles) co_return Error::custom(fmt::format("not a puzzle database file: {}", path));
    // The main file goes first: if that fails, its journal files stay, and SQLite may need them to
    // recover the data.
    if (::unlink(path.c_str()) != 0) co_return Error::io_errno(errno);
    // Results are ignored, since these files are often absent.
    for (const char* suffix : {"-journal", "-wal", "-shm"}) ::unlink((path + suffix).c_str());
    co_return Result<void>{};
}

Result<Puzzle> get_puzzle(std::string file, std::uint16_t min_rating, std::uint16_t max_rating) {
    PuzzleCache& cache = puzzle_cache();
    // Held during the draw as well, so a second caller waits for the new batch instead of drawing
    // its own.
    std::lock_guard lock(cache.mutex);
    // A fresh cache has 0 served of 0 queued, so the first call draws. With a full batch of 20,
    // the 21st call draws again.
    bool refill = cache.file != file || cache.min_rating != min_rating ||
                  cache.max_rating != max_rating || cache.served >= cache.queue.size();
    if (refill) {
        // Emptied before the draw, so after a failure no puzzle of the former request remains and
        // the empty queue makes the next call try again.
        cache.queue.clear();
        cache.served = 0;
        cache.file = file;
        auto batch = draw_batch(file, min_rating, max_rating);
        if (!batch) return std::move(batch).error();
        cache.queue = std::move(*batch);
        cache.min_rating = min_rating;
        cache.max_rating = max_rating;
    }
    // Reached with nothing left only when the draw just made found no match; the next call queries
    // again.
    if (cache.served >= cache.queue.size()) return Error(ErrorKind::NoPuzzles);
    return cache.queue[cache.served++];
}

}  // namespace tarvenel::puzzle
