// The PGN import against real files: new and existing databases, bad games, compressed
// input, failures that must leave nothing behind, and the search aids stored per game.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "db/encoding.h"
#include "db/game_parser.h"
#include "db/import.h"
#include "db/mod.h"
#include "db_fixture.h"
#include "pgn/reader.h"
#include "rules/fen.h"

namespace tarvenel::db {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using testing::TempFolder;
using Json = nlohmann::json;

// Runs PGN imports into SQLite files in a temporary folder, then reads the result through a
// separate read-only connection and compares it with literal values. One test instead drives the
// harness as a child process, with one JSON request per line, and kills it in the middle of an
// import. The last test needs no database: it replays parsed games and holds their stored material
// and pawn values against each position. In the tests that call the import directly, the folder is
// declared before the Databases state, so the state is destroyed before the folder is removed.
std::string fixture(const std::string& name) {
    return std::string(TARVENEL_SOURCE_DIR) + "/tests/fixtures/db/" + name;
}

Result<ImportSummary> import(Databases& state, const std::string& pgn, const std::string& db,
                             std::optional<std::int64_t> timestamp = std::nullopt) {
    ImportRequest request;
    request.pgn = pgn;
    request.db_path = db;
    request.timestamp = timestamp;
    // Quotes of both kinds and a semicolon would break an SQL statement put together from text, so
    // the title shows whether it arrives unchanged.
    request.title = "Title 'with' \"quotes\"; and more";
    request.threads = 2;
    return import_pgn(state, request);
}

sql::Connection open(const std::string& path) {
    auto connection = sql::Connection::open(path, sql::OpenMode::read_only);
    EXPECT_TRUE(connection.has_value()) << path;
    return std::move(*connection);
}

// Returns the first column of the first row. The two markers keep a missing row and a NULL apart
// from an empty string, which is a valid expected value. A query that cannot be prepared also
// gives "<no row>".
std::string text(sql::Connection& c, const std::string& query) {
    auto s = c.prepare(query);
    EXPECT_TRUE(s.has_value()) << query;
    if (!s || !*s->step()) return "<no row>";
    return s->is_null(0) ? "<null>" : std::string(s->column_text(0));
}

TEST(Import, NewDatabaseHoldsTheGamesAsWrittenWithInfoAndIndexes) {
    TempFolder dir;
    Databases state;
    std::string db = dir.file("new.db3");
    auto summary = import(state, fixture("roundtrip.pgn"), db);
    ASSERT_TRUE(summary.has_value()) << summary.error().display();
    EXPECT_EQ(summary->stored, 3u);
    EXPECT_TRUE(summary->created);
    EXPECT_EQ(state.db_pools.size(), 0u) << "the import keeps out of the pool map";

    auto c = open(db);
    EXPECT_EQ(text(c, "SELECT Value FROM Info WHERE Name = 'Title'"),
              "Title 'with' \"quotes\"; and more");
    // The request sets no description, and it is stored as an empty string, not as NULL.
    EXPECT_EQ(text(c, "SELECT Value FROM Info WHERE Name = 'Description'"), "");
    EXPECT_EQ(text(c, "SELECT Value FROM Info WHERE Name = 'Version'"), "1.0.0");
    // Three games can name at most six players, three events and three sites, so counts of 7, 4
    // and 4 include rows that no game supplied.
    EXPECT_EQ(
        text(c,
             "SELECT group_concat(Name || '=' || Value, ' ') FROM Info WHERE Name LIKE '%Count'"),
        "GameCount=3 PlayerCount=7 EventCount=4 SiteCount=4");
    EXPECT_EQ(c.query_int64("SELECT count(*) FROM pragma_index_list('Games')")->value(), 7);
    // SQLite records WAL mode in the file itself, while the other journal modes belong to a
    // connection. A fresh connection that reports "delete" therefore shows that the file was not
    // left in WAL mode.
    EXPECT_EQ(text(c, "PRAGMA journal_mode"), "delete") << "a new file is left with a journal";

    // Values as written, the un-escaped ones un-escaped, the rest kept.
    EXPECT_EQ(text(c, "SELECT Round FROM Games WHERE ID = 1"), "1.10");
    // Behind the C++ escaping, the event keeps a backslash before each quote, player 1 has bare
    // quotes, and player 2 keeps two backslashes.
    EXPECT_EQ(text(c, "SELECT Name FROM Events WHERE ID = 1"), "Club \\\"A\\\" Open");
    EXPECT_EQ(text(c, "SELECT Name FROM Players WHERE ID = 1"), "O'Neil, \"Jim\"");
    EXPECT_EQ(text(c, "SELECT Name FROM Players WHERE ID = 2"), "Back\\\\slash");
    // In SQL, joining text with NULL gives NULL, so ifnull is needed to see a missing rating
    // beside the other one.
    EXPECT_EQ(text(c, "SELECT WhiteElo || '/' || ifnull(BlackElo, 'null') FROM Games WHERE ID = 1"),
              "2400/null");
    EXPECT_EQ(text(c, "SELECT Result FROM Games WHERE ID = 2"), "1/2");
    // Moves is a blob with one byte per ply, so its length has to equal PlyCount.
    EXPECT_EQ(text(c, "SELECT PlyCount || ' ' || length(Moves) FROM Games WHERE ID = 1"), "7 7");
    // The game whose moves stood after two empty lines keeps them and its FEN.
    EXPECT_EQ(text(c, "SELECT PlyCount FROM Games WHERE ID = 3"), "4");
    EXPECT_EQ(text(c, "SELECT FEN FROM Games WHERE ID = 3"),
              "rnbqkbnr/pppp1ppp/8/4p3/4P3/8/PPPP1PPP/RNBQKBNR w KQkq - 0 2");
}

TEST(Import, BadGamesAreSkippedAndTheRestStored) {
    TempFolder dir;
    Databases state;
    std::string pgn = dir.file("bad.pgn");
    // The text opens with a UTF-8 byte order mark and CRLF line ends and goes on with plain LF.
    // The s suffix makes a std::string of the full literal length; a plain character pointer would
    // end at the NUL byte in the last game.
    testing::write_file(
        pgn,
        "\xEF\xBB\xBF[White \"Caf\xE9\"]\r\n[Black \"ok\"]\r\n\r\n1. e4 e5 *\r\n\r\n"
        "[White \"illegal\"]\n\n1. e4 e4 *\n\n"
        "[White \"null move\"]\n\n1. e4 -- *\n\n"
        "[White \"960\"]\n[FEN \"bqnb1rkr/pp3ppp/3ppn2/2p5/5P2/P2P4/NPP1P1PP/BQ1BNRKR w HFhf - 2 9\"]\n\n1. g3 *\n\n"
        "[White \"bad fen\"]\n[FEN \"8/8/8 w\"]\n\n1. e4 *\n\n"
        "[White \"standard fen after another\"]\n[FEN \"8/8/8/8/8/8/8/K6k w - - 0 1\"]\n"
        "[FEN \"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1\"]\n\n1. e4 *\n\n"
        "[White \"nul\"]\n[Black \"a\0b\"]\n\n1. d4 {x} d5 *\n"s);
    auto summary = import(state, pgn, dir.file("bad.db3"));
    ASSERT_TRUE(summary.has_value()) << summary.error().display();
    // Of seven games the first, the sixth and the last are stored. The illegal move, the null
    // move, the start with HFhf castling rights and the FEN of three ranks account for the four
    // skipped.
    EXPECT_EQ(summary->stored, 3u);
    EXPECT_EQ(summary->skipped, 4u);
    auto c = open(dir.file("bad.db3"));
    // The byte E9 before the closing quote is not valid UTF-8 and becomes U+FFFD, the bytes EF BF
    // BD.
    EXPECT_EQ(text(c, "SELECT Name FROM Players WHERE ID = 1"), "Caf\xEF\xBF\xBD");
    // The later FEN tag wins: e4 is impossible in the first position, which has only kings, yet
    // one ply is stored. The standard start is stored as NULL.
    EXPECT_EQ(text(c,
                   "SELECT ifnull(FEN, 'null') || ' ' || PlyCount FROM Games g JOIN Players p ON "
                   "p.ID = g.WhiteID WHERE p.Name = 'standard fen after another'"),
              "null 1");
    // SQLite's length() of a text stops at the first NUL and would give 1; as a blob, the bytes a,
    // NUL and b count as 3.
    EXPECT_EQ(c.query_int64("SELECT length(CAST(Name AS BLOB)) FROM Players WHERE Name LIKE 'a%'")
                  ->value(),
              3);
}

TEST(Import, LargeInputsSplitForTheParsersOnlyBetweenGames) {
    // Comments that hold what looks like the start of a game, ";" comments with braces,
    // escape lines: several MiB of them, so that the input is cut into many pieces.
    const std::string games =
        "[Event \"a\"]\n[White \"w\"]\n\n1. e4 {a comment\n\n[Event \"inside\"]\n\n} e5 2. Nf3 *\n\n"
        "[Event \"b\"]\n\n1. d4 ; a { that never closes\nd5 2. c4 *\n"
        "% an escaped line\n"
        "[Event \"c\"]\n\n1. c4 e5\n[Event \"d\"]\n[Round \"{\"]\n\n1. Nf3 {x} (1. e4) d5 *\n\n";
    std::string input;
    while (input.size() < (std::size_t{5} << 20)) input += games;
    TempFolder dir;
    Databases state;
    testing::write_file(dir.file("big.pgn"), input);
    auto summary = import(state, dir.file("big.pgn"), dir.file("big.db3"));
    ASSERT_TRUE(summary.has_value()) << summary.error().display();
    // Only whole copies were appended, so the division leaves no remainder.
    std::uint64_t copies = input.size() / games.size();
    // Each copy holds four games, a to d. The "inside" tag belongs to a comment, so a cut there
    // would split game a and change the count.
    EXPECT_EQ(summary->stored, 4 * copies);
    EXPECT_EQ(summary->skipped, 0u);
    auto c = open(dir.file("big.db3"));
    // Games a and b have three plies, c and d two. Game c has no result and ends at the next tag,
    // and the move in the parentheses of d is not counted.
    EXPECT_EQ(
        text(c, "SELECT group_concat(p) FROM (SELECT DISTINCT PlyCount p FROM Games ORDER BY p)"),
        "2,3");
}

TEST(Import, TimestampSkipsGamesPlayedAtOrBeforeIt) {
    // 2024.01.02 03:04:05 UTC
    const std::int64_t t = 1704164645;
    struct Case {
        std::optional<std::string> date, time;
        std::int64_t timestamp;
        bool skipped;
    } cases[] = {
        {"2024.01.02", "03:04:05", t, true},
        {"2024.01.02", "03:04:05", t - 1, false},
        {"2024.01.02", std::nullopt, t + 999999, false},
        {"2024.??.??", "03:04:05", t + 999999, false},
        {"2023.12.31", "23:59:59", t, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(played_at_or_before(c.date, c.time, c.timestamp), c.skipped)
            << c.date.value_or("-") << " " << c.time.value_or("-") << " " << c.timestamp;
}

TEST(Import, IntoAnExistingFileAddsGamesAndKeepsItsInfo) {
    TempFolder dir;
    Databases state;
    std::string db = dir.file("twice.db3");
    ASSERT_TRUE(import(state, fixture("roundtrip.pgn"), db).has_value());
    {
        // A changed title and a dropped index mark the file, so that the second import can be seen
        // to leave both as they are. The block closes this connection before the next steps.
        auto c = sql::Connection::open(db, sql::OpenMode::read_write);
        ASSERT_TRUE(c->execute(
            "UPDATE Info SET Value = 'kept' WHERE Name = 'Title'; DROP INDEX games_date_idx"));
    }
    // A reader in the interface holds the file while the import runs.
    auto reader = get_db_or_create(state, db);
    ASSERT_TRUE(reader.has_value());
    auto tx = sql::Transaction::begin(reader->get());
    // A plain BEGIN in SQLite takes no lock before the first read, so this query makes sure that
    // the transaction holds a read lock when the import starts.
    ASSERT_TRUE((*reader)->query_int64("SELECT count(*) FROM Games").has_value());
    // The commit has to come from another thread, because the import below occupies this one while
    // the lock is still held.
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        (void)tx->commit();
    });
    auto again = import(state, fixture("roundtrip.pgn"), db);
    // Joined before the next assertion: a failed ASSERT returns from the test, and destroying a
    // thread that is still joinable ends the whole process. The thread also uses tx by reference.
    release.join();
    ASSERT_TRUE(again.has_value()) << again.error().display();
    EXPECT_FALSE(again->created);
    auto c = open(db);
    EXPECT_EQ(text(c, "SELECT Value FROM Info WHERE Name = 'Title'"), "kept");
    // The same three games are added a second time, giving 6; nothing filters duplicates. Their
    // player names are reused, so the players stay at 7.
    EXPECT_EQ(text(c, "SELECT Value FROM Info WHERE Name = 'GameCount'"), "6");
    // One less than the 7 of a new file: the import does not bring back the dropped index.
    EXPECT_EQ(c.query_int64("SELECT count(*) FROM pragma_index_list('Games')")->value(), 6);
    EXPECT_EQ(c.query_int64("SELECT count(*) FROM Players")->value(), 7);
}

TEST(Import, ZeroByteFileIsANewDatabase) {
    TempFolder dir;
    Databases state;
    std::string db = dir.file("empty.db3");
    testing::write_file(db, "");
    auto summary = import(state, fixture("roundtrip.pgn"), db);
    ASSERT_TRUE(summary.has_value()) << summary.error().display();
    // The flag is about the database, not the file: an empty file that already exists still counts
    // as created.
    EXPECT_TRUE(summary->created);
    auto c = open(db);
    EXPECT_EQ(text(c, "SELECT Value FROM Info WHERE Name = 'GameCount'"), "3");
}

TEST(Import, FailuresLeaveNothingBehind) {
    TempFolder dir;
    Databases state;
    std::string pgn_text = testing::read_file(fixture("roundtrip.pgn"));
    std::string many;
    // Gives 2000 x 3 = 6000 games, the number expected from the whole compressed files at the end.
    for (int i = 0; i < 2000; ++i) many += pgn_text;
    testing::write_file(dir.file("many.pgn"), many);
    // The zstd and bzip2 commands must be installed. The rest of the test needs their output, so a
    // failure ends it here.
    ASSERT_EQ(
        std::system(
            ("zstd -q -f " + dir.file("many.pgn") + " -o " + dir.file("many.pgn.zst")).c_str()),
        0);
    ASSERT_EQ(std::system(("bzip2 -k -f " + dir.file("many.pgn")).c_str()), 0);
    for (std::string name : {"many.pgn.zst", "many.pgn.bz2"}) {
        std::string whole = testing::read_file(dir.file(name));
        // Two thirds of the file keep a valid beginning, so the error comes from a stream that
        // breaks off, not from an unknown format.
        testing::write_file(dir.file("cut-" + name), whole.substr(0, whole.size() * 2 / 3));
    }

    // A missing PGN file creates nothing.
    auto missing = import(state, dir.file("nowhere.pgn"), dir.file("a.db3"));
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().kind(), ErrorKind::Io);
    EXPECT_FALSE(fs::exists(dir.file("a.db3")));

