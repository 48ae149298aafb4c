// The game, player and tournament lists and the maintenance and puzzle-mark commands, called
// by name through the dispatcher on real database files.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "commands/dispatcher.h"
#include "commands/table.h"
#include "core/test_core.h"
#include "db/encoding.h"
#include "db/mod.h"
#include "db/queries.h"
#include "db/schema.h"
#include "db_fixture.h"
#include "rules/san.h"

namespace tarvenel::db {
namespace {

using wire::Json;

/// One row of Games; absent values are stored as NULL. Every member has an initializer, so
/// that a case names only the fields it sets.
struct GameSpec {
    // Id 0 is the row named "Unknown" that the schema creates in each of these tables, so a game
    // without players or event still joins.
    std::int32_t event = 0, site = 0, white = 0, black = 0;
    std::optional<std::string> date{}, time{}, round{};
    std::optional<std::int32_t> white_elo{}, black_elo{};
    // Unlike the other optional fields this one has a value by default; a game without a result
    // needs an explicit nullopt.
    std::optional<std::string> result = "1-0";
    std::optional<std::string> eco{};
    std::optional<std::string> fen{};
    std::vector<std::string> sans{};                 // encoded from the start position
    // When set, these bytes win over sans, which is how damaged moves get into the file.
    std::optional<std::vector<std::uint8_t>> raw{};  // stored as they are instead
    // Stores NULL in place of the bytes, whichever of the two fields gave them.
    bool moves_null = false;
    std::int32_t puzzle_analysed = 0;
};

std::vector<std::uint8_t> encode(const std::vector<std::string>& sans) {
    auto pos = *encoding::start_position(rules::Setup::standard());
    std::vector<std::uint8_t> bytes;
    for (const auto& san : sans) {
        auto m = rules::parse_san_move(san, pos);
        EXPECT_TRUE(m.has_value()) << san;
        // The encoding depends on the position before the move, so encoding comes first and
        // playing second.
        bytes.push_back(*encoding::encode_move(*m, pos));
        pos.play(*m);
    }
    return bytes;
}

/// A game database file made with the schema, filled by plain SQL.
class GameFile {
public:
    // The file gets a connection of its own beside those in the command pool. What is written
    // through it does not pass through a command, so it does not change the write generation.
    explicit GameFile(std::string path) : path_(std::move(path)) {
        auto c = sql::Connection::open(path_, sql::OpenMode::read_write_create);
        EXPECT_TRUE(c.has_value());
        connection_.emplace(std::move(*c));
        EXPECT_TRUE(connection_->execute(schema::kCreateBatch));
        // Merging players updates the count kept in this table, so it has to exist.
        EXPECT_TRUE(connection_->execute(
            "CREATE TABLE IF NOT EXISTS Info (Name TEXT UNIQUE NOT NULL, Value TEXT);"));
    }
    const std::string& path() const { return path_; }
    sql::Connection& sql() { return *connection_; }

    // The fatal assertion leaves this helper only; the test that called it carries on.
    void exec(const std::string& text) { ASSERT_TRUE(connection_->execute(text)) << text; }
    std::int64_t value(const std::string& query) {
        auto v = connection_->query_int64(query);
        EXPECT_TRUE(v.has_value()) << query;
        // The value -1 stands both for a query that failed and for one that gave no value.
        return v && *v ? **v : -1;
    }
    // The new row's id is returned. Since "Unknown" holds 0, the first player added gets 1, the
    // next 2, and the queries in the tests rely on that.
    std::int32_t player(const std::string& name, std::optional<std::int32_t> elo = std::nullopt) {
        return insert("INSERT INTO Players (Name, Elo) VALUES (?, ?)", name, elo);
    }
    std::int32_t event(const std::optional<std::string>& name) {
        return insert("INSERT INTO Events (Name) VALUES (?)", name);
    }
    std::int32_t site(const std::string& name) {
        return insert("INSERT INTO Sites (Name) VALUES (?)", name);
    }
    std::int32_t game(const GameSpec& g) {
        auto statement = connection_->prepare(
            "INSERT INTO Games (EventID, SiteID, Date, UTCTime, Round, WhiteID, WhiteElo, BlackID, "
            "BlackElo, WhiteMaterial, BlackMaterial, Result, TimeControl, ECO, PlyCount, FEN, Moves, "
            "PawnHome, PuzzleAnalysed) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, 0, 0, ?, NULL, ?, ?, ?, ?, 0, ?)");
        EXPECT_TRUE(statement.has_value());
        auto bytes = g.raw ? *g.raw : encode(g.sans);
        // Thirteen values fill the first placeholders. The ply count is taken from the number of
        // bytes, as one move takes one byte, and it is stored even when the moves become NULL.
        EXPECT_TRUE(statement->bind_each(g.event, g.site, g.date, g.time, g.round, g.white,
                                         g.white_elo, g.black, g.black_elo, g.result, g.eco,
                                         std::int32_t(bytes.size()), g.fen));
        if (g.moves_null) {
            EXPECT_TRUE(statement->bind(14, nullptr));
        } else {
            // The moves are placeholder 14 and the puzzle mark 15; a new column in the statement
            // shifts both numbers.
            EXPECT_TRUE(statement->bind(14, std::span<const std::uint8_t>(bytes)));
        }
        EXPECT_TRUE(statement->bind(15, g.puzzle_analysed));
        EXPECT_TRUE(statement->run());
        return std::int32_t(connection_->last_insert_rowid());
    }

private:
    // Works for any table whose id is its rowid; the values are bound in the order of the
    // placeholders.
    template <class... A>
    std::int32_t insert(const char* text, const A&... values) {
        auto statement = connection_->prepare(text);
        EXPECT_TRUE(statement.has_value());
        EXPECT_TRUE(statement->bind_each(values...));
        EXPECT_TRUE(statement->run());
        return std::int32_t(connection_->last_insert_rowid());
    }

