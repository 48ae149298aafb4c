/*
 * Declares the records, reports and operations of a log of puzzle attempts kept in SQLite. An
 * attempt goes in as a NewPuzzleAttempt and comes back as a PuzzleAttemptRecord, while the other
 * three structs carry counts per day, per puzzle database and over the whole log. The operations
 * take the path of the activity file on each call, so callers hold no handle between calls. Day
 * texts are the common key: the range, the by-date lookup and the streak helpers work on them. The
 * Record specializations at the end give the five structs their camelCase names on the wire.
 */
#pragma once
// The activity database: one SQLite file of every puzzle attempt, and the reports of the
// activity page (daily counts, streaks, totals per puzzle database).

#include <asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "wire/wire.h"
#include "error/error.h"
#include "sql/connection.h"

namespace tarvenel::activity {

// Has no id, unlike PuzzleAttemptRecord; the other seven fields are the same in both. A column
// added to attempts has to be added to both structs and to both Record specializations below.
struct NewPuzzleAttempt {
    std::int32_t puzzle_id = 0;
    // The puzzle database that the attempt belongs to, not the activity file, which the functions
    // below call `db_path`.
    std::string database_path;
    std::string database_title;
    std::int32_t rating = 0;
    // Must be one of the five texts that validate_completion accepts; the type itself allows any
    // string.
    std::string completion;
    std::string attempted_at;
    // The calendar day as a text of its own beside attempted_at, so a day lookup needs no time
    // zone arithmetic.
    std::string local_date;
};

struct PuzzleAttemptRecord {
    std::int32_t id = 0;
    std::int32_t puzzle_id = 0;
    std::string database_path;
    std::string database_title;
    std::int32_t rating = 0;
    std::string completion;
    std::string attempted_at;
    std::string local_date;
    // Compares every member in order, so a new field takes part in equality without a change here.
    bool operator==(const PuzzleAttemptRecord&) const = default;
};

// One day's counts, with a counter for each kind of outcome beside the total.
struct DailyActivity {
    std::string local_date;
    std::int32_t total = 0;
    std::int32_t correct = 0;
    std::int32_t assisted = 0;
    std::int32_t retried = 0;
    std::int32_t revealed = 0;
    std::int32_t incorrect = 0;
    bool operator==(const DailyActivity&) const = default;
};

// Coarser than DailyActivity: outcomes are reported as solved or incorrect, without separate
// counts for assisted, retried and revealed.
struct DatabaseActivity {
    std::string database_path;
    std::string database_title;
    std::int32_t total = 0;
    std::int32_t solved = 0;
    std::int32_t incorrect = 0;
    bool operator==(const DatabaseActivity&) const = default;
};

struct ActivitySummary {
    std::int32_t total_attempts = 0;
    std::int32_t total_solved = 0;
    std::int32_t correct = 0;
    std::int32_t assisted = 0;
    std::int32_t retried = 0;
    std::int32_t revealed = 0;
    std::int32_t incorrect = 0;
    // Whole numbers here and in average_solved_rating: a mean of 1500 and 1501 cannot travel as
    // 1500.5.
    std::int32_t success_rate = 0;
    std::int32_t average_solved_rating = 0;
    std::int32_t active_days = 0;
    // Follows the rule of compute_current_streak: with activity on 1, 2 and 3 May the streak is
    // still 3 on 4 May, but 0 on 5 May, because the last active day is then neither today nor
    // yesterday.
    std::int32_t current_streak_days = 0;
    // Not tied to today: activity on 1, 2, 3 and 7 May gives a longest run of 3 whatever the
    // current date is.
    std::int32_t longest_streak_days = 0;
    bool operator==(const ActivitySummary&) const = default;
};

/// The file's set-up script, run by every command before its own statements.
extern const char* const kSetupScript;

/// An open connection to the activity database at `path`, creating its folders, the file
/// and the table when missing. Io, DatabaseConnection or Database.
Result<sql::Connection> ensure_activity_db(const std::string& path);
/// Custom "Invalid completion value: {}" unless `completion` is one of the five values.
Result<void> validate_completion(std::string_view completion);

/// Day number of a year-month-day text (1 January of year 1 is day 1), or none.
std::optional<std::int64_t> date_to_ordinal(std::string_view text);
/// The longest run of consecutive days in an ascending list of day texts.
std::int32_t compute_longest_streak(const std::vector<std::string>& days);
/// The run of consecutive days that ends on the last active day, when that day is today,
/// yesterday or after today; else 0.
std::int32_t compute_current_streak(const std::vector<std::string>& days, std::string_view today);

// The coroutines here take their arguments by value because the coroutine frame then owns them. A
// reference or a string_view could dangle once the caller's temporaries are gone and the task
// resumes later.
asio::awaitable<Result<std::int32_t>> log_puzzle_attempt(std::string db_path,
                                                         NewPuzzleAttempt attempt);
// Takes just the id and the new completion, so a caller cannot change the rating, the dates or the
// puzzle database through it.
asio::awaitable<Result<void>> update_puzzle_attempt_completion(std::string db_path, std::int32_t id,
                                                               std::string completion);
asio::awaitable<Result<std::vector<PuzzleAttemptRecord>>> get_puzzle_attempts_by_date(
    std::string db_path, std::string local_date);
// Both bounds are plain strings in the order from, to; the compiler does not notice when they are
// swapped.
asio::awaitable<Result<std::vector<DailyActivity>>> get_puzzle_activity_range(std::string db_path,
                                                                              std::string from_date,
                                                                              std::string to_date);
asio::awaitable<Result<std::vector<DatabaseActivity>>> get_puzzle_activity_by_database(
    std::string db_path);
// The caller supplies today's date, so the streak follows the caller's calendar day and a test can
// fix it.
asio::awaitable<Result<ActivitySummary>> get_puzzle_activity_summary(std::string db_path,
                                                                     std::string today_local_date);
// The two paths are easy to confuse and have the same type: `db_path` is the activity file to
// open, `database_path` the puzzle database that attempts name.
asio::awaitable<Result<std::int32_t>> purge_activity_database(std::string db_path,
                                                              std::string database_path);
// Four strings in a row: the activity file, then the old path, the new path and the new title of
// the puzzle database. A wrong order still compiles.
asio::awaitable<Result<std::int32_t>> rename_activity_database(std::string db_path,
                                                               std::string old_database_path,
                                                               std::string new_database_path,
                                                               std::string new_database_title);

// Blocking forms, for callers that are not coroutines (benchmarks).
Result<std::int32_t> log_attempt(const std::string& db_path, const NewPuzzleAttempt& attempt);
// Can take a reference and a view, unlike the coroutine form, since the work is over before the
// call returns and the caller's strings live that long.
Result<ActivitySummary> summary(const std::string& db_path, std::string_view today_local_date);

}  // namespace tarvenel::activity

