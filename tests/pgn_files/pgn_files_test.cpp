/*
 * Tests counting, reading, writing and deleting single games of a PGN file by their zero-based
 * index, directly and through the command dispatcher. Most tests build a file from numbered games,
 * edit it, and compare the raw bytes with the same numbered games joined by hand. The fixture's
 * offset cache is shared by the calls of a test: a count fills it, deep reads and writes can start
 * from it, and a change to the file must make it void. Other tests hold the game boundaries
 * against the PGN reader, the lexer and the database import, and check that a refused, interrupted
 * or concurrent edit loses nothing.
 */
#include "pgn_files/pgn_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <sys/wait.h>

#include <csignal>
#include <random>

#include "../core/test_core.h"
#include "base/file.h"
#include "commands/table.h"
#include "db/databases.h"
#include "db/export.h"
#include "db/import.h"
#include "lexer/lexer.h"
#include "pgn/reader.h"
#include "sql/connection.h"

namespace tarvenel::pgn_files {
namespace {

namespace fs = std::filesystem;

// The number stands in both the tag and the comment, so a text made of halves of two games equals
// neither. The closing blank line belongs to the game, which lets games be joined into a file
// without separators.
std::string game(int i) {
    return "[Event \"G" + std::to_string(i) + "\"]\n[Site \"?\"]\n\n1. e4 e5 {" +
           std::to_string(i) + "} 1-0\n\n";
}
// The range is half open: games(0, 100) holds games 0 to 99, so its size is also the byte offset
// at which game 100 begins.
std::string games(int from, int to) {
    std::string out;
    for (int i = from; i < to; ++i) out += game(i);
    return out;
}

class PgnFiles : public ::testing::Test {
protected:
    /// The games of a database in order: each one's ply count, and its moves with its start
    /// position.
    static std::vector<std::pair<std::int64_t, std::string>> games_in(const fs::path& db) {
        std::vector<std::pair<std::int64_t, std::string>> out;
        auto c = sql::Connection::open(db.string(), sql::OpenMode::read_only);
        EXPECT_TRUE(c.has_value()) << db;
        if (!c) return out;
        // The moves are turned into hex so that binary data can be compared and printed as text. A
        // missing FEN becomes an empty string, because joining with NULL would make the whole
        // column NULL.
        auto s = c->prepare(
            "SELECT PlyCount, hex(Moves) || ' ' || ifnull(FEN, '') FROM Games ORDER BY ID");
        EXPECT_TRUE(s.has_value());
        if (!s) return out;
        // A failed step ends the loop just as the last row does, so callers must check the number
        // of rows they get.
        while (auto row = s->step()) {
            if (!*row) break;
            out.emplace_back(s->column_int64(0), std::string(s->column_text(1)));
        }
        return out;
    }

