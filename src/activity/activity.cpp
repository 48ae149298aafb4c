/*
 * Keeps a log of puzzle attempts in an SQLite file and reports on it by day, by puzzle database
 * and in total. A call takes the file's path and opens its own connection through
 * ensure_activity_db, which creates the folders, file, table and indexes when they are missing, so
 * no setup call has to come first. Reports go through collect, updates and deletions through
 * change, and SQLite errors are converted on the way out. The counts come from SQL, while streaks
 * are worked out in code from the sorted active days.
 */
#include "activity/activity.h"

#include <array>
#include <chrono>
#include <cmath>
#include <limits>

#include "db/mod.h"
#include "puzzle/storage.h"

namespace tarvenel::activity {

// Runs at each opening of the file, hence IF NOT EXISTS throughout; a table that already exists
// keeps its old definition, so a column added here does not reach it. The words in the CHECK have
// to match kCompletions: a word added to that list alone would pass validate_completion and fail
// at the insert.
const char* const kSetupScript = R"(
CREATE TABLE IF NOT EXISTS puzzle_attempts (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    puzzle_id INTEGER NOT NULL,
    database_path TEXT NOT NULL,
    database_title TEXT NOT NULL,
    rating INTEGER NOT NULL,
    completion TEXT NOT NULL CHECK(completion IN ('correct','assisted','retried','revealed','incorrect')),
    attempted_at TEXT NOT NULL,
    local_date TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_puzzle_attempts_local_date ON puzzle_attempts(local_date);
CREATE INDEX IF NOT EXISTS idx_puzzle_attempts_database_path ON puzzle_attempts(database_path);
CREATE INDEX IF NOT EXISTS idx_puzzle_attempts_attempted_at ON puzzle_attempts(attempted_at);
-- Covers the daily counts: a range of days is read from the index alone, not row by row.
CREATE INDEX IF NOT EXISTS idx_puzzle_attempts_local_date_completion ON puzzle_attempts(local_date, completion);
-- Covers the counts by database, which otherwise read every row through the path's index.
CREATE INDEX IF NOT EXISTS idx_puzzle_attempts_database_completion ON puzzle_attempts(database_path, completion, database_title);
)";

namespace {

constexpr std::array<std::string_view, 5> kCompletions = {"correct", "assisted", "retried",
                                                          "revealed", "incorrect"};

constexpr const char* kInsert =
    "INSERT INTO puzzle_attempts (puzzle_id, database_path, database_title, rating, completion, "
    "attempted_at, local_date) VALUES (?, ?, ?, ?, ?, ?, ?)";

constexpr const char* kByDate =
    "SELECT id, puzzle_id, database_path, database_title, rating, completion, attempted_at, "
    "local_date FROM puzzle_attempts WHERE local_date = ? ORDER BY attempted_at DESC, id ASC";

// Both ends are included. Days compare as text, which matches calendar order for zero-padded
// dates: '2024-1-5' would sort after '2024-01-10'. A day without attempts yields no row, so gaps
// are left for the caller to fill.
constexpr const char* kRange =
    "SELECT local_date,\n"
    "                CAST(COUNT(*) AS INTEGER) as total,\n"
    "                CAST(SUM(CASE WHEN completion = 'correct' THEN 1 ELSE 0 END) AS INTEGER) as "
    "correct,\n"
    "                CAST(SUM(CASE WHEN completion = 'assisted' THEN 1 ELSE 0 END) AS INTEGER) as "
    "assisted,\n"
    "                CAST(SUM(CASE WHEN completion = 'retried' THEN 1 ELSE 0 END) AS INTEGER) as "
    "retried,\n"
    "                CAST(SUM(CASE WHEN completion = 'revealed' THEN 1 ELSE 0 END) AS INTEGER) as "
    "revealed,\n"
    "                CAST(SUM(CASE WHEN completion = 'incorrect' THEN 1 ELSE 0 END) AS INTEGER) as "
    "incorrect\n"
    "         FROM puzzle_attempts\n"
    "         WHERE local_date >= ? AND local_date <= ?\n"
    "         GROUP BY local_date\n"
    "         ORDER BY local_date ASC";

// Solved counts the four completions other than 'incorrect', so solved and incorrect add up to the
// total. Attempts under one path may carry different titles; MAX picks the last in text order to
// give one per group.
constexpr const char* kByDatabase =
    "SELECT database_path,\n"
    "                MAX(database_title) as database_title,\n"
    "                CAST(COUNT(*) AS INTEGER) as total,\n"
    "                CAST(SUM(CASE WHEN completion IN ('correct','assisted','retried','revealed') "
    "THEN 1 ELSE 0 END) AS INTEGER) as solved,\n"
    "                CAST(SUM(CASE WHEN completion = 'incorrect' THEN 1 ELSE 0 END) AS INTEGER) as "
    "incorrect\n"
    "         FROM puzzle_attempts\n"
    "         GROUP BY database_path\n"
    "         ORDER BY total DESC";

// Without GROUP BY this gives one row even for an empty table, where SUM and AVG are NULL;
// COALESCE turns those into 0. The CASE in the average has no ELSE, so failed attempts become NULL
// and are left out of it: ratings 1500 and 1601 solved and 900 failed give 1550.5, which the cast
// cuts to 1550.
constexpr const char* kSummary =
    "SELECT CAST(COALESCE(COUNT(*), 0) AS INTEGER) as total,\n"
    "                CAST(COALESCE(SUM(CASE WHEN completion = 'correct' THEN 1 ELSE 0 END), 0) AS "
    "INTEGER) as correct,\n"
    "                CAST(COALESCE(SUM(CASE WHEN completion = 'assisted' THEN 1 ELSE 0 END), 0) AS "
    "INTEGER) as assisted,\n"
    "                CAST(COALESCE(SUM(CASE WHEN completion = 'retried' THEN 1 ELSE 0 END), 0) AS "
    "INTEGER) as retried,\n"
    "                CAST(COALESCE(SUM(CASE WHEN completion = 'revealed' THEN 1 ELSE 0 END), 0) AS "
    "INTEGER) as revealed,\n"
    "                CAST(COALESCE(SUM(CASE WHEN completion = 'incorrect' THEN 1 ELSE 0 END), 0) "
    "AS INTEGER) as incorrect,\n"
    "                CAST(COALESCE(AVG(CASE WHEN completion IN "
    "('correct','assisted','retried','revealed') THEN rating END), 0) AS INTEGER) as avg_rating\n"
    "         FROM puzzle_attempts";

// The streak functions rely on this order and on the days being distinct.
constexpr const char* kActiveDays =
    "SELECT DISTINCT local_date FROM puzzle_attempts ORDER BY local_date ASC";

Error database(const sql::Error& error) { return db::to_error(error); }

/// Runs a prepared statement with its values bound and collects one T per row.
template <class T, class Row, class... Values>
Result<std::vector<T>> collect(sql::Connection& connection, const char* text, Row row,
                               const Values&... values) {
    auto statement = connection.prepare(text);
    if (!statement) return database(statement.error());
    if (auto bound = statement->bind_each(values...); !bound) return database(bound.error());
    std::vector<T> rows;
    while (true) {
        auto step = statement->step();
        if (!step) return database(step.error());
        if (!*step) return rows;
        rows.push_back(row(*statement));
    }
}

// Runs one changing statement on a fresh connection and returns how many rows it touched. No match
// is a success with 0; a caller that needs a match checks for it, as
// update_puzzle_attempt_completion does.
template <class... Values>
Result<std::int32_t> change(const std::string& db_path, const char* text, const Values&... values) {
    auto connection = ensure_activity_db(db_path);
    if (!connection) return std::move(connection).error();
    auto statement = connection->prepare(text);
    if (!statement) return database(statement.error());
    if (auto bound = statement->bind_each(values...); !bound) return database(bound.error());
    if (auto ran = statement->run(); !ran) return database(ran.error());
    return static_cast<std::int32_t>(connection->changes());
}

/// An optional '+' and decimal digits only, within [0, limit].
std::optional<std::int64_t> read_piece(std::string_view piece, std::int64_t limit) {
    if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
    if (piece.empty()) return std::nullopt;
    std::int64_t value = 0;
    for (char c : piece) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
        // Checked after each digit, so value stays within ten times the limit plus nine before a
        // long text is refused; with limits of 32 bits that cannot overflow.
        if (value > limit) return std::nullopt;
    }
    return value;
}

}  // namespace