    for (std::string name : {"cut-many.pgn.zst", "cut-many.pgn.bz2"}) {
        // A new file is removed again.
        std::string fresh = dir.file("fresh.db3");
        auto cut = import(state, dir.file(name), fresh);
        ASSERT_FALSE(cut.has_value()) << name;
        EXPECT_EQ(cut.error().kind(), ErrorKind::Io) << name;
        EXPECT_FALSE(fs::exists(fresh)) << name;
        // SQLite keeps its rollback journal under this name. One left behind could be played back
        // into a later database of the same name.
        EXPECT_FALSE(fs::exists(fresh + "-journal")) << name;

        // An existing file gets nothing of this import.
        std::string existing = dir.file("existing.db3");
        ASSERT_TRUE(import(state, fixture("roundtrip.pgn"), existing).has_value());
        auto into = import(state, dir.file(name), existing);
        ASSERT_FALSE(into.has_value()) << name;
        EXPECT_EQ(into.error().kind(), ErrorKind::Io);
        auto c = open(existing);
        // Games inserted before the read error have to be gone again. GameCount is a stored value
        // of its own and is checked separately.
        EXPECT_EQ(c.query_int64("SELECT count(*) FROM Games")->value(), 3) << name;
        EXPECT_EQ(text(c, "SELECT Value FROM Info WHERE Name = 'GameCount'"), "3");
        // Without this the second round would import into the first round's file and find 6 games
        // instead of 3.
        fs::remove(existing);
    }
    // The whole compressed files import every game.
    for (std::string name : {"many.pgn.zst", "many.pgn.bz2"}) {
        std::string db = dir.file(name + ".db3");
        auto whole = import(state, dir.file(name), db);
        ASSERT_TRUE(whole.has_value()) << whole.error().display();
        EXPECT_EQ(whole->stored, 6000u) << name;
    }
}

