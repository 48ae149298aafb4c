// Puzzle databases and the activity database, driven through the real command table on
// real SQLite files in a temporary folder.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <string>

#include "../core/test_core.h"
#include "../db/db_fixture.h"
#include "activity/activity.h"
#include "commands/table.h"
#include "sql/connection.h"

namespace tarvenel {
namespace {

using db::testing::TempFolder;
using wire::Json;
namespace fs = std::filesystem;

// Drives the puzzle and activity commands by name with JSON arguments through a Dispatcher and
// compares the JSON answers, reopening files with raw SQL or the filesystem where the answer alone
// proves too little. Requests go through `call`; `ok` and `error` wrap it to assert the outcome
// and parse the answer. GoogleTest builds a new fixture for each test, so files and served batches
// carry over between calls within a test but not between tests. ActivityCommands adds an activity
// database path in the same temporary folder. The closing tests need no fixture and call the date
// and streak functions directly.
class PuzzleCommands : public ::testing::Test {
protected:
    commands::Dispatcher dispatcher{commands::command_table()};
    testing::TestCore core;
    TempFolder folder;

    // The result is dereferenced straight away, so this helper is meant for commands that do yield
    // an answer. Use it directly where success and failure are both possible, and `ok` or `error`
    // where one is expected.
    commands::Answer call(std::string_view name, Json args) {
        return *core.call(dispatcher, name, commands::Payload{std::move(args), std::nullopt});
    }
    // A failed expectation does not stop the test: the error text is parsed and returned instead,
    // so later comparisons in the same test may fail too. The first reported failure is the one to
    // read.
    Json ok(std::string_view name, Json args) {
        auto answer = call(name, std::move(args));
        EXPECT_TRUE(answer.ok) << name << ": " << answer.json;
        return Json::parse(answer.json);
    }
    // An error answer is itself a JSON string, so it is parsed to remove the quotes and escapes
    // before tests compare it.
    std::string error(std::string_view name, Json args) {
        auto answer = call(name, std::move(args));
        EXPECT_FALSE(answer.ok) << name << ": " << answer.json;
        return Json::parse(answer.json).get<std::string>();
    }
    // Holds all six fields an insert needs, so a test can erase or overwrite one field and know
    // that this field causes the error.
    static Json puzzle(int rating, std::string fen = "8/8/8/8/8/8/8/K1k5 w - - 0 1") {
        return {{"fen", fen},       {"moves", "a1a2 c1c2"},
                {"rating", rating}, {"ratingDeviation", 100},
                {"popularity", 0},  {"nbPlays", 0}};
    }
    std::string created(const std::string& name) {
        auto path = folder.file(name);
        ok("create_puzzle_database", {{"path", path}});
        return path;
    }
    // Sends one batch in the given order. Repeated ratings are fine, since each record becomes a
    // row with its own id.
    void fill(const std::string& path, std::initializer_list<int> ratings) {
        Json list = Json::array();
        for (int rating : ratings) list.push_back(puzzle(rating));
        ok("insert_puzzles_batch", {{"path", path}, {"puzzles", list}});
    }
};

TEST_F(PuzzleCommands, CreateInsertAndSummarise) {
    // Neither `a` nor `a/b` exists yet, so creation has to make the parent folders as well.
    auto path = folder.file("a/b/easy.db3");
    ok("create_puzzle_database", {{"path", path}});
    ok("create_puzzle_database", {{"path", path}});  // again: nothing changes

    auto empty = ok("get_puzzle_db_info", {{"path", path}});
    // Comparing dumped text also pins the key order and the form of the numbers. With no puzzles
    // the rating bounds are null, not 0.
    EXPECT_EQ(empty.dump(), Json({{"title", "easy.db3"},
                                  {"description", ""},
                                  {"puzzleCount", 0},
                                  {"storageSize", fs::file_size(path)},
                                  {"path", path},
                                  {"minRating", nullptr},
                                  {"maxRating", nullptr}})
                                .dump());

    // A single insert answers with the new row's id, here 1 and then 2, while a batch answers with
    // the number of rows inserted.
    EXPECT_EQ(ok("insert_puzzle", {{"path", path}, {"puzzle", puzzle(1500)}}), 1);
    EXPECT_EQ(ok("insert_puzzle", {{"path", path}, {"puzzle", puzzle(1200)}}), 2);
    // AUTOINCREMENT: the highest identifier is never given out again.
    {
        // The inner braces end this connection's lifetime before the next command opens the same
        // file.
        auto connection = sql::Connection::open(path, sql::OpenMode::read_write);
        ASSERT_TRUE(connection);
        ASSERT_TRUE(connection->execute("DELETE FROM puzzles WHERE id = 2"));
    }
    // After the delete the highest remaining id is 1, so a plain SQLite rowid would give 2 again;
    // 3 shows that the used id is remembered.
    EXPECT_EQ(ok("insert_puzzle", {{"path", path}, {"puzzle", puzzle(1800)}}), 3);
    EXPECT_EQ(ok("insert_puzzles_batch", {{"path", path}, {"puzzles", Json::array()}}), 0);

    auto info = ok("get_puzzle_db_info", {{"path", path}});
    // Rows 1 and 3 remain, rated 1500 and 1800. The 1200 of the deleted row must no longer show up
    // as the minimum.
    EXPECT_EQ(info["puzzleCount"], 2);
    EXPECT_EQ(info["minRating"], 1500);
    EXPECT_EQ(info["maxRating"], 1800);
    EXPECT_EQ(info["storageSize"], fs::file_size(path));

    std::string script = activity::kSetupScript;
    EXPECT_EQ(script.front(), '\n');
}

TEST_F(PuzzleCommands, OnlyCreationMakesAFile) {
    auto missing = folder.file("missing.db3");
    // `get_puzzle` names its path argument `file`, unlike the other three. The braces around the
    // single puzzle make a one-element array.
    for (auto [name, args] : std::initializer_list<std::pair<std::string_view, Json>>{
             {"insert_puzzle", {{"path", missing}, {"puzzle", puzzle(1500)}}},
             {"insert_puzzles_batch", {{"path", missing}, {"puzzles", {puzzle(1500)}}}},
             {"get_puzzle_db_info", {{"path", missing}}},
             {"get_puzzle", {{"file", missing}, {"minRating", 0}, {"maxRating", 3000}}},
         }) {
        // Just the start of the message is compared, so whatever follows it may vary.
        EXPECT_TRUE(error(name, args).starts_with("unable to open database file")) << name;
        // SQLite can create a missing file on open; checking after each command shows that neither
        // reads nor inserts leave an empty database at a mistyped path.
        EXPECT_FALSE(fs::exists(missing)) << name;
    }
    // A file without the table: SQLite's message, nothing created in it.
    auto bare = folder.file("bare.db3");
    // SQLite accepts a zero-length file as an empty database, so opening works and the error comes
    // from the missing table.
    db::testing::write_file(bare, "");
    EXPECT_EQ(error("insert_puzzle", {{"path", bare}, {"puzzle", puzzle(1500)}}),
              "no such table: puzzles");
    auto junk = folder.file("junk.db3");
    // Text without the SQLite header is refused on reading, and the byte comparison below proves
    // the file was not overwritten.
    db::testing::write_file(junk, std::string(4096, 'x'));
    EXPECT_EQ(error("get_puzzle_db_info", {{"path", junk}}), "file is not a database");
    EXPECT_EQ(db::testing::read_file(junk), std::string(4096, 'x'));
}

TEST_F(PuzzleCommands, BatchIsAllOrNothing) {
    auto path = created("batch.db3");
    {
        auto connection = sql::Connection::open(path, sql::OpenMode::read_write);
        ASSERT_TRUE(connection);
        // The trigger is stored in the database file, so it also fires on the connection the
        // command opens for itself.
        ASSERT_TRUE(connection->execute(
            "CREATE TRIGGER refuse BEFORE INSERT ON puzzles WHEN NEW.rating = 666 "
            "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
    }
    // 1000 goes in first and 666 then aborts. The count of 0 below therefore shows that the
    // earlier row was rolled back, not merely that the later ones were skipped.
    EXPECT_EQ(error("insert_puzzles_batch",
                    {{"path", path}, {"puzzles", {puzzle(1000), puzzle(666), puzzle(1100)}}}),
              "refused");
    EXPECT_EQ(ok("get_puzzle_db_info", {{"path", path}})["puzzleCount"], 0);
    // The same good records succeed afterwards, so the failed batch left no open transaction or
    // lock behind.
    EXPECT_EQ(
        ok("insert_puzzles_batch", {{"path", path}, {"puzzles", {puzzle(1000), puzzle(1100)}}}), 2);
}

TEST_F(PuzzleCommands, RecordErrorsRejectTheCall) {
    auto path = created("records.db3");
    Json missing = puzzle(1500);
    missing.erase("nbPlays");
    EXPECT_EQ(error("insert_puzzle", {{"path", path}, {"puzzle", missing}}),
              "invalid args `puzzle` for command `insert_puzzle`: missing field `nbPlays`");
    Json too_big = puzzle(1500);
    // One more than the largest signed 32-bit value, 2147483647. It must be rejected, not wrapped
    // to a negative rating.
    too_big["rating"] = 2147483648LL;
    EXPECT_EQ(
        error("insert_puzzle", {{"path", path}, {"puzzle", too_big}}),
        "invalid args `puzzle` for command `insert_puzzle`: invalid value: integer `2147483648`, "
        "expected i32");
    EXPECT_EQ(error("get_puzzle", {{"file", path}, {"minRating", -1}, {"maxRating", 3000}}),
              "invalid args `minRating` for command `get_puzzle`: invalid value: integer `-1`, "
              "expected u16");
    // Three things are wrong here: `file` and `maxRating` are absent and 70000 exceeds the u16
    // limit of 65535. The error for `file` is the one reported, which fixes the order of the
    // checks.
    EXPECT_EQ(error("get_puzzle", {{"minRating", 70000}}),
              "invalid args `file` for command `get_puzzle`: command get_puzzle missing required "
              "key file");
    // A repeated key of a record rejects the call; for the call's own arguments the last wins.
    auto repeated =
        core.call(dispatcher, "insert_puzzle",
                  R"({"path": ")" + path + R"(", "puzzle": {"fen": "a", "moves": "", "rating": 1,
                                 "ratingDeviation": 1, "popularity": 1, "nbPlays": 1, "fen": "b"}})");
    EXPECT_EQ(Json::parse(repeated->json),
              "invalid args `puzzle` for command `insert_puzzle`: duplicate field `fen`");
    // None of the rejected inserts above may have left a row behind.
    EXPECT_EQ(ok("get_puzzle_db_info", {{"path", path}})["puzzleCount"], 0);
    auto last_wins = core.call(dispatcher, "get_puzzle_db_info",
                               R"({"path": "/nowhere", "path": ")" + path + R"("})");
    EXPECT_TRUE(last_wins->ok) << last_wins->json;
}

TEST_F(PuzzleCommands, RenameStaysInItsFolderAndNeverReplaces) {
    auto old_path = created("old.db3");
    struct Step {
        std::string from, new_name;
        std::string result;  // the new file's name, or the error text
        bool ok;
    };
    // The steps form a chain: each success moves the file, so the next `from` is the previous
    // result and the order matters. `.db3` is appended unless the name already ends in exactly
    // that, so `tactics.DB3` becomes `tactics.DB3.db3` while `old.db3` stays as it is. `old` then
    // resolves to the source file itself, which counts as taken. The explicit length 8 keeps the
    // zero byte inside the string; without it the name would be the valid `nul`.
    for (const auto& s : std::vector<Step>{
             {"old.db3", "tactics", "tactics.db3", true},
             {"tactics.db3", "tactics.DB3", "tactics.DB3.db3", true},
             {"tactics.DB3.db3", "old.db3", "old.db3", true},
             {"old.db3", "old", "File already exists", false},
             {"old.db3", "", "Invalid path", false},
             {"old.db3", ".", "Invalid path", false},
             {"old.db3", "..", "Invalid path", false},
             {"old.db3", "../escape", "Invalid path", false},
             {"old.db3", "sub/name", "Invalid path", false},
             {"old.db3", std::string("nul\0name", 8), "Invalid path", false},
         }) {
        auto from = folder.file(s.from);
        auto answer = call("rename_puzzle_database", {{"oldPath", from}, {"newName", s.new_name}});
        auto value = Json::parse(answer.json).get<std::string>();
        // Stops at the first wrong outcome, because the later steps would look for a file that is
        // not there.
        ASSERT_EQ(answer.ok, s.ok) << s.new_name << ": " << value;
        EXPECT_EQ(value, s.ok ? folder.file(s.result) : s.result) << s.new_name;
        // A success answers with the full new path, which must exist; after a refusal the source
        // must still be in place.
        EXPECT_TRUE(fs::exists(s.ok ? value : from));
    }
    // One entry left means the successful renames moved the file and left no copies.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.path), fs::directory_iterator()), 1);

    // A name taken by a dangling link counts as taken.
    fs::create_symlink(folder.file("nowhere"), folder.file("link.db3"));
    // `old_path` is valid again, since the third step gave the file its first name back.
    // `fs::exists` follows links and reports false for this one, so a check built on it alone
    // would let the rename replace the link.
    EXPECT_EQ(error("rename_puzzle_database", {{"oldPath", old_path}, {"newName", "link"}}),
              "File already exists");
    EXPECT_EQ(
        error("rename_puzzle_database", {{"oldPath", folder.file("gone.db3")}, {"newName", "x"}}),
        "File not found");
    EXPECT_FALSE(fs::exists(folder.file("x.db3")));
}

TEST_F(PuzzleCommands, DeleteRemovesTheFileAndItsJournals) {
    auto path = created("del.db3");
    for (const char* suffix : {"-journal", "-wal", "-shm"})
        db::testing::write_file(path + suffix, "j");
    EXPECT_TRUE(ok("delete_puzzle_database", {{"path", path}}).is_null());
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.path), fs::directory_iterator()), 0);
    EXPECT_TRUE(ok("delete_puzzle_database", {{"path", path}}).is_null());  // missing: fine
    fs::create_directory(folder.file("dir.db3"));
    // A directory is refused even though its name ends in `.db3`, and it must survive the attempt.
    EXPECT_EQ(error("delete_puzzle_database", {{"path", folder.file("dir.db3")}}),
              "not a puzzle database file: " + folder.file("dir.db3"));
    EXPECT_TRUE(fs::is_directory(folder.file("dir.db3")));
}