// SQLite creates a missing file but not its folders, so those come first. The caller owns the
// returned connection, with the schema in place.
Result<sql::Connection> ensure_activity_db(const std::string& path) {
    if (auto folders = puzzle::create_parent_folders(path); !folders) return folders.error();
    auto connection = puzzle::open_per_call(path, sql::OpenMode::read_write_create);
    if (!connection) return connection;
    if (auto ready = connection->execute(kSetupScript); !ready) return database(ready.error());
    return connection;
}

Result<void> validate_completion(std::string_view completion) {
    for (auto valid : kCompletions)
        if (completion == valid) return {};
    return Error::custom(fmt::format("Invalid completion value: {}", completion));
}

// Numbers days so that 0001-01-01 is 1 and neighbouring dates differ by 1 across month and year
// ends: 2024-02-28 and 2024-03-01 are 2 apart because of the leap day. Pieces need no zero
// padding, so "2024-1-5" reads like "2024-01-05"; a text that is no real date gives nothing.
std::optional<std::int64_t> date_to_ordinal(std::string_view text) {
    std::array<std::string_view, 3> pieces;
    std::size_t count = 0;
    for (std::size_t start = 0;;) {
        auto hyphen = text.find('-', start);
        // Stands before the write so that a fourth piece, as in "2024-01-02-03", is refused
        // instead of running past the array.
        if (count == pieces.size()) return std::nullopt;
        pieces[count++] =
            text.substr(start, hyphen == std::string_view::npos ? hyphen : hyphen - start);
        if (hyphen == std::string_view::npos) break;
        start = hyphen + 1;
    }
    if (count != 3) return std::nullopt;
    auto year = read_piece(pieces[0], std::numeric_limits<std::int32_t>::max());
    auto month = read_piece(pieces[1], std::numeric_limits<std::uint32_t>::max());
    auto day = read_piece(pieces[2], std::numeric_limits<std::uint32_t>::max());
    if (!year || !month || !day) return std::nullopt;
    // std::chrono::month and day hold small integers, so larger values must be refused before the
    // conversion; after it they could have changed into valid ones.
    if (*month < 1 || *month > 12 || *day < 1 || *day > 31) return std::nullopt;
    using namespace std::chrono;
    if (*year > static_cast<std::int64_t>(static_cast<int>(std::chrono::year::max())))
        return std::nullopt;
    year_month_day date{std::chrono::year(static_cast<int>(*year)),
                        std::chrono::month(static_cast<unsigned>(*month)),
                        std::chrono::day(static_cast<unsigned>(*day))};
    if (!date.ok()) return std::nullopt;
    constexpr auto first = sys_days(std::chrono::year(1) / January / 1);
    return (sys_days(date) - first).count() + 1;
}