    std::string path_;
    std::optional<sql::Connection> connection_;
};

class Commands : public ::testing::Test {
protected:
    // Members are destroyed in reverse order, so the dispatcher and the core, with its
    // connections, are gone before the folder that holds the files.
    testing::TempFolder dir;
    tarvenel::testing::TestCore core;
    commands::Dispatcher dispatcher{commands::command_table()};

    /// Calls a command; returns its JSON answer, or the error text prefixed with "error: ".
    Json call(std::string_view name, Json args) {
        // Two failures are kept apart: no answer at all fails the test at once, while an answer
        // that is not ok becomes text that a test can compare.
        auto answer = core.call(dispatcher, name, commands::Payload{std::move(args), std::nullopt});
        EXPECT_TRUE(answer.has_value()) << name;
        if (!answer) return nullptr;
        auto json = Json::parse(answer->json);
        if (!answer->ok) return "error: " + json.get<std::string>();
        return json;
    }
    Json games(const std::string& file, Json query) {
        return call("get_games", {{"file", file}, {"query", std::move(query)}});
    }
    // The order of the rows is kept, so comparing ids checks the sorting together with the filter.
    static std::vector<int> ids(const Json& page) {
        std::vector<int> out;
        for (const auto& row : page.at("data")) out.push_back(row.at("id").get<int>());
        return out;
    }
};

TEST_F(Commands, GameListFiltersSortsAndPages) {
    GameFile db(dir.file("games.db3"));
    // The ids are 1, 2 and 3, which the JSON queries below write as plain numbers.
    int anna = db.player("Anna", 2300), ben = db.player("Ben"), cleo = db.player("Cleo");
    int open = db.event("Open");
    // id 1..8
    db.game({.event = open,
             .white = anna,
             .black = ben,
             .date = "2021.03.01",
             .time = "10:00:00",
             .white_elo = 2300,
             .black_elo = 2000,
             .eco = "B20",
             .sans = {"e4", "c5"}});
    db.game({.event = open,
             .white = ben,
             .black = anna,
             .date = "2021.03.01",
             .time = "12:00:00",
             .white_elo = 2000,
             .black_elo = 2310,
             .result = "0-1",
             .eco = "B22"});
    // The unknown month and day are stored as question marks. Dates compare as text and "?" comes
    // after the digits, so this one lies after "2020.01.01" and before "2021.12.31" and is found
    // by that range.
    db.game({.white = anna,
             .black = cleo,
             .date = "2020.??.??",
             .white_elo = 1500,
             .black_elo = 1400,
             .result = "1/2-1/2",
             .eco = "C20"});
    // The code is in lower case and is therefore not found by the range B20 to B21, although the
    // bounds of a range may be in lower case.
    db.game({.white = cleo, .black = ben, .date = "2019.12.31", .result = "1-0", .eco = "b21"});
    // Neither date nor result is set: this game comes last by date descending and first ascending.
    db.game({.white = cleo, .black = anna, .result = std::nullopt});
    db.game({.white = ben, .black = cleo, .date = "2022.01.01", .white_elo = 2600, .result = "*"});
    db.game(
        {.white = anna, .black = ben, .date = "2022.05.05", .white_elo = 2100, .black_elo = 2650});
    // A game whose White row is missing: counted, never listed.
    db.exec(
        "PRAGMA foreign_keys = OFF; INSERT INTO Games (EventID, SiteID, WhiteID, BlackID, Moves, "
        "PlyCount, WhiteMaterial, BlackMaterial, PawnHome) VALUES (0, 0, 99, 1, x'', 0, 0, 0, 0);");

    // With fixed sides both rating ranges must hold: White in 2000 to 2300 and Black in 1990 to
    // 2000 leaves game 1 alone. With "Any" one range met by either player is enough: 2600 to 2700
    // finds games 6 and 7, and 1400 finds game 3 through Black. Without sides, player and range
    // are ignored.
    struct Case {
        const char* query;
        // In the order listed. Without options that is the highest id first; equal dates are
        // ordered by time, so game 2 at 12:00 comes before game 1 at 10:00 when descending.
        std::vector<int> ids;
        // Absent when the query skips the count. The count ignores paging, so a page size of 0
        // lists nothing and still reports 8.
        std::optional<int> count;
    };
    // By White's rating descending the games run 6, 1, 7, 2, 3, so page 2 of size 2 holds 7 and 2.
    // Page 0 is treated as the first page. The count of 8 against seven listed ids comes from the
    // game whose White player does not exist.
    const Case cases[] = {
        {"{}", {7, 6, 5, 4, 3, 2, 1}, 8},
        {R"({"outcome": "1-0", "sides": "WhiteBlack", "player1": 1})", {7, 1}, 2},
        {R"({"sides": "BlackWhite", "player1": 1, "player2": 2})", {2}, 1},
        {R"({"sides": "Any", "player1": 1, "player2": 2})", {7, 2, 1}, 3},
        {R"({"player1": 3, "range1": [0, 1]})", {7, 6, 5, 4, 3, 2, 1}, 8},  // no sides: no effect
        {R"({"sides": "WhiteBlack", "range1": [2000, 2300], "range2": [1990, 2000]})", {1}, 1},
        {R"({"sides": "Any", "range1": [2600, 2700], "range2": [1400, 1400]})", {7, 6, 3}, 3},
        {R"({"sides": "Any", "range2": [2310, 2310]})", {2}, 1},
        {R"({"sides": "Any", "range1": [2300, 2000]})", {}, 0},
        {R"({"eco_ranges": [{"start": "B20", "end": "B21"}, {"start": "b20", "end": "B22"}]})",
         {2, 1},
         2},
        // Ranges that name no code select no game; a good range beside a bad one still counts.
        {R"({"eco_ranges": [{"start": "Z1", "end": "A10"}]})", {}, 0},
        {R"({"eco_ranges": [{"start": "", "end": ""}]})", {}, 0},
        {R"({"eco_ranges": [{"start": "C20", "end": "C20"}, {"start": "C99", "end": "C00"}]})",
         {3},
         1},
        {R"({"start_date": "2020.01.01", "end_date": "2021.12.31"})", {3, 2, 1}, 3},
        {R"({"tournament_id": 1, "position": {"fen": "x", "type_": "exact"}, "wanted_result": "draw"})",
         {2, 1},
         2},
        {R"({"options": {"skipCount": false, "sort": "date", "direction": "desc"}})",
         {7, 6, 2, 1, 3, 4, 5},
         8},
        {R"({"options": {"skipCount": false, "sort": "date", "direction": "asc", "pageSize": 3}})",
         {5, 4, 3},
         8},
        {R"({"options": {"skipCount": true, "sort": "whiteElo", "direction": "desc", "page": 2,
             "pageSize": 2}})",
         {7, 2},
         std::nullopt},
        {R"({"options": {"skipCount": false, "sort": "id", "direction": "asc", "page": 0,
             "pageSize": 2}})",
         {1, 2},
         8},
        {R"({"options": {"skipCount": false, "sort": "id", "direction": "asc", "pageSize": 0}})",
         {},
         8},
        // The offset of a page this far out needs 64 bits: 32-bit arithmetic would wrap
        // to a negative offset and show the first rows again.
        {R"({"options": {"skipCount": true, "sort": "id", "direction": "asc", "page": 2147483647,
             "pageSize": 1000}})",
         {},
         std::nullopt},
    };
    for (const auto& c : cases) {
        auto page = games(db.path(), Json::parse(c.query));
        ASSERT_TRUE(page.is_object()) << c.query << ": " << page;
        EXPECT_EQ(ids(page), c.ids) << c.query;
        // A null count has to match an absent one; converting it to a number would not.
        EXPECT_EQ(page.at("count").is_null() ? std::nullopt
                                             : std::optional<int>(page["count"].get<int>()),
                  c.count)
            << c.query;
    }

    // Sorted by ascending id with one row to the page, this is game 1, whose joined names and
    // decoded moves are checked field by field.
    auto first = games(db.path(), Json::parse(R"({"options": {"skipCount": true, "sort": "id",
                                                  "direction": "asc", "pageSize": 1}})"));
    const Json& game = first.at("data").at(0);
    EXPECT_EQ(game.at("white"), "Anna");
    EXPECT_EQ(game.at("event"), "Open");
    // No site was given, so the name comes from row 0.
    EXPECT_EQ(game.at("site"), "Unknown");
    EXPECT_EQ(game.at("moves"), "e4 c5");
    EXPECT_EQ(game.at("result"), "1-0");
    EXPECT_EQ(game.at("white_elo"), 2300);
    EXPECT_TRUE(game.at("round").is_null());
}