TEST_F(PuzzleCommands, BatchesOfTwentyWithoutRepeats) {
    auto big = created("big.db3");
    auto small = created("small.db3");
    Json list = Json::array();
    // 25 matching puzzles are more than one batch holds, so the end of a batch can be told apart
    // from the end of the matches.
    for (int i = 0; i < 25; ++i) list.push_back(puzzle(1000 + i));
    ok("insert_puzzles_batch", {{"path", big}, {"puzzles", list}});
    fill(small, {1500, 1500, 1500, 900, 2100});

    // Goes through `call` because some of the draws below are expected to fail.
    auto next = [&](const std::string& file, int low, int high) {
        return call("get_puzzle", {{"file", file}, {"minRating", low}, {"maxRating", high}});
    };
    std::set<int> first_batch;
    for (int i = 0; i < 20; ++i) {
        auto answer = next(big, 0, 3000);
        ASSERT_TRUE(answer.ok) << answer.json;
        first_batch.insert(Json::parse(answer.json)["id"].get<int>());
    }
    // The set drops repeated ids, so a size of 20 proves that all 20 served puzzles differ.
    EXPECT_EQ(first_batch.size(), 20u);
    // The batch is served from memory: the file may go away meanwhile...
    auto moved = folder.file("big-moved.db3");
    fs::rename(big, moved);
    // Five matching puzzles were never served, yet this call fails without the file: the batch
    // held 20 and not all 25.
    EXPECT_FALSE(next(big, 0, 3000).ok);  // ...and the 21st call draws again.
    fs::rename(moved, big);

    // Bounds are inclusive; a window of 3 gives them all, then draws them again.
    for (int round = 0; round < 2; ++round) {
        // A new set per round: each round must give three distinct ids, although the second
        // repeats those of the first.
        std::set<int> ids;
        for (int i = 0; i < 3; ++i) {
            auto answer = next(small, 1500, 1500);
            ASSERT_TRUE(answer.ok) << answer.json;
            auto served = Json::parse(answer.json);
            EXPECT_EQ(served["rating"], 1500);
            // The six inserted fields plus `id`.
            EXPECT_EQ(served.size(), 7u);
            ids.insert(served["id"].get<int>());
        }
        EXPECT_EQ(ids.size(), 3u);
    }
    // A lower bound above the upper one matches nothing and is answered like any empty range. The
    // repeat checks that an empty draw does not change the next answer.
    EXPECT_EQ(Json::parse(next(small, 2000, 1000).json), "No puzzles");
    EXPECT_EQ(Json::parse(next(small, 2000, 1000).json), "No puzzles");
    EXPECT_EQ(Json::parse(next(small, 3000, 3000).json), "No puzzles");
}

