// The whole-database commands through the real command table and dispatcher: import with
// its progress events, export and the round trip, summary, indexes and removal.

#include <filesystem>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../core/test_core.h"
#include "commands/table.h"
#include "db/import.h"
#include "db/mod.h"
#include "db/schema.h"
#include "db_fixture.h"

namespace tarvenel::db {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;
using Json = nlohmann::json;

std::string fixture(const std::string& name) {
    return std::string(TARVENEL_SOURCE_DIR) + "/tests/fixtures/db/" + name;
}

// Each test gets a fresh core and temporary folder, so open databases and recorded events do not
// carry over from one test to the next.
class DatabaseCommands : public ::testing::Test {
protected:
    tarvenel::testing::TestCore core;
    commands::Dispatcher dispatcher{commands::command_table()};
    TempFolder dir;

    // The arguments pass through text because the tests build them with a different JSON type from
    // the one the dispatcher takes. An unhandled name fails the test here, and a default answer
    // lets the caller go on.
    commands::Answer call(std::string_view name, const Json& args) {
        auto answer = core.call(dispatcher, name,
                                commands::Payload{wire::Json::parse(args.dump()), std::nullopt});
        EXPECT_TRUE(answer.has_value()) << name;
        return answer.value_or(commands::Answer{});
    }
    // The assertion leaves only this helper, so after a failure the calling test still runs its
    // next lines.
    void ok(std::string_view name, const Json& args) {
        auto answer = call(name, args);
        ASSERT_TRUE(answer.ok) << name << ": " << answer.json;
    }
    // Imports the shared PGN fixture under the title "T" and returns the path of the new database.
    std::string import_fixture(const std::string& name) {
        std::string db = dir.file(name);
        ok("convert_pgn", {{"file", fixture("roundtrip.pgn")}, {"dbPath", db}, {"title", "T"}});
        return db;
    }
    // Renders the games as one text, a line per game. It joins names instead of printing row IDs,
    // so two databases compare equal even if their players were numbered differently. quote()
    // keeps NULL apart from empty text and stops a single NULL from turning the whole line into
    // NULL.
    std::string rows(const std::string& db) {
        auto c = sql::Connection::open(db, sql::OpenMode::read_only);
        auto s = c->prepare(
            "SELECT group_concat(quote(e.Name) || quote(s.Name) || quote(g.Date) || quote(g.Round) || quote(w.Name) ||"
            " quote(b.Name) || quote(g.Result) || quote(g.WhiteElo) || quote(g.BlackElo) || quote(g.ECO) ||"
            " quote(g.TimeControl) || quote(g.FEN) || hex(g.Moves) || g.WhiteMaterial || g.BlackMaterial ||"
            " g.PawnHome, char(10)) FROM Games g JOIN Players w ON w.ID = g.WhiteID JOIN Players b ON"
            " b.ID = g.BlackID JOIN Events e ON e.ID = g.EventID JOIN Sites s ON s.ID = g.SiteID ORDER BY g.ID");
        EXPECT_TRUE(s.has_value());
        EXPECT_TRUE(*s->step());
        return std::string(s->column_text(0));
    }
};

TEST_F(DatabaseCommands, ImportReportsProgressBeforeEveryThousandthGame) {
    std::string many;
    // 2500 games shared among seven White names, so the count of games differs clearly from the
    // count of players.
    for (int i = 0; i < 2500; ++i)
        many += "[White \"p" + std::to_string(i % 7) + "\"]\n\n1. e4 e5 2. Nf3 *\n\n";
    testing::write_file(dir.file("many.pgn"), many);
    ok("convert_pgn", {{"file", dir.file("many.pgn")},
                       {"dbPath", dir.file("many.db3")},
                       {"timestamp", nullptr},
                       {"title", "Many"},
                       {"description", "d"}});
    std::vector<std::int64_t> counts;
    for (const auto& [event, payload] : core.sink.events()) {
        ASSERT_EQ(event, "convert_progress");
        auto value = Json::parse(payload);
        ASSERT_TRUE(value.is_array() && value.size() == 2) << payload;
        counts.push_back(value[0]);
    }
    // A report comes when the number of games done so far is a multiple of 1000. With 2500 games
    // that gives 0, 1000 and 2000, and none for the final count.
    EXPECT_EQ(counts, (std::vector<std::int64_t>{0, 1000, 2000}));

    auto missing =
        call("convert_pgn",
             {{"file", dir.file("nowhere.pgn")}, {"dbPath", dir.file("x.db3")}, {"title", ""}});
    EXPECT_FALSE(missing.ok);
    EXPECT_NE(missing.json.find("nowhere.pgn"), std::string::npos) << missing.json;
    // A failed import must not leave an empty database behind.
    EXPECT_FALSE(fs::exists(dir.file("x.db3")));
}

TEST_F(DatabaseCommands, ExportReadsBackToTheSameRows) {
    std::string db = import_fixture("first.db3");
    std::string pgn = dir.file("out.pgn");
    // The export has to replace an existing file completely, which the check for this text further
    // down confirms.
    testing::write_file(pgn, "old contents");
    ok("export_to_pgn", {{"file", db}, {"destFile", pgn}});
    std::string text = testing::read_file(pgn);
    // Quotes inside a tag value are written with a backslash, otherwise the value would end too
    // early when read back.
    EXPECT_NE(text.find("[White \"O'Neil, \\\"Jim\\\"\"]\n"), std::string::npos) << text;
    EXPECT_NE(text.find("[Event \"Club \\\"A\\\" Open\"]\n"), std::string::npos);
    // This game starts from a set position with Black to move, so its numbering begins at "12..."
    // and not at 1. It also covers promotion to a queen and to a knight.
    EXPECT_NE(text.find("\n12... h1=Q+ 13. Kd2 Qh6+ 14. Kc2 Kd7 15. a8=N *\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find("\n1. e4 e5 2. Qh5 Nc6 3. Bc4 Nf6 4. Qxf7# 1-0\n"), std::string::npos);
    EXPECT_EQ(text.find("old contents"), std::string::npos);
    // Importing the exported text again and comparing the rows shows that nothing stored in these
    // columns is lost on the way.
    ok("convert_pgn", {{"file", pgn}, {"dbPath", dir.file("second.db3")}, {"title", "T"}});
    EXPECT_EQ(rows(db), rows(dir.file("second.db3")));
    // A finished export must not leave a temporary file beside its target.
    for (const auto& entry : fs::directory_iterator(dir.path))
        EXPECT_EQ(entry.path().extension() != ".tmp", true) << entry.path();
}

TEST_F(DatabaseCommands, ExportRefusesItsOwnDatabaseAndWritesUndecodableGamesWithoutMoves) {
    std::string db = import_fixture("first.db3");
    std::string before = testing::read_file(db);
    // The "./" makes the target a different string for the same file, so comparing the two paths
    // as text would not catch it.
    auto onto_itself = call("export_to_pgn", {{"file", db}, {"destFile", dir.file("./first.db3")}});
    EXPECT_FALSE(onto_itself.ok);
    EXPECT_EQ(testing::read_file(db), before);

    auto no_folder =
        call("export_to_pgn", {{"file", db}, {"destFile", dir.file("no/such/folder.pgn")}});
    EXPECT_FALSE(no_folder.ok);
    // Error 2 is "no such file or directory": the export does not create missing folders.
    EXPECT_NE(no_folder.json.find("os error 2"), std::string::npos) << no_folder.json;

    {
        // Damages the database directly, since an import would not store such rows. The inner
        // scope closes this connection before the export reads the file.
        auto c = sql::Connection::open(db, sql::OpenMode::read_write);
        ASSERT_TRUE(c->execute(
            "UPDATE Games SET Moves = x'FF' WHERE ID = 1; UPDATE Games SET FEN = 'junk' WHERE ID = 3;"
            "UPDATE Sites SET Name = 'two' || char(13, 10) || 'lines' WHERE Name = 'Riga'"));
    }
    ok("export_to_pgn", {{"file", db}, {"destFile", dir.file("out.pgn")}});
    std::string text = testing::read_file(dir.file("out.pgn"));
    // Carriage return and line feed each become one space, so a tag stays on one line.
    EXPECT_NE(text.find("[Site \"two  lines\"]\n"), std::string::npos) << text;
    // The PlyCount tag still says 7 although the moves can no longer be decoded, and the move text
    // shrinks to the result alone.
    EXPECT_NE(text.find("[PlyCount \"7\"]\n\n1-0\n\n"), std::string::npos) << text;
}

TEST_F(DatabaseCommands, SummaryTitleAndIndexes) {
    std::string db = import_fixture("info.db3");
    auto info = call("get_db_info", {{"file", db}});
    ASSERT_TRUE(info.ok) << info.json;
    auto value = Json::parse(info.json);
    EXPECT_EQ(value["title"], "T");
    EXPECT_EQ(value["description"], "");
    EXPECT_EQ(value["player_count"], 7);
    EXPECT_EQ(value["event_count"], 4);
    EXPECT_EQ(value["game_count"], 3);
    EXPECT_EQ(value["storage_size"], fs::file_size(db));
    EXPECT_EQ(value["filename"], "info.db3");
    EXPECT_EQ(value["indexed"], true);

    ok("delete_indexes", {{"file", db}});
    EXPECT_EQ(Json::parse(call("get_db_info", {{"file", db}}).json)["indexed"], false);
    ok("create_indexes", {{"file", db}});
    // The second call finds the indexes already there and must still succeed.
    ok("create_indexes", {{"file", db}});
    EXPECT_EQ(Json::parse(call("get_db_info", {{"file", db}}).json)["indexed"], true);

    // The generation is compared before and after an edit: a write through a command has to change
    // it.
    auto generation = write_generation(core.state.databases, db);
    ok("edit_db_info", {{"file", db}, {"title", nullptr}, {"description", "about"}});
    EXPECT_NE(write_generation(core.state.databases, db), generation);
    {
        // Removes the title behind the commands' back. A database without that row is then
        // reported as "Untitled".
        auto c = sql::Connection::open(db, sql::OpenMode::read_write);
        ASSERT_TRUE(c->execute("DELETE FROM Info WHERE Name = 'Title'"));
    }
    value = Json::parse(call("get_db_info", {{"file", db}}).json);
    EXPECT_EQ(value["title"], "Untitled");
    EXPECT_EQ(value["description"], "about");

    // Without an application-data folder a bare name cannot be placed.
    auto relative = call("get_db_info", {{"file", "info.db3"}});
    EXPECT_FALSE(relative.ok);
    // Editing must open an existing file only; opening with permission to create would leave a new
    // database at the mistyped path.
    auto missing = call("edit_db_info", {{"file", dir.file("none.db3")}, {"title", "x"}});
    EXPECT_FALSE(missing.ok);
    EXPECT_NE(missing.json.find("unable to open database file"), std::string::npos) << missing.json;
    EXPECT_FALSE(fs::exists(dir.file("none.db3")));
}

TEST_F(DatabaseCommands, ListingManyDatabasesKeepsFewFilesOpen) {
    // Counts this process's open descriptors through /proc. Listing that folder takes a descriptor
    // too, but it is in both counts and cancels out in the difference.
    auto open_files = [] {
        return std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator());
    };
    const int databases = 60;
    for (int i = 0; i < databases; ++i) {
        // The connection closes at the end of each round, so these setup connections are not part
        // of the count taken before the listing.
        auto c = sql::Connection::open(dir.file(std::to_string(i) + ".db3"),
                                       sql::OpenMode::read_write_create);
        // A single transaction without syncing spares a disk flush for each statement of the
        // schema.
        ASSERT_TRUE(c->execute("PRAGMA synchronous = OFF; BEGIN;"));
        ASSERT_TRUE(c->execute(schema::kCreateBatch));
        ASSERT_TRUE(c->execute("COMMIT"));
    }
    auto before = open_files();
    for (int i = 0; i < databases; ++i)
        ok("get_db_info", {{"file", dir.file(std::to_string(i) + ".db3")}});
    // Every database keeps its pool, so the low file count below does not come from pools being
    // dropped.
    EXPECT_EQ(core.state.databases.db_pools.size(), static_cast<std::size_t>(databases));
    // One connection stays open per database, not a pool's worth.
    EXPECT_LE(open_files() - before, databases + 4);
}

TEST_F(DatabaseCommands, DeleteDatabaseRemovesOnlyGameDatabases) {
    std::string db = import_fixture("gone.db3");
    // Opens the database so that it has a pool. The check before the delete makes the pool's
    // absence afterwards mean something.
    ok("get_db_info", {{"file", db}});
    // Files beside the database belong to it. If they outlived it, a new database at the same path
    // would meet leftovers of the old one.
    testing::write_file(db + "-journal", "");
    testing::write_file(db + ".search", "");  // the position search's list of its games
    ASSERT_TRUE(core.state.databases.db_pools.find(db));
    ok("delete_database", {{"file", db}});
    EXPECT_FALSE(fs::exists(db));
    EXPECT_FALSE(fs::exists(db + "-journal"));
    EXPECT_FALSE(fs::exists(db + ".search"));
    EXPECT_FALSE(core.state.databases.db_pools.find(db));
    // The path still has a nonzero write generation once its pool is gone.
    EXPECT_NE(write_generation(core.state.databases, db), 0u);

    auto missing = call("delete_database", {{"file", db}});
    EXPECT_FALSE(missing.ok);
    EXPECT_NE(missing.json.find("os error 2"), std::string::npos) << missing.json;

    // A file that is not a database, and further down a folder, must be refused and left as they
    // were.
    std::string notes = dir.file("notes.txt");
    testing::write_file(notes, "keep me");
    EXPECT_FALSE(call("delete_database", {{"file", notes}}).ok);
    EXPECT_EQ(testing::read_file(notes), "keep me");
    EXPECT_FALSE(call("delete_database", {{"file", dir.path.string()}}).ok);
    EXPECT_TRUE(fs::exists(dir.path));
}

// Runs seven commands against two changes of the file. Each run has its own database, first opened
// and searched so that the core holds state from the old file.
TEST_F(DatabaseCommands, AFileReplacedOrDeletedUnderAnOpenDatabaseIsReopenedOrReportedGone) {
    // Another program renames a copy over an open database, or deletes it: each command then
    // answers from the file at the path, or says there is none, and never from the old file.
    auto games_of = [](const std::string& white, int count) {
        std::string text;
        for (int i = 0; i < count; ++i)
            text += fmt::format(
                "[White \"{0}\"]\n[Black \"{0} {1}\"]\n[Result \"1-0\"]\n\n"
                "1. e4 e5 1-0\n\n",
                white, i);
        return text;
    };
    // Old has two games and New three, and their players' names differ. An answer from the wrong
    // file therefore shows in both the counts and the names; "New 2", for example, is the Black
    // player of the third new game only.
    const std::string old_games = dir.file("old.pgn"), new_games = dir.file("new.pgn");
    testing::write_file(old_games, games_of("Old", 2));
    testing::write_file(new_games, games_of("New", 3));
    // A page of 10 holds all the games of either file.
    const Json list = {{"options",
                        {{"skipCount", false},
                         {"page", 1},
                         {"pageSize", 10},
                         {"sort", "id"},
                         {"direction", "asc"}}}};
    const Json start_position = {
        {"position",
         {{"fen", "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1"},
          {"type_", "exact"}}}};
    // Gives the game count and title as a short text such as "3 New", or the error itself when the
    // command fails.
    auto summary = [&](const std::string& db) {
        auto info = call("get_db_info", {{"file", db}});
        if (!info.ok) return info.json;
        auto value = Json::parse(info.json);
        return fmt::format("{} {}", value["game_count"].get<int>(),
                           value["title"].get<std::string>());
    };

    struct Case {
        std::string command;
        Json args;             // besides the database's path under `path_key`
        std::string path_key;  // the argument naming the database
        std::string answer_has;
        std::string summary_after;  // games and title once the copy is in place
    };
    // The summaries follow from New's three games: deleting one leaves 2, and importing three more
    // gives 6. That import keeps the title "New", because the database already exists. The search
    // expects 3 White wins, where a result remembered from the old file would say 2.
    const Case cases[] = {
        {"get_games", {{"query", list}}, "file", R"("white":"New")", "3 New"},
        {"get_players", {{"query", list}}, "file", R"("name":"New 2")", "3 New"},
        {"get_db_info", Json::object(), "file", R"("game_count":3)", "3 New"},
        {"search_position",
         {{"query", start_position}, {"tabId", "t"}},
         "file",
         R"("white":3)",
         "3 New"},
        {"edit_db_info", {{"title", "Edited"}}, "file", "null", "3 Edited"},
        {"delete_db_game", {{"gameId", 1}}, "file", "null", "2 New"},
        {"convert_pgn", {{"file", new_games}, {"title", "Unused"}}, "dbPath", "", "6 New"},
    };
    for (const auto& c : cases) {
        for (const bool replaced : {true, false}) {
            SCOPED_TRACE(c.command + (replaced ? " after a replacement" : " after a delete"));
            const std::string db = dir.file(c.command + (replaced ? "-replaced.db3" : "-gone.db3"));
            ok("convert_pgn", {{"file", old_games}, {"dbPath", db}, {"title", "Old"}});
            ok("get_games", {{"file", db}, {"query", list}});
            // Leaves a search result for the old file behind, which the same search must not reuse
            // after the change.
            ok("search_position", {{"file", db}, {"query", start_position}, {"tabId", "t"}});
            if (replaced) {
                const std::string copy = db + ".copy";
                ok("convert_pgn", {{"file", new_games}, {"dbPath", copy}, {"title", "New"}});
                // The rename puts a different file at the path, while a connection opened earlier
                // still refers to the old one.
                fs::rename(copy, db);
            } else {
                fs::remove(db);
            }
            Json args = c.args;
            // An import names its database "dbPath", since its "file" is the PGN to read.
            args[c.path_key] = db;
            auto answer = call(c.command, args);
            if (replaced) {
                EXPECT_TRUE(answer.ok) << answer.json;
                EXPECT_NE(answer.json.find(c.answer_has), std::string::npos) << answer.json;
                EXPECT_EQ(summary(db), c.summary_after);
            } else if (c.path_key == "dbPath") {
                EXPECT_TRUE(answer.ok) << answer.json;  // an import makes a new database
                // With the old file gone the import starts a new database, so only its three games
                // are there and the given title is used this time.
                EXPECT_EQ(summary(db), "3 Unused");
            } else {
                EXPECT_FALSE(answer.ok);
                EXPECT_NE(answer.json.find(db + " (no such file)"), std::string::npos)
                    << answer.json;
                // A command that reports the file as missing must not create it again by opening
                // it.
                EXPECT_FALSE(fs::exists(db));
            }
        }
    }
}

TEST_F(DatabaseCommands, ImportAnswersWithTheGamesItCouldNotStore) {
    // Five games, one for each outcome: stored, illegal move, older than the timestamp, unreadable
    // FEN and cut off inside a variation.
    testing::write_file(
        dir.file("mixed.pgn"),
        "[White \"a\"]\n[Date \"2024.01.02\"]\n[UTCTime \"10:00:00\"]\n\n1. e4 *\n\n"
        "[White \"illegal\"]\n\n1. e4 e4 *\n\n"
        "[White \"old\"]\n[Date \"2000.01.01\"]\n[UTCTime \"10:00:00\"]\n\n1. d4 *\n\n"
        "[White \"bad fen\"]\n[FEN \"8/8/8 w\"]\n\n1. e4 *\n\n"
        "[White \"cut short\"]\n\n1. e4 e5 (1... c5\n\n2. Nf3\n");
    // Games left out for the timestamp are no failure and count in neither number; a game
    // cut short is stored with what it has, and counted too.
    auto answer = call("convert_pgn", {{"file", dir.file("mixed.pgn")},
                                       {"dbPath", dir.file("mixed.db3")},
                                       {"timestamp", 1'000'000'000},
                                       {"title", "M"}});
    ASSERT_TRUE(answer.ok) << answer.json;
    // "a" and "cut short" are imported, "illegal" and "bad fen" are skipped, and "cut short"
    // counts as truncated as well. "old" dates from January 2000, before the limit of
    // 1,000,000,000 seconds (September 2001), so no number includes it. A game without a date
    // passes the limit.
    EXPECT_EQ(Json::parse(answer.json),
              Json::parse(R"({"imported": 2, "skipped": 2, "truncated": 1})"));
}

TEST_F(DatabaseCommands, EachDeleteCommandRemovesOnlyAFileOfItsOwnKind) {
    const std::string game = import_fixture("games.db3");
    const std::string puzzles = dir.file("puzzles.db3");
    ok("create_puzzle_database", {{"path", puzzles}});
    const std::string other = dir.file("other.db3");
    // Has a table named Games but not the rest of the schema, so that name alone must not make it
    // a game database.
    ASSERT_TRUE(sql::Connection::open(other, sql::OpenMode::read_write_create)
                    ->execute("CREATE TABLE Games (x);"));
    const std::string empty = dir.file("empty.db3");
    // SQLite opens an empty file as a database without tables, so opening successfully is no proof
    // of the kind either.
    testing::write_file(empty, "");
    const std::string pgn = dir.file("games.pgn");
    testing::write_file(pgn, "[Event \"x\"]\n\n1. e4 *\n");
    const std::string link = dir.file("link.db3");
    // The link points to a real game database and still has to be refused: a delete command takes
    // the file itself, not a link to it.
    fs::create_symlink(game, link);

    struct Case {
        std::string path;
        bool game_database;
        bool puzzle_database;
    };
    // Only the first two files have an owner among the commands, so each command must refuse five
    // of the six.
    const Case cases[] = {
        {game, true, false},   {puzzles, false, true}, {other, false, false},
        {empty, false, false}, {pgn, false, false},    {link, false, false},
    };
    for (const auto& [command, kind] :
         {std::pair{"delete_database", "game"}, std::pair{"delete_puzzle_database", "puzzle"}}) {
        const bool games = std::string_view(command) == "delete_database";
        for (const auto& c : cases) {
            const bool own = games ? c.game_database : c.puzzle_database;
            // The matching deletes would succeed, so they wait until the end. The game database is
            // also the target of the link and has to exist until then.
            if (own) continue;
            const std::string before = testing::read_file(c.path);
            auto answer = call(command, {{games ? "file" : "path", c.path}});
            EXPECT_FALSE(answer.ok) << command << " " << c.path;
            // The answer is a JSON string, so the expected message is dumped as JSON to get the
            // same quotes and escapes.
            EXPECT_EQ(answer.json,
                      Json(fmt::format("not a {} database file: {}", kind, c.path)).dump());
            // Looks at the link itself and not at its target, while the read on the next line
            // follows it and shows that the target is unchanged.
            EXPECT_TRUE(fs::exists(fs::symlink_status(c.path))) << command << " " << c.path;
            EXPECT_EQ(testing::read_file(c.path), before);
        }
    }
    // Both files survived the other command's refusal, and now each goes with the command of its
    // own kind.
    ok("delete_database", {{"file", game}});
    ok("delete_puzzle_database", {{"path", puzzles}});
    EXPECT_FALSE(fs::exists(game));
    EXPECT_FALSE(fs::exists(puzzles));
}

}  // namespace
}  // namespace tarvenel::db