TEST_F(Commands, DamagedRowsAreListedWithEmptyMoves) {
    GameFile db(dir.file("damaged.db3"));
    db.game({.round = "1.10", .sans = {"d4", "d5"}});
    // These bytes cannot be replayed, and the game must still take its place in the list.
    db.game({.raw = std::vector<std::uint8_t>{12, 250}});
    // Here the start position itself is unusable, so no move could be replayed from it.
    db.game({.fen = "this is no fen", .raw = std::vector<std::uint8_t>{0}});
    db.game({.moves_null = true});
    // Columns that this program always fills, left NULL by another program.
    db.exec(
        "UPDATE Games SET WhiteMaterial = NULL, PawnHome = NULL, PlyCount = NULL WHERE ID = 4;");

    auto page = games(db.path(), Json::parse(R"({"options": {"skipCount": false, "sort": "id",
                                                 "direction": "asc"}})"));
    ASSERT_TRUE(page.is_object()) << page;
    // One damaged row must not turn the page into an error or shorten it.
    ASSERT_EQ(ids(page), (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(page["data"][0]["moves"], "d4 d5");
    // The round is text: as a number, "1.10" would become 1.1.
    EXPECT_EQ(page["data"][0]["round"], "1.10");
    EXPECT_EQ(page["data"][1]["moves"], "");
    EXPECT_EQ(page["data"][2]["moves"], "");
    EXPECT_EQ(page["data"][2]["fen"], "this is no fen");
    EXPECT_EQ(page["data"][3]["moves"], "");
    // A NULL ply count is passed on as null and is not replaced by a 0 or by a count of the moves.
    EXPECT_TRUE(page["data"][3]["ply_count"].is_null());
}

TEST_F(Commands, BadArgumentsAndBadFilesChangeNothing) {
    std::string missing = dir.file("missing.db3");
    // The file does not exist, yet the error is about the query: arguments are decoded before the
    // file is looked at.
    EXPECT_EQ(games(missing, Json::parse(R"({"options": {"sort": "id", "direction": "asc"}})")),
              "error: invalid args `query` for command `get_games`: missing field `skipCount`");
    // This is one more than the largest i32, so the id is refused instead of wrapping round to a
    // negative number.
    EXPECT_EQ(call("get_player", {{"file", missing}, {"id", 2147483648LL}}),
              "error: invalid args `id` for command `get_player`: invalid value: integer "
              "`2147483648`, expected i32");
    EXPECT_EQ(call("delete_db_game", {{"file", missing}}),
              "error: invalid args `gameId` for command `delete_db_game`: command delete_db_game "
              "missing required key gameId");
    // With valid arguments the missing file is the error, and trying to open it must not create
    // it.
    auto answer = games(missing, Json::object());
    ASSERT_TRUE(answer.is_string());
    EXPECT_TRUE(answer.get<std::string>().starts_with("error: ")) << answer;
    EXPECT_FALSE(std::filesystem::exists(missing));

    // Pages larger than a list gives and names that SQLite would cut short: refused before
    // the file is opened.
    GameFile db(dir.file("refusals.db3"));
    // The inner object is left open on purpose: each case appends either more options or the
    // closing brace, and then closes the query.
    const std::string options =
        R"("options": {"skipCount": false, "sort": "id", "direction": "asc")";
    struct Refusal {
        const char* command;
        Json query;
        const char* error;
    };
    // The page size is limited to 0 to 1000 for all three lists. A name with a NUL is refused
    // wherever the NUL stands, even when it is the whole name.
    const Refusal refusals[] = {
        {"get_games", Json::parse("{" + options + R"(, "pageSize": -1, "page": 1}})"),
         "invalid value: integer `-1`, expected a page size from 0 to 1000"},
        {"get_games", Json::parse("{" + options + R"(, "pageSize": 2147483647}})"),
         "invalid value: integer `2147483647`, expected a page size from 0 to 1000"},
        {"get_players", Json::parse("{" + options + R"(, "pageSize": 1001}})"),
         "invalid value: integer `1001`, expected a page size from 0 to 1000"},
        {"get_tournaments", Json::parse("{" + options + R"(, "pageSize": -5}})"),
         "invalid value: integer `-5`, expected a page size from 0 to 1000"},
        {"get_players", Json::parse("{" + options + R"(}, "name": "Ab\u0000x"})"),
         "invalid value: a name with a NUL character, expected a name without one"},
        {"get_tournaments", Json::parse("{" + options + R"(}, "name": "\u0000"})"),
         "invalid value: a name with a NUL character, expected a name without one"},
    };
    for (const auto& r : refusals)
        EXPECT_EQ(
            call(r.command, {{"file", db.path()}, {"query", r.query}}),
            fmt::format("error: invalid args `query` for command `{}`: {}", r.command, r.error));
    // The upper limit itself is allowed, so 1000 passes where 1001 is refused above.
    EXPECT_TRUE(
        games(db.path(), Json::parse("{" + options + R"(, "pageSize": 1000}})")).is_object());

    // A real database without the expected tables, in contrast to the text file further down. The
    // temporary connection closes at the end of the statement, before the command opens the file.
    std::string empty = dir.file("empty.db3");
    ASSERT_TRUE(sql::Connection::open(empty, sql::OpenMode::read_write_create)
                    ->execute("CREATE TABLE t (x);"));
    // The message of SQLite reaches the caller unchanged, and it names the table that is missing.
    EXPECT_EQ(games(empty, Json::object()), "error: no such table: Games");
    EXPECT_EQ(call("merge_players", {{"file", empty}, {"player1", 1}, {"player2", 2}}),
              "error: no such table: Players");

    std::string text_file = dir.file("notes.db3");
    testing::write_file(text_file, std::string(2048, 'n'));
    EXPECT_EQ(call("delete_empty_games", {{"file", text_file}}), "error: file is not a database");
    // A command that deletes must leave a file alone that it could not read as a database.
    EXPECT_EQ(testing::read_file(text_file), std::string(2048, 'n'));
}

TEST_F(Commands, PlayersAndTournaments) {
    GameFile db(dir.file("people.db3"));
    // The names are chosen for the filter "ab": it stands at the start of Abel, inside Kabir and
    // Zabcd, and not in Eve.
    db.player("Abel", 2000);
    db.player("Kabir", 2000);
    db.player("Zabcd");
    db.player("Eve", 1500);
    db.player("Ja_ck", 1800);
    // A player without a name is part of the list and of its count.
    db.exec("INSERT INTO Players (Name, Elo) VALUES (NULL, 1700);");
    db.event("Spring Open");
    db.event("");
    db.event(std::nullopt);
    db.event("Autumn open");

    auto players = [&](const char* query) {
        return call("get_players", {{"file", db.path()}, {"query", Json::parse(query)}});
    };
    // Names are kept as JSON values because a name may be null.
    auto names = [](const Json& page) {
        std::vector<Json> out;
        for (const auto& row : page.at("data")) out.push_back(row.at("name"));
        return out;
    };
    auto all = players(R"({"options": {"skipCount": false, "sort": "elo", "direction": "asc"}})");
    // Seven rows are in the table; "Unknown" is neither listed nor counted.
    EXPECT_EQ(all["count"], 6);
    EXPECT_EQ(all["data"][0]["elo"], nullptr);  // no rating sorts first ascending
    EXPECT_EQ(all["data"][0]["name"], "Zabcd");
    auto ab = players(R"({"options": {"skipCount": false, "sort": "name", "direction": "asc",
                          "pageSize": 1}, "name": "ab"})");
    EXPECT_EQ(names(ab), std::vector<Json>{"Abel"});
    EXPECT_EQ(ab["count"], 3);  // Abel, Kabir, Zabcd: the count follows the filter, not the page
    // "%", "_" and "\" in a name are the characters themselves, never wildcards.
    for (const auto& [name, found] :
         std::vector<std::pair<std::string, std::vector<Json>>>{{"a_c", {"Ja_ck"}},
                                                                {"_", {"Ja_ck"}},
                                                                {"%", {}},
                                                                {"b%", {}},
                                                                {"\\", {}},
                                                                {"A_C", {"Ja_ck"}}}) {
        Json query =
            Json::parse(R"({"options": {"skipCount": true, "sort": "id", "direction": "asc"}})");
        query["name"] = name;
        EXPECT_EQ(names(call("get_players", {{"file", db.path()}, {"query", query}})), found)
            << name;
    }
    // Both bounds belong to the range, so 2000 to 2000 finds the two players with exactly that
    // rating. Players without a rating are not found.
    EXPECT_EQ(names(players(R"({"options": {"skipCount": true, "sort": "id", "direction": "asc"},
                                "range": [2000, 2000]})")),
              (std::vector<Json>{"Abel", "Kabir"}));

    // The lists leave the "Unknown" player out, but asking for its id still gives it.
    EXPECT_EQ(call("get_player", {{"file", db.path()}, {"id", 0}}),
              Json::parse(R"({"id": 0, "name": "Unknown", "elo": null})"));
    // An id that does not exist is answered with null, not with an error.
    EXPECT_EQ(call("get_player", {{"file", db.path()}, {"id", 42}}), nullptr);

    auto tournaments =
        call("get_tournaments",
             {{"file", db.path()},
              {"query", Json::parse(R"({"options": {"skipCount": false, "sort": "name",
                                                       "direction": "asc"}})")}});
    EXPECT_EQ(tournaments["count"], 3);  // neither "Unknown" nor the empty name; NULL stays
    EXPECT_EQ(names(tournaments), (std::vector<Json>{nullptr, "Autumn open", "Spring Open"}));
    // The filter ignores case, so "OPEN" matches both spellings, and the descending id puts the
    // one added last in front.
    auto open = call(
        "get_tournaments",
        {{"file", db.path()}, {"query", Json::parse(R"({"options": {"skipCount": true, "sort": "id",
                                                "direction": "desc"}, "name": "OPEN"})")}});
    EXPECT_EQ(names(open), (std::vector<Json>{"Autumn open", "Spring Open"}));
    EXPECT_EQ(open["count"], nullptr);
}

TEST_F(Commands, DeletionsBumpTheWriteGeneration) {
    GameFile db(dir.file("tidy.db3"));
    int a = db.player("A"), b = db.player("B");
    // One record is inserted repeatedly and changed in between, so equal games differ in nothing
    // but their id.
    GameSpec game{.white = a, .black = b, .date = "2020.01.01", .round = "1", .sans = {"e4"}};
    db.game(game);  // 1
    db.game(game);  // 2: duplicate of 1
    db.game(game);  // 3: duplicate of 1
    game.round = "2";
    db.game(game);  // 4: another round
    game.round = std::nullopt;
    game.date = std::nullopt;
    db.game(game);                      // 5
    db.game(game);                      // 6: duplicate of 5 (NULLs agree)
    db.game({.white = a, .black = b});  // 7: no moves
    db.game({.white = a, .black = b});  // 8: no moves

    auto remaining = [&] {
        std::vector<int> out;
        // Reads through the test's own connection, so it sees what the commands have really
        // stored.
        auto s = db.sql().prepare("SELECT ID FROM Games ORDER BY ID");
        while (*s->step()) out.push_back(s->column_int(0));
        return out;
    };
    std::uint64_t generation = write_generation(core.state.databases, db.path());
    // Tells whether the generation changed since the last call and remembers the new one, so each
    // use covers the commands issued after the use before it.
    auto bumped = [&] {
        auto now = write_generation(core.state.databases, db.path());
        bool changed = now != generation;
        generation = now;
        return changed;
    };
    EXPECT_EQ(call("delete_duplicated_games", {{"file", db.path()}}), nullptr);
    EXPECT_TRUE(bumped());
    // The lowest id of each group survives: 1 of the first three, 5 of the pair without date and
    // round, and 7 of the two games without moves, which are duplicates as well.
    EXPECT_EQ(remaining(), (std::vector<int>{1, 4, 5, 7}));
    EXPECT_EQ(call("delete_empty_games", {{"file", db.path()}}), nullptr);
    EXPECT_TRUE(bumped());
    // Game 7 goes now because it has no moves. Running this command first would have removed 7 and
    // 8 together.
    EXPECT_EQ(remaining(), (std::vector<int>{1, 4, 5}));
    EXPECT_EQ(call("delete_db_game", {{"file", db.path()}, {"gameId", 4}}), nullptr);
    // Deleting an id that does not exist succeeds and changes no row.
    EXPECT_EQ(call("delete_db_game", {{"file", db.path()}, {"gameId", 400}}), nullptr);
    EXPECT_TRUE(bumped());
    EXPECT_EQ(remaining(), (std::vector<int>{1, 5}));
    // "Unknown", A and B remain, although some of their games are gone.
    EXPECT_EQ(db.value("SELECT COUNT(*) FROM Players"), 3);  // players stay
}

TEST_F(Commands, MergePlayersIsOneTransactionWithItsRefusals) {
    GameFile db(dir.file("merge.db3"));
    int anna = db.player("Anna"), anne = db.player("Anne"), ben = db.player("Ben"),
        cleo = db.player("Cleo");
    // Anne has met Ben with both colours and has not met Anna. The first pair must therefore be
    // refused and the second can be merged.
    db.game({.white = anne, .black = ben});
    db.game({.white = ben, .black = anne});
    db.game({.white = anna, .black = cleo});
    db.game({.white = 0, .black = cleo});
    // The stored count includes "Unknown": four players added and row 0 make 5.
    db.exec("INSERT INTO Info (Name, Value) VALUES ('PlayerCount', '5');");
    auto merge = [&](int p1, int p2) {
        return call("merge_players", {{"file", db.path()}, {"player1", p1}, {"player2", p2}});
    };
    auto games_of = [&](int id) {
        return db.value("SELECT COUNT(*) FROM Games WHERE WhiteID = " + std::to_string(id) +
                        " OR BlackID = " + std::to_string(id));
    };

    EXPECT_EQ(merge(ben, anne),
              "error: Players aren't the same. They have played against each other");
    EXPECT_EQ(merge(anna, anna), "error: A player cannot be merged with itself");
    // Row 0 stands for all unnamed players at once, so it is refused on either side, whichever
    // argument it is.
    EXPECT_EQ(merge(0, cleo), "error: The Unknown player cannot be merged");
    EXPECT_EQ(merge(cleo, 0), "error: The Unknown player cannot be merged");
    EXPECT_EQ(merge(anne, 77), "error: No player with id 77");
    // None of the refusals may have moved a game or removed a player.
    EXPECT_EQ(db.value("SELECT COUNT(*) FROM Players"), 5);
    EXPECT_EQ(games_of(anne), 2);

    // A failure of the last statement leaves everything as it was.
    db.exec("ALTER TABLE Info RENAME TO InfoAside;");
    // Without the table the update of the count fails after the games have been moved, so the
    // counts below are right only if the transaction was rolled back.
    auto failed = merge(anne, anna);
    ASSERT_TRUE(failed.is_string());
    EXPECT_EQ(failed, "error: no such table: Info");
    EXPECT_EQ(games_of(anne), 2);
    EXPECT_EQ(db.value("SELECT COUNT(*) FROM Players"), 5);
    db.exec("ALTER TABLE InfoAside RENAME TO Info;");

    auto before = write_generation(core.state.databases, db.path());
    // The first player is merged into the second: Anne's row disappears and her games now belong
    // to Anna.
    EXPECT_EQ(merge(anne, anna), nullptr);
    EXPECT_NE(write_generation(core.state.databases, db.path()), before);
    EXPECT_EQ(games_of(anne), 0);
    // Anna's own game and the two taken over from Anne.
    EXPECT_EQ(games_of(anna), 3);
    EXPECT_EQ(db.value("SELECT COUNT(*) FROM Players WHERE Name = 'Anne'"), 0);
    // The stored count is lowered with the merge, from 5 to 4, and so agrees with the table again.
    EXPECT_EQ(db.value("SELECT Value FROM Info WHERE Name = 'PlayerCount'"), 4);
}

TEST_F(Commands, PuzzleMarks) {
    GameFile db(dir.file("puzzles.db3"));
    // The names hold letters outside ASCII, which SQLite's built-in case folding does not touch;
    // the queries below find them only if case is folded for Unicode.
    int me = db.player("Ärger Ωmega"), other = db.player("someone");
    int lichess1 = db.site("https://lichess.org/abc"),
        lichess2 = db.site("https://lichess.org/def");
    for (int i = 0; i < 5; ++i) db.game({.site = lichess1, .white = me, .black = other});  // 1..5
    db.game({.site = lichess2, .white = other, .black = me});                              // 6
    db.game({.white = me, .black = other, .puzzle_analysed = 1});  // 7, Unknown site
    db.game({.white = other, .black = me});                        // 8, Unknown site

    // This command answers with a bare list, so it is wrapped in an object with "data" to suit the
    // helper.
    auto unanalysed = [&](const char* name, int limit) {
        return ids(
            Json{{"data", call("get_unanalysed_games",
                               {{"file", db.path()}, {"playerName", name}, {"limit", limit}})}});
    };
    // The newest games come first, whichever colour the player had. Game 7 is already marked, so
    // the first three are 8, 6 and 5.
    EXPECT_EQ(unanalysed("äRGER ωMEGA", 3), (std::vector<int>{8, 6, 5}));
    // A negative limit means no limit, while 0 in the next check gives an empty list.
    EXPECT_EQ(unanalysed("ärger ωmega", -1), (std::vector<int>{8, 6, 5, 4, 3, 2, 1}));
    EXPECT_EQ(unanalysed("ärger ωmega", 0), std::vector<int>{});
    EXPECT_EQ(unanalysed("nobody", 10), std::vector<int>{});
    EXPECT_EQ(unanalysed("SOMEONE", 1), std::vector<int>{8});

    // Id 500 does not exist; it is passed over, and game 5 is marked all the same.
    EXPECT_EQ(call("mark_games_puzzle_analysed", {{"file", db.path()}, {"gameIds", {5, 500}}}),
              nullptr);
    // An empty list is a valid request and must not lead to a faulty statement.
    EXPECT_EQ(call("mark_games_puzzle_analysed", {{"file", db.path()}, {"gameIds", Json::array()}}),
              nullptr);
    EXPECT_EQ(call("propagate_puzzle_analysed", {{"file", db.path()}}), nullptr);
    // Through the site of game 5 the mark reaches 1..4; game 7's mark stays off the
    // "Unknown" site, so game 8 is still to do.
    EXPECT_EQ(unanalysed("ärger ωmega", -1), (std::vector<int>{8, 6}));
}

TEST_F(Commands, MarkingMoreIdsThanOneStatementMayBind) {
    GameFile db(dir.file("many.db3"));
    // The limit is read from the connection because it depends on how SQLite was built and set up;
    // a fixed number might stay below it and test nothing.
    const int limit = db.sql().variable_limit();
    const int games = limit + 1000;
    db.exec(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
        std::to_string(games) +
        ") INSERT INTO Games (EventID, SiteID, WhiteID, BlackID, Moves, PlyCount, WhiteMaterial, "
        "BlackMaterial, PawnHome) SELECT 0, 0, 0, 0, x'', 0, 0, 0, 0 FROM n;");
    Json ids = Json::array();
    // The ids start at 2, so game 1 is left out and can show afterwards that the update did not
    // simply mark the whole table. That leaves limit + 999 ids, more than one statement can bind.
    for (int id = 2; id <= games; ++id) ids.push_back(id);
    EXPECT_EQ(call("mark_games_puzzle_analysed", {{"file", db.path()}, {"gameIds", ids}}), nullptr);
    // Every id of the list counts, including those past the first full statement: games - 1 marks.
    EXPECT_EQ(db.value("SELECT COUNT(*) FROM Games WHERE PuzzleAnalysed = 1"), games - 1);
    EXPECT_EQ(db.value("SELECT PuzzleAnalysed FROM Games WHERE ID = 1"), 0);
}

}  // namespace
}  // namespace tarvenel::db