TEST(Import, OldFilesThatDeclareRoundIntegerStayReadable) {
    TempFolder dir;
    Databases state;
    std::string db = dir.file("old.db3");
    {
        // This older schema declares Round as INTEGER and has no PuzzleAnalysed column. The block
        // closes the connection before the import opens the file.
        auto c = sql::Connection::open(db, sql::OpenMode::read_write_create);
        ASSERT_TRUE(c->execute(
            "CREATE TABLE Info (Name TEXT UNIQUE NOT NULL, Value TEXT);"
            "CREATE TABLE Events (ID INTEGER PRIMARY KEY AUTOINCREMENT, Name TEXT UNIQUE);"
            "CREATE TABLE Sites (ID INTEGER PRIMARY KEY AUTOINCREMENT, Name TEXT UNIQUE);"
            "CREATE TABLE Players (ID INTEGER PRIMARY KEY, Name TEXT UNIQUE, Elo INTEGER);"
            "CREATE TABLE Games (ID INTEGER PRIMARY KEY AUTOINCREMENT, EventID INTEGER, SiteID INTEGER,"
            " Date TEXT, UTCTime TEXT, Round INTEGER, WhiteID INTEGER, WhiteElo INTEGER, BlackID INTEGER,"
            " BlackElo INTEGER, WhiteMaterial INTEGER, BlackMaterial INTEGER, Result INTEGER,"
            " TimeControl TEXT, ECO TEXT, PlyCount INTEGER, FEN TEXT, Moves BLOB, PawnHome BLOB);"
            "INSERT INTO Players VALUES (0, 'Unknown', NULL); INSERT INTO Events VALUES (0, 'Unknown');"
            "INSERT INTO Sites VALUES (0, 'Unknown');"));
    }
    ASSERT_TRUE(import(state, fixture("roundtrip.pgn"), db).has_value());
    // Under INTEGER affinity SQLite turns the text 1.10 into the number 1.1, while "?" is no
    // number and stays text. A new file keeps "1.10".
    auto c = open(db);
    // The old declaration keeps SQLite's number text; the migration added the new column.
    EXPECT_EQ(text(c, "SELECT group_concat(Round, ' ') FROM Games"), "1.1 ? 3");
    // sum() over nothing but NULLs gives NULL, so "0" shows that the added column holds real
    // zeros.
    EXPECT_EQ(text(c, "SELECT sum(PuzzleAnalysed) FROM Games"), "0");
}