// ---------------------------------------------------------------------------------------------
// Activity

class ActivityCommands : public PuzzleCommands {
protected:
    // The initialiser may use `folder` because base class members are constructed first. The
    // `activity` subfolder is not made here; the commands have to create it.
    std::string db = folder.file("activity/puzzle_activity.db3");

    // `attemptedAt` is built from `day`, so an invalid day yields an invalid timestamp as well.
    Json attempt(std::string completion, int rating, std::string day, std::string path = "p/a.db3",
                 std::string title = "a") {
        return {
            {"puzzleId", 7},    {"databasePath", path},     {"databaseTitle", title},
            {"rating", rating}, {"completion", completion}, {"attemptedAt", day + "T10:00:00.000Z"},
            {"localDate", day}};
    }
    // Returns the new attempt's id, converted from the JSON number.
    int log(Json one) {
        return ok("log_puzzle_attempt", {{"dbPath", db}, {"attempt", std::move(one)}});
    }
    // The caller supplies today's date, so the results do not depend on the clock.
    Json summary(std::string today) {
        return ok("get_puzzle_activity_summary", {{"dbPath", db}, {"todayLocalDate", today}});
    }
};

TEST_F(ActivityCommands, LoggingAndCompletion) {
    // Completion values are case-sensitive.
    EXPECT_EQ(error("log_puzzle_attempt",
                    {{"dbPath", db}, {"attempt", attempt("Correct", 1, "2024-03-01")}}),
              "Invalid completion value: Correct");
    // The value is checked before anything is opened, so a rejected attempt does not even create
    // the folder.
    EXPECT_FALSE(fs::exists(folder.file("activity")));
    EXPECT_EQ(log(attempt("correct", 1500, "2024-03-01")), 1);
    // An identical attempt is stored again as a row of its own, not merged with the first.
    EXPECT_EQ(log(attempt("correct", 1500, "2024-03-01")), 2);
    EXPECT_EQ(log(attempt("correct", 1500, "not a date")), 3);  // stored unchanged

    auto update = [&](int id, std::string completion) {
        return call("update_puzzle_attempt_completion",
                    {{"dbPath", db}, {"id", id}, {"completion", completion}});
    };
    EXPECT_TRUE(update(1, "revealed").ok);
    // Setting the value the row already has is still a success, not a "not found".
    EXPECT_TRUE(update(1, "revealed").ok);
    EXPECT_EQ(Json::parse(update(99, "revealed").json), "Puzzle attempt with id 99 not found");
    // Both the id and the value are wrong; the value is reported, so it is checked before the
    // lookup.
    EXPECT_EQ(Json::parse(update(99, "wrong").json), "Invalid completion value: wrong");
    auto day = ok("get_puzzle_attempts_by_date", {{"dbPath", db}, {"localDate", "2024-03-01"}});
    // Asserted rather than expected, because `day[0]` below needs an element.
    ASSERT_EQ(day.size(), 2u);
    EXPECT_EQ(
        day[0].dump(),
        R"({"id":1,"puzzleId":7,"databasePath":"p/a.db3","databaseTitle":"a","rating":1500,"completion":"revealed","attemptedAt":"2024-03-01T10:00:00.000Z","localDate":"2024-03-01"})");
    EXPECT_EQ(
        ok("get_puzzle_attempts_by_date", {{"dbPath", db}, {"localDate", "not a date"}}).size(),
        1u);
}