    void SetUp() override {
        // mkdtemp writes the chosen name over the X characters, so the pattern has to be a
        // writable array and not a pointer to a literal.
        char pattern[] = "/tmp/tarvenel-pgn-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override {
        // With an error code the removal does not throw on a file system error, so a failed
        // cleanup does not turn into a test failure.
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    // An existing file of that name is truncated and written anew. Tests that reuse a name
    // therefore also exercise the shared cache against changed content.
    fs::path file(const std::string& name, const std::string& bytes) {
        fs::path path = dir / name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    static std::string contents(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Both ends of the range are inclusive, so read(path, n, n) asks for one game. A failure is
    // reported here and gives an empty list, which lets the calling test go on to its own
    // comparison.
    std::vector<std::string> read(const fs::path& path, int start, int end) {
        auto texts = read_games(path, start, end, offsets);
        EXPECT_TRUE(texts) << texts.error().display();
        return texts ? *texts : std::vector<std::string>{};
    }
    int count(const fs::path& path) {
        auto n = count_pgn_games(path, offsets);
        EXPECT_TRUE(n) << n.error().display();
        // No count is negative, so after a failure the caller's comparison fails too.
        return n ? *n : -1;
    }

    fs::path dir;
    // The test framework builds a new fixture object for each test, so offsets carry over between
    // calls in a test but not from one test to the next.
    PgnOffsetCache offsets;
};

TEST_F(PgnFiles, CountsCachesEveryHundredthGameAndReadsDeepGames) {
    auto path = file("many.pgn", games(0, 250));
    EXPECT_EQ(count(path), 250);
    auto cached = offsets.find(path.string());
    ASSERT_TRUE(cached);
    // 250 games give two entries, the starts of games 100 and 200. Game 0 has no entry.
    EXPECT_EQ(cached->offsets,
              (std::vector<std::uint64_t>{games(0, 100).size(), games(0, 200).size()}));
    // The indexes lie on both sides of the cached offsets: 99 comes before the first one, 100 is
    // exactly on it, and 230 needs 30 more games skipped after the offset of game 200.
    for (int n : {0, 99, 100, 199, 230, 249})
        EXPECT_EQ(read(path, n, n), std::vector{game(n)}) << n;
    EXPECT_EQ(read(path, 248, 400), (std::vector{game(248), game(249)}));
    EXPECT_TRUE(read(path, 320, 320).empty());
    EXPECT_TRUE(read(path, 5, 4).empty());  // reversed: nothing, and no huge allocation
    // The length of this range, end - start + 1, does not fit in 32 bits, so it must be neither
    // computed in that width nor reserved in advance.
    EXPECT_EQ(read(path, 0, std::numeric_limits<std::int32_t>::max()).size(), 250u);
    auto negative = read_games(path, -1, 3, offsets);
    ASSERT_FALSE(negative);
    EXPECT_EQ(negative.error().display(), "Invalid game index -1");
}

TEST_F(PgnFiles, GameBoundaries) {
    // Each case gives the bytes of a file and the exact text expected for each game, blank lines
    // included. The number of texts is also the expected count.
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<std::string> games;
    } cases[] = {
        {"empty", "", {}},
        {"text before the first tag is a game",
         "\n{intro}\n\n[A \"1\"]\n1. e4 *\n",
         {"\n{intro}\n\n", "[A \"1\"]\n1. e4 *\n"}},
        {"a [ line after movetext splits",
         "[A \"1\"]\n1. e4\n[%clk]\n*\n",
         {"[A \"1\"]\n1. e4\n", "[%clk]\n*\n"}},
        {"carriage returns stay",
         "[A \"1\"]\r\n\r\n1. e4 *\r\n\r\n[B \"2\"]\r\n*",
         {"[A \"1\"]\r\n\r\n1. e4 *\r\n\r\n", "[B \"2\"]\r\n*"}},
        {"byte-order mark left out",
         "\xEF\xBB\xBF[A \"1\"]\n*\n\n[B \"2\"]\n*\n",
         {"[A \"1\"]\n*\n\n", "[B \"2\"]\n*\n"}},
        // Not UTF-8: read as Latin-1, never dropped.
        {"latin-1 line kept",
         "[A \"1\"]\n{caf\xE9}\n*\n\n[B \"2\"]\n*\n",
         {"[A \"1\"]\n{caf\xC3\xA9}\n*\n\n", "[B \"2\"]\n*\n"}},
        // Lines of a brace comment belong to it, whatever they begin with.
        {"[ lines inside a comment",
         "[A \"1\"]\n\n1. e4 {see\n[x]\nnote\n[y]\n} e5 *\n\n[B \"2\"]\n*\n",
         {"[A \"1\"]\n\n1. e4 {see\n[x]\nnote\n[y]\n} e5 *\n\n", "[B \"2\"]\n*\n"}},
        {"a comment that closes on a [ line",
         "[A \"1\"]\n{a\n[b} e4\n[C \"3\"]\n*\n",
         {"[A \"1\"]\n{a\n[b} e4\n", "[C \"3\"]\n*\n"}},
        {"no comment opens in a tag, after ; or on a % line",
         "[A \"{\"]\n1. e4 ; {\n%{\n*\n[B \"2\"]\n*\n",
         {"[A \"{\"]\n1. e4 ; {\n%{\n*\n", "[B \"2\"]\n*\n"}},
        // Blank space before the first game is its own, as after any game.
        {"blank lines before the first tag", "\n \n[A \"1\"]\n*\n\n", {"\n \n[A \"1\"]\n*\n\n"}},
        {"empty lines inside the movetext",
         "[A \"1\"]\n\n1. e4\n\n{c}\n\n(1. d4)\n\ne5 *\n\n[B \"2\"]\n*\n",
         {"[A \"1\"]\n\n1. e4\n\n{c}\n\n(1. d4)\n\ne5 *\n\n", "[B \"2\"]\n*\n"}},
        {"games without tags after a result",
         "[A \"1\"]\n\n1. e4 1-0\n\n{after it}\n\n1. d4 *\n%x\n\n1. c4",
         {"[A \"1\"]\n\n1. e4 1-0\n\n{after it}\n\n", "1. d4 *\n%x\n\n", "1. c4"}},
    };
    for (const auto& c : cases) {
        auto path = file("boundaries.pgn", c.bytes);
        EXPECT_EQ(count(path), int(c.games.size())) << c.name;
        EXPECT_EQ(read(path, 0, 10), c.games) << c.name;
        // The import reads as many games from the same bytes.
        ::pgn::Reader reader{std::string_view(c.bytes)};
        ::pgn::Visitor ignore;
        // A game that fails to parse is counted as well, since the loop stops at the end of input
        // alone. What is compared is where games begin and end, not whether their moves make
        // sense.
        std::size_t imported = 0;
        while (reader.read_game(ignore).status != ::pgn::ReadStatus::end_of_input) ++imported;
        EXPECT_EQ(imported, c.games.size()) << c.name;
    }
}

TEST_F(PgnFiles, WritesExpectingAGameRefuseWhenItChangedOrWasReadIncompletely) {
    auto path = file("e.pgn", games(0, 3));
    // Index 1 is the second game, so this is the text of game(1), and the error messages below,
    // which count from one, call it game 2.
    const std::string read_then = read(path, 1, 1)[0];
    // What was read, blank space at its ends aside: written.
    ASSERT_TRUE(write_game(path.string(), 1, game(7), offsets, "\n" + read_then + "\n\n"));
    EXPECT_EQ(contents(path), game(0) + game(7) + game(2));

    // Changed since: refused, the file left as it is.
    auto changed = write_game(path.string(), 1, game(8), offsets, read_then);
    // The file now holds game(7) at index 1 while the caller still expects game(1), so saving
    // would overwrite a change the caller has not seen.
    ASSERT_FALSE(changed);
    EXPECT_EQ(changed.error().display(), "Not saved: game 2 of " + path.string() +
                                             " has changed in the file since it was read");
    EXPECT_EQ(contents(path), game(0) + game(7) + game(2));

    // Read incompletely: a text cut short, or one holding more than the game.
    for (const std::string& cut :
         {std::string("[Event \"G7\"]\n\n1. e4 {open"),
          std::string("[Event \"G7\"]\n\n1. e4 (1. d4\n"), game(7) + game(2)}) {
        // The three texts have an open comment, an open variation and a second game. They also
        // differ from the stored game, yet the message must name the incomplete reading and not a
        // change in the file.
        auto refused = write_game(path.string(), 1, game(8), offsets, cut);
        ASSERT_FALSE(refused) << cut;
        EXPECT_TRUE(refused.error().display().starts_with("Not saved: game 2 of " + path.string() +
                                                          " was read incompletely ("))
            << refused.error().display();
    }
    EXPECT_EQ(contents(path), game(0) + game(7) + game(2));

    // No game 3 yet: an empty text is what was read there.
    ASSERT_TRUE(write_game(path.string(), 3, game(9), offsets, ""));
    // The file has four games by now, so index 5 holds nothing that could match the expected text.
    // Without an expectation such an index would append; with one it is refused, and the count
    // stays at four.
    EXPECT_FALSE(write_game(path.string(), 5, game(9), offsets, game(1)));
    EXPECT_EQ(count(path), 4);
}

// The fixtures of tests/fixtures/pgn/blank_lines: empty lines in every place a line can
// stand. Every reader of a file gives the same games: the count, the index (read_games, then
// each game again through the offsets), the PGN reader over the whole file, lex_pgn over
// each game's text, the import; each game written back over itself leaves the file as it was,
// and the import, done twice, exported and imported again, keeps every move.
TEST_F(PgnFiles, GameBoundariesAgreeOverFilesWithEmptyLines) {
    struct Fixture {
        const char* name;
        std::vector<std::int64_t> plies;  ///< of each game's main line
        // How many games end inside an open comment or variation. The checks on writing back
        // further down take a value above zero to mean that every game of the fixture is cut, so a
        // fixture mixing whole and cut games would not fit them.
        std::uint64_t truncated;
    } fixtures[] = {
        {"example.pgn", {6}, 0},
        {"before_first_comment.pgn", {4, 1}, 0},
        {"between_moves.pgn", {9}, 0},
        {"variations.pgn", {5, 3}, 0},
        {"after_result.pgn", {7, 4, 2, 1}, 0},
        {"several_blank_lines.pgn", {3, 1}, 0},
        {"crlf.pgn", {3, 1}, 0},
        {"truncated.pgn", {2, 2}, 2},
    };
    testing::TestCore core;
    for (const auto& f : fixtures) {
        SCOPED_TRACE(f.name);
        const std::string bytes =
            contents(fs::path(TARVENEL_SOURCE_DIR) / "tests/fixtures/pgn/blank_lines" / f.name);
        auto path = file(f.name, bytes);
        const std::size_t n = f.plies.size();

        EXPECT_EQ(count(path), int(n));
        const auto texts = read(path, 0, 1000);
        ASSERT_EQ(texts.size(), n);
        std::string joined;
        for (const auto& text : texts) joined += text;
        // The texts joined together must give the whole file apart from the byte-order mark, so no
        // blank line between games is lost or handed out twice. This works for UTF-8 fixtures;
        // Latin-1 bytes would come back converted.
        EXPECT_EQ(joined, bytes.starts_with("\xEF\xBB\xBF") ? bytes.substr(3) : bytes);
        for (std::size_t i = 0; i < n; ++i)
            EXPECT_EQ(read(path, int(i), int(i)), std::vector{texts[i]});

        ::pgn::Reader reader{std::string_view(bytes)};
        ::pgn::Visitor ignore;
        std::size_t read_whole = 0, cut = 0;
        for (::pgn::ReadResult r;
             (r = reader.read_game(ignore)).status != ::pgn::ReadStatus::end_of_input;) {
            ++read_whole;
            if (r.cut != ::pgn::Cut::none) ++cut;
        }
        EXPECT_EQ(read_whole, n);
        EXPECT_EQ(cut, f.truncated);

        for (std::size_t i = 0; i < n; ++i) {
            auto tokens = lexer::lex_pgn(texts[i]);
            if (!tokens) {  // only a comment that runs to the end of the text
                EXPECT_TRUE(tokens.error().display().ends_with("is never closed")) << texts[i];
                continue;
            }
            // Moves count towards the main line at depth zero alone: "1. e4 (1. d4) e5" gives 2,
            // not 3. A variation left open at the end keeps the depth above zero, which does not
            // disturb the moves counted before it.
            std::int64_t depth = 0, main_line = 0;
            for (const auto& token : *tokens) {
                if (std::holds_alternative<lexer::ParenOpen>(token)) ++depth;
                if (std::holds_alternative<lexer::ParenClose>(token)) --depth;
                if (std::holds_alternative<lexer::San>(token) && depth == 0) ++main_line;
            }
            EXPECT_EQ(main_line, f.plies[i]) << texts[i];
        }

        db::Databases state;
        // The database state is shared by the imports and the export of one fixture, while each
        // call builds a new request and can name another file and database.
        auto import = [&](const fs::path& pgn, const fs::path& db) {
            db::ImportRequest request;
            request.pgn = pgn;
            request.db_path = db.string();
            request.title = "t";
            request.threads = 2;
            return db::import_pgn(state, request);
        };
        const fs::path first = dir / "first.db3", again = dir / "again.db3",
                       exported = dir / "exported.pgn";
        // The directory lives as long as the test, so the databases of the previous fixture are
        // still there. An import adds to an existing database, and the old rows would spoil the
        // counts below.
        fs::remove(first);
        fs::remove(again);
        for (int twice = 0; twice < 2; ++twice) {
            auto summary = import(path, first);
            ASSERT_TRUE(summary) << summary.error().display();
            // The second import must store as many games as the first: games already in the
            // database are neither skipped nor merged.
            EXPECT_EQ(summary->stored, n);
            EXPECT_EQ(summary->skipped, 0u);
            EXPECT_EQ(summary->truncated, f.truncated);
        }
        ASSERT_TRUE(core.runtime.block_on(db::export_to_pgn(first, exported, state)));
        auto reimported = import(exported, again);
        ASSERT_TRUE(reimported) << reimported.error().display();
        // Games that were cut short in the source are exported as complete ones, so even
        // truncated.pgn comes back with no open comment or variation.
        EXPECT_EQ(reimported->truncated, 0u);
        const auto stored = games_in(first), round_trip = games_in(again);
        // Rows come in ID order, so the first import fills indexes 0 to n - 1 and the second n to
        // 2n - 1. With n = 4, game 1 is compared with row 5.
        ASSERT_EQ(stored.size(), 2 * n);
        std::vector<std::int64_t> plies;
        for (std::size_t i = 0; i < n; ++i) {
            plies.push_back(stored[i].first);
            EXPECT_EQ(stored[i], stored[n + i]) << "game " << i << " imported again";
        }
        EXPECT_EQ(plies, f.plies);
        EXPECT_EQ(round_trip, stored);

        // Each game written back over itself, as the board saves it: the same file.
        for (std::size_t i = 0; i < n; ++i) {
            // The same text serves as new content and as expected old content. For whole games the
            // write must succeed and change nothing; for cut ones the expectation check refuses
            // it, so the file equals the original bytes in both cases.
            auto written = write_game(path.string(), int(i), texts[i], offsets, texts[i]);
            if (f.truncated > 0) {
                ASSERT_FALSE(written);
                EXPECT_TRUE(written.error().display().starts_with("Not saved:"));
            } else {
                ASSERT_TRUE(written) << written.error().display();
            }
        }
        EXPECT_EQ(contents(path), bytes);
    }
}

TEST_F(PgnFiles, LongLinesAcrossBufferRefills) {
    std::string comment(200'000, 'x');
    std::string text = "[A \"1\"]\n{" + comment + "}\n*\n\n" + game(1);
    auto path = file("long.pgn", text);
    EXPECT_EQ(count(path), 2);
    EXPECT_EQ(read(path, 1, 1), std::vector{game(1)});
    // Game 0 is everything before game(1), the blank line after the result included. Comparing
    // sizes keeps a failure from printing 200,000 characters.
    EXPECT_EQ(read(path, 0, 0)[0].size(), text.size() - game(1).size());
}

TEST_F(PgnFiles, WriteReplacesAppendsAndCreates) {
    auto path = file("w.pgn", games(0, 3));
    ASSERT_TRUE(write_game(path.string(), 1, game(7), offsets));
    EXPECT_EQ(contents(path), game(0) + game(7) + game(2));
    ASSERT_TRUE(write_game(path.string(), 3, game(8), offsets));  // n == count appends
    EXPECT_EQ(contents(path), game(0) + game(7) + game(2) + game(8));
    // An index far past the end appends directly after the last game and leaves no gap: 99 becomes
    // index 4, and the count is 5.
    ASSERT_TRUE(write_game(path.string(), 99, game(9), offsets));
    EXPECT_EQ(count(path), 5);

    auto fresh = dir / "new.pgn";
    ASSERT_TRUE(write_game(fresh.string(), 0, game(1), offsets));
    EXPECT_EQ(contents(fresh), game(1));
    EXPECT_FALSE(write_game(fresh.string(), -1, game(1), offsets));
    EXPECT_EQ(contents(fresh), game(1));
}

TEST_F(PgnFiles, WrittenTextNeverRunsIntoItsNeighbours) {
    // A replacement without a final line feed, and an append to a file without one.
    auto path = file("n.pgn", games(0, 3));
    // The new text ends right after the result. Unless a line break is put in, the next game's
    // first tag would stand on the same line as the "*", and two games would be counted instead of
    // three.
    ASSERT_TRUE(write_game(path.string(), 1, "[Event \"X\"]\n\n1. d4 *", offsets));
    EXPECT_EQ(count(path), 3);
    EXPECT_EQ(read(path, 2, 2), std::vector{game(2)});

    auto open_end = file("open.pgn", "[A \"1\"]\n\n1. e4 *");
    ASSERT_TRUE(write_game(open_end.string(), 1, game(5), offsets));
    EXPECT_EQ(count(open_end), 2);
    EXPECT_EQ(read(open_end, 1, 1), std::vector{game(5)});
}

TEST_F(PgnFiles, ByteOrderMarkStaysInFrontWhenGameZeroIsWritten) {
    auto path = file("bom.pgn", "\xEF\xBB\xBF" + games(0, 2));
    // Reading leaves the mark out of game 0, so the new text arrives without it. The replaced
    // range must begin after the mark, or the file would lose it.
    ASSERT_TRUE(write_game(path.string(), 0, game(5), offsets));
    EXPECT_EQ(contents(path), "\xEF\xBB\xBF" + game(5) + game(1));
}

TEST_F(PgnFiles, DeleteRemovesOneGameAndKeepsForeignBytes) {
    const std::string latin = "[A \"1\"]\n{caf\xE9}\n*\n\n";
    auto path = file("d.pgn", latin + games(1, 4));
    // The Latin-1 game has index 0, so index n is game(n) here and deleting index 2 removes
    // game(2). The \xE9 byte must stay a single byte: a deletion copies raw bytes and not the
    // converted text that a read returns.
    ASSERT_TRUE(delete_game(path, 2, offsets));
    EXPECT_EQ(contents(path), latin + game(1) + game(3));
    ASSERT_TRUE(delete_game(path, 3, offsets));  // no such game: unchanged
    EXPECT_EQ(contents(path), latin + game(1) + game(3));
    ASSERT_TRUE(delete_game(path, 2, offsets));
    EXPECT_EQ(contents(path), latin + game(1));
    // A negative index and a missing file are errors, whereas an index past the last game succeeds
    // without a change.
    EXPECT_FALSE(delete_game(path, -2, offsets));
    EXPECT_FALSE(delete_game(dir / "missing.pgn", 0, offsets));
}

TEST_F(PgnFiles, EditsDropTheCachedOffsetsAndStaleOffsetsAreNeverUsed) {
    auto path = file("c.pgn", games(0, 250));
    EXPECT_EQ(count(path), 250);
    ASSERT_TRUE(delete_game(path, 10, offsets));
    // After the deletion, game 100 begins earlier by the length of game(10), so the cached offset
    // would point into the wrong place. Index 150 now holds game(151).
    EXPECT_FALSE(offsets.find(path.string()));
    EXPECT_EQ(read(path, 150, 150), std::vector{game(151)});

    // Changed behind our back: in place (same inode), then by another program's rename.
    EXPECT_EQ(count(path), 249);
    // The temporary stream is closed at the end of this statement, so the bytes are in the file
    // before the next read. One game was put in front, which moves game(149) to index 150, while
    // the cache still describes the file with 249 games.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << game(42) + games(0, 250);
    EXPECT_EQ(read(path, 150, 150), std::vector{game(149)});
    EXPECT_EQ(count(path), 251);
    auto other = file("other.pgn", game(43) + game(44) + games(0, 250));
    // The path now names a different file with two games in front, so index 150 holds game(148).
    // The offsets counted just before belong to the replaced file.
    fs::rename(other, path);
    EXPECT_EQ(read(path, 150, 150), std::vector{game(148)});
}

TEST_F(PgnFiles, WritesDeepInACountedFileUseAndThenDropTheOffsets) {
    auto path = file("deep.pgn", games(0, 250));
    // The count fills the cache, so the write to index 230 can begin at the offset of game 200.
    // Reading both neighbours afterwards shows that the replaced range began and ended at the
    // right bytes.
    EXPECT_EQ(count(path), 250);
    ASSERT_TRUE(write_game(path.string(), 230, game(900), offsets));
    EXPECT_FALSE(offsets.find(path.string()));
    EXPECT_EQ(read(path, 229, 231), (std::vector{game(229), game(900), game(231)}));
    EXPECT_EQ(count(path), 250);
}

TEST_F(PgnFiles, RewritesKeepModeAndReplaceTheTargetOfALink) {
    auto target = file("real.pgn", games(0, 3));
    fs::permissions(target, fs::perms(0640));
    auto link = dir / "link.pgn";
    fs::create_symlink(target, link);
    ASSERT_TRUE(write_game(link.string(), 0, game(6), offsets));
    // Renaming a new file over the link's own path would replace the link and leave real.pgn
    // unchanged. The path therefore has to be resolved to its target first, for writing as well as
    // for deleting.
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(contents(target), game(6) + game(1) + game(2));
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms(0640));
    ASSERT_TRUE(delete_game(link, 0, offsets));
    EXPECT_EQ(contents(target), game(1) + game(2));
    // Nothing is left beside the file.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 2);
}

TEST_F(PgnFiles, RefusedWhereTheFolderTakesNoNewFile) {
    // A rewrite in place, cut short, would leave old and new bytes mixed.
    auto path = file("locked.pgn", games(0, 3));
    // An immutable directory takes no new, renamed or removed entries, though the files in it can
    // still be written. Setting the flag needs special rights and a file system that knows it, so
    // the test is skipped elsewhere.
    const std::string lock = "chattr +i " + dir.string() + " 2>/dev/null";
    if (std::system(lock.c_str()) != 0) GTEST_SKIP() << "cannot make a folder immutable here";
    auto written = write_game(path.string(), 1, game(5), offsets);
    auto deleted = delete_game(path, 0, offsets);
    // The flag is cleared before any assertion is made. A failed assertion leaves the test at
    // once, and TearDown could not delete a directory that is still immutable.
    std::system(("chattr -i " + dir.string()).c_str());
    for (const auto& refused : {written, deleted}) {
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().display(),
                  "Cannot change " + path.string() +
                      ": its folder does not allow a new file "
                      "beside it (Operation not permitted (os error 1)), and rewriting the file in "
                      "place could damage it if interrupted");
    }
    EXPECT_EQ(contents(path), games(0, 3));
}

TEST_F(PgnFiles, FilesThatAreNotPgnAreNeverChanged) {
    const std::string passwd =
        "root:x:0:0:root:/root:/bin/bash\nnobody:x:65534:65534::/:/bin/false\n";
    auto text = file("passwd", passwd);
    // The bracketed line stands inside a comment, so it is not a tag and does not make the text a
    // game.
    auto comment_only = file("notes.pgn", "{ a note\n[not a tag]\n}\n");
    auto link = dir / "link.pgn";
    fs::create_symlink(text, link);
    for (const auto& path : {text, comment_only, link}) {
        const std::string before = contents(path);
        auto deleted = delete_game(path, 0, offsets);
        ASSERT_FALSE(deleted) << path;
        EXPECT_EQ(deleted.error().display(),
                  path.string() + " is not a PGN file: no game begins in it");
        EXPECT_FALSE(write_game(path.string(), 0, game(1), offsets)) << path;
        // Index 5 would append to a PGN file. Here it must be refused as well, or a game would end
        // up at the end of a file that is something else.
        EXPECT_FALSE(write_game(path.string(), 5, game(1), offsets)) << path;
        EXPECT_EQ(contents(path), before) << path;
    }
    // A blank file takes its first game.
    auto blank = file("blank.pgn", "\n \r\n");
    ASSERT_TRUE(write_game(blank.string(), 0, game(1), offsets));
    EXPECT_EQ(count(blank), 1);
}

TEST_F(PgnFiles, TemporaryFilesLeftByAnEndedProcessGoWhenTheFileIsWrittenNext) {
    auto path = file("t.pgn", games(0, 2));
    // Three forms of temporary name that belong to t.pgn. The names in the second list are near
    // misses: another file's name, a middle part that is not hexadecimal, and a further suffix
    // after .tmp.
    const char* left[] = {".t.pgn.0123456789abcdef.part", ".t.pgn.tarvenel-Ab12Cd",
                          "t.pgn.0badcafe.tmp"};
    const char* foreign[] = {".u.pgn.tarvenel-Ab12Cd", "t.pgn.notours.tmp",
                             "t.pgn.0badcafe.tmp.keep"};
    for (const char* name : left) file(name, "old");
    for (const char* name : foreign) file(name, "mine");
    // One still being written by a live process is kept.
    auto held = base::AtomicFile::begin(path);
    ASSERT_TRUE(held);
    ASSERT_TRUE(write_game(path.string(), 1, game(5), offsets));
    for (const char* name : left) EXPECT_FALSE(fs::exists(dir / name)) << name;
    for (const char* name : foreign) EXPECT_TRUE(fs::exists(dir / name)) << name;
    EXPECT_TRUE(fs::exists(held->path()));
    EXPECT_EQ(contents(path), game(0) + game(5));
}

TEST_F(PgnFiles, AKillDuringARewriteLeavesTheOldFileOrTheNewOne) {
    // Large enough that a rewrite takes a while, so that kills land inside it.
    const std::string rest = games(1, 40000);
    // Both numbers have six digits, so the two versions of the file are equally long and just
    // their contents tell them apart.
    const std::string a = game(100001), b = game(100002);
    auto path = file("k.pgn", a + rest);
    std::mt19937 random(std::random_device{}());
    int old_whole = 0, new_whole = 0, left_behind = 0;
    for (int kill = 0; kill < 20; ++kill) {
        const std::string before = contents(path);
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            PgnOffsetCache own;
            // The child never leaves this loop, so it cannot return into the test framework; the
            // kill is what ends it. It writes b first, while the file begins with a, so already
            // the first finished write changes the file.
            for (int i = 0;; ++i) (void)write_game(path.string(), 0, i % 2 ? a : b, own);
        }
        ::usleep(std::uniform_int_distribution<useconds_t>(0, 40'000)(random));
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        const std::string after = contents(path);
        ASSERT_TRUE(after == a + rest || after == b + rest) << "mixed file after kill " << kill;
        (after == before ? old_whole : new_whole)++;
        for (const auto& entry : fs::directory_iterator(dir))
            if (entry.path() != path) ++left_behind;
        ASSERT_TRUE(write_game(path.string(), 0, a, offsets));  // and removes what was left
        EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
    }
    // Where the kills land depends on chance, so these numbers are printed for information and not
    // asserted.
    std::printf("20 kills: %d left the old file, %d the new one, %d left a temporary file\n",
                old_whole, new_whole, left_behind);
}

TEST_F(PgnFiles, ReadErrorsAreErrors) {
    auto counted = count_pgn_games(dir, offsets);  // a folder: every read fails
    ASSERT_FALSE(counted);
    EXPECT_EQ(counted.error().kind(), ErrorKind::Io);
    EXPECT_FALSE(read_games(dir, 0, 0, offsets));
    EXPECT_FALSE(count_pgn_games(dir / "missing.pgn", offsets));
    // Files without end, or whose reads wait for ever: refused at once.
    const fs::path fifo = dir / "fifo.pgn";
    // Nothing opens the other end of this pipe, so an ordinary blocking open for reading would
    // hang the test. The file type has to be checked without waiting for a writer.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const fs::path& special : {fs::path("/dev/zero"), fifo}) {
        auto refused = count_pgn_games(special, offsets);
        ASSERT_FALSE(refused) << special;
        EXPECT_EQ(refused.error().display(), special.string() + " is not a regular file");
        EXPECT_FALSE(read_games(special, 0, 0, offsets)) << special;
        EXPECT_FALSE(delete_game(special, 0, offsets)) << special;
        EXPECT_FALSE(write_game(special.string(), 0, game(1), offsets)) << special;
    }
}

TEST_F(PgnFiles, ChangesToOneFileAtOnceAllLand) {
    // Two tabs saving games of one file at the same moment, one of them through another
    // spelling of its path: each change reads the file and renames a new one over it, so
    // without an order between them the later rename drops the earlier change.
    testing::TestCore core;
    commands::Dispatcher dispatcher(commands::command_table());
    auto path = file("many.pgn", games(0, 3000));
    fs::create_directories(dir / "sub");
    // The path is not normalised, so the two spellings differ as strings though they reach the
    // same file. The directory "sub" must exist for the system to resolve it.
    const auto other_spelling = (dir / "sub" / ".." / "many.pgn").string();
    auto start = [&](const char* command, std::string args) {
        // The promise is held by a shared pointer because the answer can arrive after this
        // function has returned, and a promise cannot be copied along with the callback.
        auto answer = std::make_shared<std::promise<commands::Answer>>();
        auto future = answer->get_future();
        dispatcher.dispatch(core.app, command,
                            commands::Payload{wire::parse_call_text(args), std::nullopt},
                            [answer](commands::Answer a) { answer->set_value(std::move(a)); });
        return future;
    };
    auto write = [&](const std::string& where, int n, int text) {
        return start("write_game",
                     wire::Json{{"filePath", where}, {"n", n}, {"pgn", game(text)}}.dump());
    };
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // Round r starts with 3000 - r games and deletes the last one, index 2999 - r. In round 19
        // that is index 2980, still above 2900, so neither written index moves and the result is
        // the same in whatever order the three commands run.
        const int mark = 10000 + round;
        auto early = write(path.string(), 100, mark);
        auto late = write(other_spelling, 2900, mark);
        auto removed =
            start("delete_game", wire::Json{{"file", path.string()}, {"n", 2999 - round}}.dump());
        // Waiting for all three answers comes before any check, since a command still running
        // could change the file during the reads. The answer "null" is what a successful change
        // returns.
        for (auto* answer : {&early, &late, &removed}) EXPECT_EQ(answer->get().json, "null");
        EXPECT_EQ(read(path, 100, 100), std::vector{game(mark)});
        EXPECT_EQ(read(path, 2900, 2900), std::vector{game(mark)});
        EXPECT_EQ(count(path), 2999 - round);
    }
}

TEST_F(PgnFiles, CommandsTakeTheirWireArguments) {
    testing::TestCore core;
    commands::Dispatcher dispatcher(commands::command_table());
    auto path = file("wire.pgn", games(0, 2));
    auto json = [&](const char* args) {
        // Doubled braces in the format text become the single braces of the JSON, and {file}
        // becomes the path. The path is put in unescaped, which works because it holds no quotes
        // or backslashes.
        return fmt::format(fmt::runtime(args), fmt::arg("file", path.string()));
    };
    EXPECT_EQ(core.call(dispatcher, "count_pgn_games", json(R"({{"file":"{file}"}})"))->json, "2");
    // This command names its path filePath, while the other three take file.
    EXPECT_EQ(core.call(dispatcher, "write_game",
                        json(R"({{"filePath":"{file}","n":0,"pgn":"[A \"1\"]\n*\n\n"}})"))
                  ->json,
              "null");
    EXPECT_EQ(
        core.call(dispatcher, "read_games", json(R"({{"file":"{file}","start":0,"end":0}})"))->json,
        R"(["[A \"1\"]\n*\n\n"])");
    EXPECT_EQ(core.call(dispatcher, "delete_game", json(R"({{"file":"{file}","n":0}})"))->json,
              "null");
    // Game 0 was replaced and then deleted, so the second game remains byte for byte.
    EXPECT_EQ(contents(path), game(1));
}

}  // namespace
}  // namespace tarvenel::pgn_files