// ---------------------------------------------------------------------------
// A core killed during an import

/// The harness as a child process with its own per-user folders under `home`: requests go
/// to its standard input, its answer and event lines come from its standard output.
class HarnessProcess {
public:
    explicit HarnessProcess(const fs::path& home) {
        int in[2], out[2];
        // Close-on-exec keeps the parent's pipe ends out of the child; the copies made by dup2
        // below do not carry the flag. A child holding the write end of its own input would never
        // see that input end, and finish() would wait forever.
        EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
        EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        std::vector<std::string> env;
        // The caller's HOME and XDG_ variables are left out, so the child does not get the real
        // user's folders from them.
        for (char** e = environ; *e; ++e)
            if (!std::string_view(*e).starts_with("XDG_") &&
                !std::string_view(*e).starts_with("HOME="))
                env.emplace_back(*e);
        for (const char* name : {"DATA", "CONFIG", "STATE", "DOCUMENTS"})
            env.push_back(fmt::format("XDG_{}_{}={}", name,
                                      name == std::string_view("DOCUMENTS") ? "DIR" : "HOME",
                                      (home / name).string()));
        // These pointers lead into the strings of env, so env must not change until the child has
        // been spawned.
        std::vector<char*> envp;
        envp.reserve(env.size() + 1);
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        char* argv[] = {const_cast<char*>(TARVENEL_HARNESS_PATH), nullptr};
        EXPECT_EQ(::posix_spawn(&pid_, TARVENEL_HARNESS_PATH, &actions, nullptr, argv, envp.data()),
                  0);
        // The parent closes the child's two pipe ends next. If it kept the write end of the
        // output, line() would never see the end of the output after the child is gone.
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        input_ = in[1];
        // The stream takes over the descriptor, and the fclose in the destructor closes both.
        output_ = ::fdopen(out[0], "r");
    }
    // The object owns a process and two pipe ends; a second owner would close and wait for them
    // twice.
    HarnessProcess(const HarnessProcess&) = delete;
    HarnessProcess& operator=(const HarnessProcess&) = delete;
    HarnessProcess(HarnessProcess&&) = delete;
    HarnessProcess& operator=(HarnessProcess&&) = delete;
    ~HarnessProcess() {
        // A test that returns early leaves no child running. The check matters because kill() with
        // a process ID of -1 would signal every process the user may signal.
        if (pid_ > 0) kill();
        if (output_) std::fclose(output_);
    }