// Counts consecutive days in an ascending list. For 1, 2, 3 and 7 May the run grows to 3, then the
// gap of 4 resets it, and the result is 3. An unreadable date breaks the run on both of its sides,
// and a repeated day leaves it as it is. A list that is not empty gives at least 1.
std::int32_t compute_longest_streak(const std::vector<std::string>& days) {
    if (days.empty()) return 0;
    std::int32_t longest = 1;
    std::int32_t run = 1;
    for (std::size_t i = 1; i < days.size(); ++i) {
        auto earlier = date_to_ordinal(days[i - 1]);
        auto later = date_to_ordinal(days[i]);
        if (!earlier || !later) {
            run = 1;
            continue;
        }
        auto gap = *later - *earlier;
        if (gap == 1) longest = std::max(longest, ++run);
        else if (gap > 1) run = 1;
    }
    return longest;
}

// Walks back from the last active day, which may be today or yesterday, so a streak survives until
// a whole day passes without an attempt. With days 1, 2 and 3 May, the result is 3 on 3 or 4 May
// and 0 on 5 May.
std::int32_t compute_current_streak(const std::vector<std::string>& days, std::string_view today) {
    if (days.empty()) return 0;
    auto today_number = date_to_ordinal(today);
    auto last = date_to_ordinal(days.back());
    if (!today_number || !last || *today_number - *last > 1) return 0;
    std::int32_t streak = 1;
    auto after = *last;
    // Starts at the last but one; testing before the decrement lets the unsigned index reach 0
    // without wrapping, and skips the loop for a single day.
    for (std::size_t i = days.size() - 1; i-- > 0;) {
        auto earlier = date_to_ordinal(days[i]);
        if (!earlier || *earlier != after - 1) break;
        ++streak;
        after = *earlier;
    }
    return streak;
}