TEST_F(ActivityCommands, EmptyDatabase) {
    // Nothing has created the database before this first read, and it must still succeed. The rate
    // and the average are 0 although there is nothing to divide by.
    EXPECT_EQ(
        summary("2024-03-01").dump(),
        R"({"totalAttempts":0,"totalSolved":0,"correct":0,"assisted":0,"retried":0,"revealed":0,"incorrect":0,"successRate":0,"averageSolvedRating":0,"activeDays":0,"currentStreakDays":0,"longestStreakDays":0})");
    EXPECT_EQ(ok("get_puzzle_activity_by_database", {{"dbPath", db}}), Json::array());
    EXPECT_EQ(ok("get_puzzle_activity_range", {{"dbPath", db}, {"fromDate", "0"}, {"toDate", "9"}}),
              Json::array());
    EXPECT_EQ(ok("purge_activity_database", {{"dbPath", db}, {"databasePath", "x"}}), 0);
}

TEST_F(ActivityCommands, SuccessRateRoundsHalvesAwayFromZero) {
    struct Case {
        int solved, failed, rate;
    };
    // 3 of 4 is exactly 75, 2 of 3 is 66.67 and gives 67, and 1 of 8 is 12.5 and gives 13, where
    // rounding halves to even would give 12.
    for (auto c : {Case{3, 1, 75}, Case{2, 1, 67}, Case{1, 7, 13}}) {
        // Each case needs its own folder, otherwise the attempts of the earlier cases would be
        // counted too.
        TempFolder other;
        db = other.file("a.db3");
        for (int i = 0; i < c.solved; ++i)
            log(attempt(i % 2 ? "revealed" : "retried", 1500 + i, "2024-03-01"));
        // The failures are rated 3000 so that including them would visibly raise the average: in
        // the first case from 1501 to 1875.
        for (int i = 0; i < c.failed; ++i) log(attempt("incorrect", 3000, "2024-03-01"));
        auto s = summary("2024-03-01");
        EXPECT_EQ(s["successRate"], c.rate) << c.solved << "/" << c.failed;
        // `retried` and `revealed` both count as solved.
        EXPECT_EQ(s["totalSolved"], c.solved);
        // The mean of the solved ratings, the fraction dropped; failures do not count.
        EXPECT_EQ(s["averageSolvedRating"], 1500 + (c.solved - 1) / 2);
    }
}