    void send(const std::string& line) {
        std::string text = line + "\n";
        EXPECT_EQ(::write(input_, text.data(), text.size()), ssize_t(text.size()));
    }
    /// The next output line; none once the output ends.
    std::optional<std::string> line() {
        // getline allocates the buffer and may do so even at the end of the output, so it is freed
        // on both paths. The returned text keeps its newline, which is why callers compare
        // beginnings.
        char* text = nullptr;
        std::size_t capacity = 0;
        ssize_t length = ::getline(&text, &capacity, output_);
        std::optional<std::string> out;
        if (length >= 0) out.emplace(text, std::size_t(length));
        std::free(text);
        return out;
    }
    void kill() {
        ::kill(pid_, SIGKILL);
        // SIGKILL cannot be caught, so the child gets no chance to clean up. Waiting here makes
        // sure it is gone before the test looks at its files.
        end();
    }
    /// Closes the input and waits for the exit; the exit status.
    int finish() {
        // The end of its input tells the harness to leave. The result is the raw wait status,
        // where 0 means a normal exit with code 0.
        end();
        return status_;
    }

private:
    // The input is closed before the wait, since a child still reading it would not exit. Both
    // members go back to -1, so a second call does nothing.
    void end() {
        if (input_ >= 0) ::close(input_);
        input_ = -1;
        if (pid_ > 0) ::waitpid(pid_, &status_, 0);
        pid_ = -1;
    }
    pid_t pid_ = -1;
    int input_ = -1;
    FILE* output_ = nullptr;
    // Starts as -1 so that a child never waited for cannot pass as a clean exit.
    int status_ = -1;
};