namespace tarvenel::db {
namespace {

// Deep pages are found by id first; they must hold the rows of the plain statement.
TEST_F(Commands, DeepPagesHoldTheRowsOfTheFullJoin) {
    // The rows are generated by SQL from the number i alone, so the file is the same in each run
    // and ties in date and rating are plentiful.
    GameFile db(dir.file("deep.db3"));
    db.exec(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 30) "
        "INSERT INTO Players (Name) SELECT 'P' || i FROM n;");
    // 3000 games over 37 dates (every 41st without a date), 7 times, ratings with gaps,
    // three results.
    db.exec(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) "
        "INSERT INTO Games (EventID, SiteID, Date, UTCTime, WhiteID, WhiteElo, BlackID, Moves, "
        "PlyCount, WhiteMaterial, BlackMaterial, PawnHome, ECO, Result) SELECT 0, 0, "
        "CASE WHEN i % 41 = 0 THEN NULL ELSE printf('2020.%02d.%02d', 1 + i % 12, 1 + i % 37 % 28) END, "
        "printf('%02d:00:00', i % 7), 1 + i % 30, CASE WHEN i % 13 = 0 THEN NULL ELSE 1000 + i % 97 END, "
        "1 + (i * 7) % 30, x'', 0, 0, 0, 0, printf('B%02d', i % 50), "
        "CASE i % 3 WHEN 0 THEN '1-0' WHEN 1 THEN '0-1' ELSE '1/2-1/2' END FROM n;");
    // Date, rating and result get an index and the ply count gets none, which makes both kinds of
    // sort key appear in the loops below.
    db.exec(
        "CREATE INDEX games_date_idx ON Games(Date); CREATE INDEX games_white_elo_idx ON Games(WhiteElo); "
        "CREATE INDEX games_result_idx ON Games(Result);");