TEST_F(ActivityCommands, ReportsGroupAndRename) {
    log(attempt("correct", 1000, "2024-03-01", "one.db3", "alpha"));
    log(attempt("incorrect", 1000, "2024-03-31", "one.db3", "beta"));
    log(attempt("assisted", 1000, "2024-04-01", "two.db3", "two"));
    log(attempt("correct", 1000, "2024-03-31", "one.db3", "alpha"));
    auto range = ok("get_puzzle_activity_range",
                    {{"dbPath", db}, {"fromDate", "2024-03-01"}, {"toDate", "2024-03-31"}});
    // Both ends of the range are included: 03-01 and 03-31 appear and 04-01 does not. Days come in
    // date order, and days without attempts get no entry.
    EXPECT_EQ(
        range.dump(),
        R"([{"localDate":"2024-03-01","total":1,"correct":1,"assisted":0,"retried":0,"revealed":0,"incorrect":0},{"localDate":"2024-03-31","total":2,"correct":1,"assisted":0,"retried":0,"revealed":0,"incorrect":1}])");
    EXPECT_EQ(ok("get_puzzle_activity_range",
                 {{"dbPath", db}, {"fromDate", "2024-04-01"}, {"toDate", "2024-03-01"}}),
              Json::array());
    // Grouping is by path, so the titles alpha and beta share one entry. The title shown is beta,
    // although alpha was logged last.
    EXPECT_EQ(
        ok("get_puzzle_activity_by_database", {{"dbPath", db}}).dump(),
        R"([{"databasePath":"one.db3","databaseTitle":"beta","total":3,"solved":2,"incorrect":1},{"databasePath":"two.db3","databaseTitle":"two","total":1,"solved":1,"incorrect":0}])");
    Json rename = {{"dbPath", db},
                   {"oldDatabasePath", "one.db3"},
                   {"newDatabasePath", "uno.db3"},
                   {"newDatabaseTitle", "uno"}};
    EXPECT_EQ(ok("rename_activity_database", rename), 3);
    // The first call moved all three rows to the new path, so the old one no longer matches
    // anything.
    EXPECT_EQ(ok("rename_activity_database", rename), 0);
    // Paths are compared as written: `./two.db3` does not match the stored `two.db3`.
    EXPECT_EQ(ok("purge_activity_database", {{"dbPath", db}, {"databasePath", "./two.db3"}}), 0);
    EXPECT_EQ(ok("purge_activity_database", {{"dbPath", db}, {"databasePath", "two.db3"}}), 1);
    // Two attempts on one day make one active day.
    auto s = summary("2024-03-31");
    // Four attempts were logged and one was purged; the three left fall on 03-01 and 03-31.
    EXPECT_EQ(s["totalAttempts"], 3);
    EXPECT_EQ(s["activeDays"], 2);
}