// Checks the completion before opening, so a refused attempt does not create the file.
Result<std::int32_t> log_attempt(const std::string& db_path, const NewPuzzleAttempt& attempt) {
    if (auto valid = validate_completion(attempt.completion); !valid) return valid.error();
    auto connection = ensure_activity_db(db_path);
    if (!connection) return std::move(connection).error();
    auto insert = connection->cached(kInsert);
    if (!insert) return database(insert.error());
    if (auto bound = (*insert)->bind_each(
            attempt.puzzle_id, attempt.database_path, attempt.database_title, attempt.rating,
            attempt.completion, attempt.attempted_at, attempt.local_date);
        !bound)
        return database(bound.error());
    if (auto ran = (*insert)->run(); !ran) return database(ran.error());
    // SQLite keeps this id per connection, so it has to be asked on the one that ran the insert.
    auto id = connection->query_int64("SELECT last_insert_rowid()");
    if (!id) return database(id.error());
    return static_cast<std::int32_t>(id->value_or(0));
}

Result<ActivitySummary> summary(const std::string& db_path, std::string_view today_local_date) {
    auto connection = ensure_activity_db(db_path);
    if (!connection) return std::move(connection).error();
    auto totals = collect<ActivitySummary>(*connection, kSummary, [](const sql::Statement& row) {
        ActivitySummary s;
        s.total_attempts = row.get<std::int32_t>(0);
        s.correct = row.get<std::int32_t>(1);
        s.assisted = row.get<std::int32_t>(2);
        s.retried = row.get<std::int32_t>(3);
        s.revealed = row.get<std::int32_t>(4);
        s.incorrect = row.get<std::int32_t>(5);
        s.average_solved_rating = row.get<std::int32_t>(6);
        return s;
    });
    if (!totals) return std::move(totals).error();
    ActivitySummary result = totals->empty() ? ActivitySummary{} : totals->front();
    // The solved count is derived here, not in SQL, and has to precede the rate. With 2 of 3
    // solved the rate is 66.67, rounded to 67; without attempts the division is skipped.
    result.total_solved = result.correct + result.assisted + result.retried + result.revealed;
    if (result.total_attempts >= 1)
        result.success_rate = static_cast<std::int32_t>(
            std::round(static_cast<double>(result.total_solved) / result.total_attempts * 100.0));
    auto days = collect<std::string>(*connection, kActiveDays, [](const sql::Statement& row) {
        return row.get<std::string>(0);
    });
    if (!days) return std::move(days).error();
    // The distinct days are read here anyway; counting them in the totals' scan as well cost
    // that scan a sort of every attempt.
    result.active_days = static_cast<std::int32_t>(days->size());
    result.longest_streak_days = compute_longest_streak(*days);
    result.current_streak_days = compute_current_streak(*days, today_local_date);
    return result;
}