// Pairs each wire name with a pointer to its member. The list is written by hand, so renaming a
// C++ member leaves the wire name alone, and a new member is not in the tuple until it gets its
// own field() entry.
template <>
struct tarvenel::wire::Record<tarvenel::activity::NewPuzzleAttempt> {
    using T = tarvenel::activity::NewPuzzleAttempt;
    // EventRegistry::add builds an event's name from this text when a type is registered as an
    // event, so it is more than a label.
    static constexpr std::string_view name = "NewPuzzleAttempt";
    static constexpr auto fields =
        std::make_tuple(field("puzzleId", &T::puzzle_id), field("databasePath", &T::database_path),
                        field("databaseTitle", &T::database_title), field("rating", &T::rating),
                        field("completion", &T::completion), field("attemptedAt", &T::attempted_at),
                        field("localDate", &T::local_date));
};

// The same names as for NewPuzzleAttempt with "id" in front; keep the shared ones equal, so that
// the interface reads both shapes alike.
template <>
struct tarvenel::wire::Record<tarvenel::activity::PuzzleAttemptRecord> {
    using T = tarvenel::activity::PuzzleAttemptRecord;
    static constexpr std::string_view name = "PuzzleAttemptRecord";
    static constexpr auto fields = std::make_tuple(
        field("id", &T::id), field("puzzleId", &T::puzzle_id),
        field("databasePath", &T::database_path), field("databaseTitle", &T::database_title),
        field("rating", &T::rating), field("completion", &T::completion),
        field("attemptedAt", &T::attempted_at), field("localDate", &T::local_date));
};

// The specialization must be declared before the first use of Record for this type, which is why
// it stands in the same header as the struct.
template <>
struct tarvenel::wire::Record<tarvenel::activity::DailyActivity> {
    using T = tarvenel::activity::DailyActivity;
    static constexpr std::string_view name = "DailyActivity";
    static constexpr auto fields =
        std::make_tuple(field("localDate", &T::local_date), field("total", &T::total),
                        field("correct", &T::correct), field("assisted", &T::assisted),
                        field("retried", &T::retried), field("revealed", &T::revealed),
                        field("incorrect", &T::incorrect));
};

template <>
struct tarvenel::wire::Record<tarvenel::activity::DatabaseActivity> {
    using T = tarvenel::activity::DatabaseActivity;
    static constexpr std::string_view name = "DatabaseActivity";
    static constexpr auto fields = std::make_tuple(
        field("databasePath", &T::database_path), field("databaseTitle", &T::database_title),
        field("total", &T::total), field("solved", &T::solved), field("incorrect", &T::incorrect));
};

template <>
struct tarvenel::wire::Record<tarvenel::activity::ActivitySummary> {
    using T = tarvenel::activity::ActivitySummary;
    static constexpr std::string_view name = "ActivitySummary";
    // The names differ from the members in more than one place ("totalAttempts" for
    // total_attempts), so check both halves of a pair when editing.
    static constexpr auto fields = std::make_tuple(
        field("totalAttempts", &T::total_attempts), field("totalSolved", &T::total_solved),
        field("correct", &T::correct), field("assisted", &T::assisted),
        field("retried", &T::retried), field("revealed", &T::revealed),
        field("incorrect", &T::incorrect), field("successRate", &T::success_rate),
        field("averageSolvedRating", &T::average_solved_rating),
        field("activeDays", &T::active_days), field("currentStreakDays", &T::current_streak_days),
        field("longestStreakDays", &T::longest_streak_days));
};