TEST(ActivityDays, DayNumbers) {
    using activity::date_to_ordinal;
    EXPECT_EQ(date_to_ordinal("0001-01-01"), 1);
    // Leading zeros are optional, and the next line shows that a plus sign before a number is
    // accepted.
    EXPECT_EQ(date_to_ordinal("2024-3-7"), date_to_ordinal("2024-03-07"));
    EXPECT_EQ(date_to_ordinal("+2024-+03-07"), date_to_ordinal("2024-03-07"));
    // 2024 is a leap year, so 29 February lies between the two dates. Dereferencing requires both
    // dates to parse.
    EXPECT_EQ(*date_to_ordinal("2024-03-01") - *date_to_ordinal("2024-02-28"), 2);
    EXPECT_EQ(*date_to_ordinal("2024-01-01") - *date_to_ordinal("2023-12-31"), 1);
    // Covers days and months outside the calendar, too few or too many parts, spaces at either
    // end, an empty part, letters, a year too large for 32 bits, and the wrong separator.
    for (const char* bad : {"2023-02-29", "2024-04-31", "2024-13-01", "2024-00-10", "2024-03-32",
                            "2024-03", "2024-03-07-01", " 2024-03-07", "2024-03-07 ", "2024--07",
                            "x-1-1", "2024-03-1a", "99999999999-01-01", "2024/03/07", ""})
        EXPECT_FALSE(date_to_ordinal(bad)) << bad;
}