    // Renders the value each row is sorted by, with "-" or -1 for an absent one, so a wrong order
    // shows up as the keys themselves. The ply count is 0 in each row, so the id is used for it.
    auto keys = [](const std::vector<NormalizedGame>& rows, GameSort sort) {
        std::vector<std::string> out;
        out.reserve(rows.size());
        for (const auto& g : rows)
            out.push_back(sort == GameSort::Date ? g.date.value_or("-") + " " + g.time.value_or("-")
                          : sort == GameSort::WhiteElo ? std::to_string(g.white_elo.value_or(-1))
                                                       : std::to_string(g.id));
        return out;
    };
    // The reference: runs the plain list statement on the test's own connection, without the
    // choice of plan that get_games makes.
    auto plain = [&](const GameQueryJs& q) {
        std::vector<NormalizedGame> rows;
        auto statement = sql::prepare(db.sql(), game_list_query(q));
        EXPECT_TRUE(statement.has_value());
        while (*statement->step()) rows.push_back(normalize_game(read_joined_row(*statement)));
        return rows;
    };
    auto game_ids = [](const std::vector<NormalizedGame>& rows) {
        std::vector<std::int32_t> out;
        out.reserve(rows.size());
        for (const auto& g : rows) out.push_back(g.id);
        return out;
    };
    // Counted, a page past the middle is read from the other end: the same games in the
    // same order, ties included (the order ends with the id). Counted and filtered, a page
    // near an end is read in the order of the sort key (through its index, or by id, or as
    // SQLite plans it where the key has no index): the same games again.
    enum class Filter { none, ratings, result };
    // Four sort keys, two directions, three filters, counted or not, and fourteen pages make 672
    // comparisons.
    for (auto sort : {GameSort::Date, GameSort::WhiteElo, GameSort::Id, GameSort::PlyCount}) {
        for (auto direction : {SortDirection::Asc, SortDirection::Desc}) {
            for (auto filter : {Filter::none, Filter::ratings, Filter::result}) {
                for (bool counted : {false, true}) {
                    // The pages sit around the borders. Of 3000 games, page 120 of 25 is the last
                    // full one and page 121 is empty. White won the 1000 games whose number is
                    // divisible by 3, so page 41 of 25 and page 11 of 100 both start at offset
                    // 1000, just past that filter's end.
                    for (auto [page, size] : {std::pair{1, 25},
                                              {3, 25},
                                              {1, 1000},
                                              {41, 25},
                                              {60, 50},
                                              {118, 25},
                                              {120, 25},
                                              {121, 25},
                                              {2, 1000},
                                              {3, 999},
                                              {11, 100},
                                              {4, 700},
                                              {19, 100},
                                              {23, 100}}) {
                        GameQueryJs q;
                        // The first field is skipCount, hence the negation.
                        q.options = QueryOptions<GameSort>{!counted, page, size, sort, direction};
                        if (filter == Filter::ratings) {
                            q.sides = Sides::Any;
                            q.range1 = Range{1000, 1090};
                        }
                        if (filter == Filter::result) q.outcome = "1-0";
                        auto fast = get_games(core.state.databases, db.path(), q);
                        ASSERT_TRUE(fast.has_value()) << fast.error().display();
                        auto expected = plain(q);
                        // Equal keys alone would allow tied rows to change places, so the ids are
                        // compared as well.
                        EXPECT_EQ(keys(fast->data, sort), keys(expected, sort));
                        EXPECT_EQ(game_ids(fast->data), game_ids(expected))
                            << int(sort) << " " << int(direction) << " " << int(filter) << " "
                            << counted << " " << page << "x" << size;
                    }
                }
            }
        }
    }
    // The first page of the games that White won walks the date index (a thousand games
    // pass, of three thousand), but only when their number is known.
    auto connection = get_db_or_create(core.state.databases, db.path());
    // This connection comes from the pool, since the next checks ask for the chosen statement
    // directly instead of for its rows.
    ASSERT_TRUE(connection.has_value());
    GameQueryJs won;
    won.options = QueryOptions<GameSort>{false, 1, 25, GameSort::Date, SortDirection::Desc};
    won.outcome = "1-0";
    // The last argument is the number of matching games. With 1000 known, the statement names the
    // date index; without it, the check that follows expects the plain statement.
    EXPECT_NE(game_page_query(core.state.databases, db.path(), connection->get(), won, 1000)
                  ->sql.find("`Games` INDEXED BY `games_date_idx`"),
              std::string::npos);
    EXPECT_EQ(game_page_query(core.state.databases, db.path(), connection->get(), won)->sql,
              game_list_query(won).sql);