TEST(Import, AKilledImportNeverLeavesAPartialDatabase) {
    TempFolder home;
    // The child gets home/DATA as its data folder, and its cleanup at the start is expected to
    // cover this subfolder.
    const fs::path folder = home.path / "DATA" / "org.tarvenel.app" / "db";
    fs::create_directories(folder);
    const std::string target = (folder / "new.db3").string();
    constexpr int kGames = 10000;
    std::string pgn;
    for (int i = 0; i < kGames; ++i)
        pgn += fmt::format(
            "[White \"w{}\"]\n[Black \"b{}\"]\n\n1. e4 e5 2. Nf3 Nc6 3. Bb5 a6 4. Ba4 Nf6 *\n\n",
            i % 97, i);
    testing::write_file(home.file("games.pgn"), pgn);
    const std::string request =
        Json{{"id", 1},
             {"cmd", "convert_pgn"},
             {"args", {{"file", home.file("games.pgn")}, {"dbPath", target}, {"title", "t"}}}}
            .dump();
    // Counts the work files of an unfinished import. Companion files with the same prefix count
    // too, so the checks below ask for at least one, not for exactly one.
    auto leftovers = [&] {
        int count = 0;
        for (const auto& entry : fs::directory_iterator(folder))
            count += entry.path().filename().string().starts_with(".new.db3.import-");
        return count;
    };
    // The row count alone would not show whether the later steps were done, so the stored
    // GameCount and the seven indexes are checked too.
    auto expect_whole_database = [&] {
        auto c = open(target);
        EXPECT_EQ(text(c, "PRAGMA integrity_check"), "ok");
        EXPECT_EQ(text(c, "SELECT count(*) FROM Games"), std::to_string(kGames));
        EXPECT_EQ(text(c, "SELECT Value FROM Info WHERE Name = 'GameCount'"),
                  std::to_string(kGames));
        EXPECT_EQ(text(c, "SELECT count(*) FROM pragma_index_list('Games')"), "7");
    };
    /// Starts an import and kills the core once it reported `events` progress events, and a
    /// moment of up to `delay` after.
    auto kill_during_import = [&](int events, std::chrono::microseconds delay) {
        HarnessProcess core(home.path);
        core.send(request);
        while (events > 0) {
            auto line = core.line();
            ASSERT_TRUE(line) << "the core ended before it was killed";
            if (line->find("\"convert_progress\"") != std::string::npos) --events;
            // An import may finish with fewer events than asked for. The harness then waits for
            // input, and another line() would block forever.
            if (line->starts_with("{\"id\":1")) break;  // finished already
        }
        // The delay moves the kill to points between events, including work that reports no
        // progress.
        std::this_thread::sleep_for(delay);
        core.kill();
    };

    std::mt19937 random(std::random_device{}());
    // Each round waits for 1 to 10 events and up to 100 ms more. Afterwards the target is either
    // absent or complete, and it is removed so that the next round also starts without it.
    for (int kill = 0; kill < 6; ++kill) {
        kill_during_import(
            std::uniform_int_distribution(1, kGames / 1000)(random),
            std::chrono::microseconds(std::uniform_int_distribution(0, 100'000)(random)));
        if (fs::exists(target)) {
            expect_whole_database();
            fs::remove(target);
        }
    }

    // What a killed import left goes at the next start, and at the next import into its path.
    kill_during_import(1, {});
    EXPECT_FALSE(fs::exists(target));
    EXPECT_GE(leftovers(), 1);
    // This process gets no request and sees its input end at once, so the cleanup can only come
    // from its start.
    EXPECT_EQ(HarnessProcess(home.path).finish(), 0);
    EXPECT_EQ(leftovers(), 0);
    kill_during_import(1, {});
    EXPECT_GE(leftovers(), 1);
    HarnessProcess core(home.path);
    core.send(request);
    std::optional<std::string> answer;
    // Passes over progress lines up to the answer. If the output ends first, answer is empty and
    // the assertion below fails.
    while ((answer = core.line()) && !answer->starts_with("{\"id\":1")) {
    }
    ASSERT_TRUE(answer);
    EXPECT_EQ(Json::parse(*answer)["ok"],
              Json::parse(fmt::format(R"({{"imported":{},"skipped":0,"truncated":0}})", kGames)));
    EXPECT_EQ(core.finish(), 0);
    EXPECT_EQ(leftovers(), 0);
    expect_whole_database();
}

// ---------------------------------------------------------------------------
// The search aids

int material(const rules::Position& p, rules::Color c) { return p.board().material_points(c); }

// The stored values are bounds that let a search rule out a game: no position has less material
// than the minimum, and each bit in the pawn mask stands for a pawn at home throughout. In the
// first game White falls from 2 points to 1 and ends with a queen worth 9, so the final material
// would be a wrong minimum.
TEST(SearchAids, StoredMinimaAndPawnMaskHoldForEveryPositionOfTheGame) {
    const char* games[] = {
        // en passant, then the side that lost the pawn promotes
        "[FEN \"4k3/8/8/8/1p6/8/P6P/4K3 w - - 0 1\"]\n\n1. a4 bxa3 2. h4 Kd7 3. h5 Kc6 4. h6 Kb5 5. h7 "
        "Kb4 6. h8=Q a2 7. Qd4+ Kb3 8. Qd1+ Kb2 9. Qd2+ Kb1 10. Ke2 a1=Q *",
        // a capturing promotion, and captures of every kind
        "1. e4 d5 2. exd5 Qxd5 3. Nc3 Qa5 4. d4 c6 5. Nf3 Bg4 6. Bf4 e6 7. h3 Bxf3 8. Qxf3 Bb4 "
        "9. Be2 Nd7 10. a3 O-O-O 11. axb4 Qxa1+ 12. Kd2 Qxh1 13. Qxc6+ bxc6 14. Ba6# 1-0",
        "[FEN \"1n2k3/P7/8/8/8/8/8/4K3 w - - 0 1\"]\n\n1. axb8=Q+ Kd7 *",
        "1. e4 *",
        "*",
    };
    for (const char* text : games) {
        GameParser parser(std::nullopt);
        pgn::Reader reader{std::string_view(text)};
        while (reader.read_game(parser).status == pgn::ReadStatus::game) {
        }
        // Called after the last game is read and before games() is used.
        parser.finish();
        ASSERT_EQ(parser.games().size(), 1u) << text;
        const ParsedGame& game = parser.games().front();
        rules::Setup setup = game.fen ? *rules::read_fen(*game.fen) : rules::Setup::standard();
        auto position = encoding::start_position(setup);
        ASSERT_TRUE(position.has_value());
        // Decoding checks each index against the legal moves, so the lookup in the loop below
        // stays in range.
        auto sans = encoding::decode_moves(setup, game.moves);
        ASSERT_TRUE(sans.has_value()) << text;
        if (!game.fen) {  // packed in the parser's replay as the search list's own replay does
            const auto replayed = search::pack_stored_game(game.moves, std::nullopt);
            EXPECT_EQ(game.packed.bytes, replayed.bytes) << text;
            EXPECT_EQ(game.packed.plies, replayed.plies) << text;
            EXPECT_EQ(game.packed.chain.order, replayed.chain.order) << text;
            EXPECT_EQ(game.packed.chain.known, replayed.chain.known) << text;
            EXPECT_TRUE(game.packed.chain.complete) << text;
        }
        rules::Position p = *position;
        // A game of n moves has n + 1 positions. The exit sits after the checks so that the
        // position after the last move is covered too.
        for (std::size_t ply = 0;; ++ply) {
            EXPECT_LE(game.white_material, material(p, rules::WHITE)) << text << " ply " << ply;
            EXPECT_LE(game.black_material, material(p, rules::BLACK)) << text << " ply " << ply;
            // No stored bit may be missing from the mask of this position.
            EXPECT_EQ(game.pawn_home & ~pawn_home_mask(p), 0) << text << " ply " << ply;
            if (ply == game.moves.size()) break;
            auto legal = p.legal_moves();
            p.play(legal[game.moves[ply]]);
        }
    }
    // A full side is 8 pawns + 6 for knights + 6 for bishops + 10 for rooks + 9 for the queen =
    // 39. The mask has 16 bits with White in the low byte; e4 clears bit 4, so 65535 - 16 = 65519.
    struct Expected {
        const char* text;
        int white, black, pawn_home;
    } known[] = {{"*", 39, 39, 65535}, {"1. e4 *", 39, 39, 65519}};
    for (const auto& k : known) {
        GameParser parser(std::nullopt);
        pgn::Reader reader{std::string_view(k.text)};
        while (reader.read_game(parser).status == pgn::ReadStatus::game) {
        }
        parser.finish();
        ASSERT_EQ(parser.games().size(), 1u);
        EXPECT_EQ(parser.games()[0].white_material, k.white);
        EXPECT_EQ(parser.games()[0].black_material, k.black);
        EXPECT_EQ(parser.games()[0].pawn_home, k.pawn_home);
    }
}

}  // namespace
}  // namespace tarvenel::db