TEST(ActivityDays, Streaks) {
    using activity::compute_current_streak;
    using activity::compute_longest_streak;
    // `days` is listed oldest first in these cases.
    struct Case {
        std::vector<std::string> days;
        std::string today;
        int current, longest;
    };
    std::vector<std::string> gap = {"2024-03-01", "2024-03-02", "2024-03-04"};
    std::vector<std::string> leap = {"2024-02-28", "2024-02-29", "2024-03-01"};
    // With 03-04 as the last active day, the current streak still stands on 03-05 but is 0 on
    // 03-06. An unreadable today also gives 0, while the longest streak does not depend on today.
    // An unreadable day breaks a run: `2024-03-01x` separates two adjacent dates, leaving 1 and 1.
    // A list of nothing but junk still has a longest streak of 1, however many entries it holds
    // here.
    for (const auto& c : std::vector<Case>{
             {{}, "2024-03-04", 0, 0},
             {gap, "2024-03-04", 1, 2},
             {gap, "2024-03-05", 1, 2},
             {gap, "2024-03-06", 0, 2},
             {gap, "2024-03-03", 1, 2},  // the last active day lies after today
             {gap, "not a date", 0, 2},
             {leap, "2024-03-01", 3, 3},
             {leap, "2024-03-02", 3, 3},
             {{"2023-12-31", "2024-01-01"}, "2024-01-01", 2, 2},
             {{"2024-03-01", "2024-03-01x", "2024-03-02"}, "2024-03-02", 1, 1},
             {{"junk", "more junk"}, "2024-03-02", 0, 1},
             {{"junk"}, "2024-03-02", 0, 1},
         }) {
        EXPECT_EQ(compute_current_streak(c.days, c.today), c.current)
            << ::testing::PrintToString(c.days) << " " << c.today;
        EXPECT_EQ(compute_longest_streak(c.days), c.longest) << ::testing::PrintToString(c.days);
    }
}

}  // namespace
}  // namespace tarvenel