// The coroutines take their strings by value, so the frame owns them once the caller's arguments
// are gone. This one has no co_await: the SQLite work runs on the resuming thread and blocks it
// until done.
asio::awaitable<Result<std::int32_t>> log_puzzle_attempt(std::string db_path,
                                                         NewPuzzleAttempt attempt) {
    co_return log_attempt(db_path, attempt);
}

asio::awaitable<Result<void>> update_puzzle_attempt_completion(std::string db_path, std::int32_t id,
                                                               std::string completion) {
    if (auto valid = validate_completion(completion); !valid) co_return valid.error();
    auto changed =
        change(db_path, "UPDATE puzzle_attempts SET completion = ? WHERE id = ?", completion, id);
    if (!changed) co_return std::move(changed).error();
    if (*changed == 0)
        co_return Error::custom(fmt::format("Puzzle attempt with id {} not found", id));
    co_return Result<void>{};
}

asio::awaitable<Result<std::vector<PuzzleAttemptRecord>>> get_puzzle_attempts_by_date(
    std::string db_path, std::string local_date) {
    auto connection = ensure_activity_db(db_path);
    if (!connection) co_return std::move(connection).error();
    co_return collect<PuzzleAttemptRecord>(
        *connection, kByDate,
        [](const sql::Statement& row) {
            // Fields are filled by position, so the column order in kByDate and the member order
            // of the record have to agree.
            return PuzzleAttemptRecord{row.get<std::int32_t>(0), row.get<std::int32_t>(1),
                                       row.get<std::string>(2),  row.get<std::string>(3),
                                       row.get<std::int32_t>(4), row.get<std::string>(5),
                                       row.get<std::string>(6),  row.get<std::string>(7)};
        },
        local_date);
}

asio::awaitable<Result<std::vector<DailyActivity>>> get_puzzle_activity_range(std::string db_path,
                                                                              std::string from_date,
                                                                              std::string to_date) {
    auto connection = ensure_activity_db(db_path);
    if (!connection) co_return std::move(connection).error();
    co_return collect<DailyActivity>(
        *connection, kRange,
        [](const sql::Statement& row) {
            return DailyActivity{row.get<std::string>(0),  row.get<std::int32_t>(1),
                                 row.get<std::int32_t>(2), row.get<std::int32_t>(3),
                                 row.get<std::int32_t>(4), row.get<std::int32_t>(5),
                                 row.get<std::int32_t>(6)};
        },
        from_date, to_date);
}

asio::awaitable<Result<std::vector<DatabaseActivity>>> get_puzzle_activity_by_database(
    std::string db_path) {
    auto connection = ensure_activity_db(db_path);
    if (!connection) co_return std::move(connection).error();
    co_return collect<DatabaseActivity>(*connection, kByDatabase, [](const sql::Statement& row) {
        return DatabaseActivity{row.get<std::string>(0), row.get<std::string>(1),
                                row.get<std::int32_t>(2), row.get<std::int32_t>(3),
                                row.get<std::int32_t>(4)};
    });
}

asio::awaitable<Result<ActivitySummary>> get_puzzle_activity_summary(std::string db_path,
                                                                     std::string today_local_date) {
    co_return summary(db_path, today_local_date);
}

// Compares the stored path exactly as text and returns the number of attempts deleted; the puzzle
// database itself is not touched.
asio::awaitable<Result<std::int32_t>> purge_activity_database(std::string db_path,
                                                              std::string database_path) {
    co_return change(db_path, "DELETE FROM puzzle_attempts WHERE database_path = ?", database_path);
}

// The bound values follow the placeholders, not the parameters: new path, new title, then the old
// path for the WHERE. If the new path already has attempts, the two sets share it afterwards and
// are counted as one database.
asio::awaitable<Result<std::int32_t>> rename_activity_database(std::string db_path,
                                                               std::string old_database_path,
                                                               std::string new_database_path,
                                                               std::string new_database_title) {
    co_return change(
        db_path,
        "UPDATE puzzle_attempts SET database_path = ?, database_title = ? WHERE database_path = ?",
        new_database_path, new_database_title, old_database_path);
}

}  // namespace tarvenel::activity