    // With a game that names no player, deep pages take the full join again.
    GameQueryJs deep;
    // The offset is 49 * 25 = 1225 and the count is skipped, so this is a deep page that does not
    // know how many rows there are.
    deep.options = QueryOptions<GameSort>{true, 50, 25, GameSort::WhiteElo, SortDirection::Asc};
    // First it is shown that such a page does get a statement of its own; otherwise the equality
    // at the end would prove nothing.
    EXPECT_NE(game_page_query(core.state.databases, db.path(), connection->get(), deep)->sql,
              game_list_query(deep).sql);
    db.exec(
        "INSERT INTO Games (EventID, SiteID, WhiteID, BlackID, Moves, PlyCount, WhiteMaterial, "
        "BlackMaterial, PawnHome, WhiteElo) VALUES (0, 0, 99, 1, x'', 0, 0, 0, 0, 1000);");
    // The insert above went through the test's connection and left the write generation as it was.
    // This command changes it, which is what tells the shared state that the file has been
    // written.
    EXPECT_EQ(call("delete_db_game", {{"file", db.path()}, {"gameId", 1}}), nullptr);  // a write
    // A game without its White player has an id but no row in the full join. Counting ids alone
    // would shift the pages by one, so the plain statement has to be used.
    EXPECT_EQ(game_page_query(core.state.databases, db.path(), connection->get(), deep)->sql,
              game_list_query(deep).sql);
}

}  // namespace
}  // namespace tarvenel::db
