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
#include "pgn/reader.h"

namespace tarvenel::pgn_files {
namespace {

namespace fs = std::filesystem;

std::string game(int i) {
    return "[Event \"G" + std::to_string(i) + "\"]\n[Site \"?\"]\n\n1. e4 e5 {" +
           std::to_string(i) + "} 1-0\n\n";
}
std::string games(int from, int to) {
    std::string out;
    for (int i = from; i < to; ++i) out += game(i);
    return out;
}

class PgnFiles : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/tarvenel-pgn-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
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
    std::vector<std::string> read(const fs::path& path, int start, int end) {
        auto texts = read_games(path, start, end, offsets);
        EXPECT_TRUE(texts) << texts.error().display();
        return texts ? *texts : std::vector<std::string>{};
    }
    int count(const fs::path& path) {
        auto n = count_pgn_games(path, offsets);
        EXPECT_TRUE(n) << n.error().display();
        return n ? *n : -1;
    }

    fs::path dir;
    PgnOffsetCache offsets;
};

TEST_F(PgnFiles, CountsCachesEveryHundredthGameAndReadsDeepGames) {
    auto path = file("many.pgn", games(0, 250));
    EXPECT_EQ(count(path), 250);
    auto cached = offsets.find(path.string());
    ASSERT_TRUE(cached);
    EXPECT_EQ(cached->offsets,
              (std::vector<std::uint64_t>{games(0, 100).size(), games(0, 200).size()}));
    for (int n : {0, 99, 100, 199, 230, 249})
        EXPECT_EQ(read(path, n, n), std::vector{game(n)}) << n;
    EXPECT_EQ(read(path, 248, 400), (std::vector{game(248), game(249)}));
    EXPECT_TRUE(read(path, 320, 320).empty());
    EXPECT_TRUE(read(path, 5, 4).empty());  // reversed: nothing, and no huge allocation
    EXPECT_EQ(read(path, 0, std::numeric_limits<std::int32_t>::max()).size(), 250u);
    auto negative = read_games(path, -1, 3, offsets);
    ASSERT_FALSE(negative);
    EXPECT_EQ(negative.error().display(), "Invalid game index -1");
}

TEST_F(PgnFiles, GameBoundaries) {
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
    };
    for (const auto& c : cases) {
        auto path = file("boundaries.pgn", c.bytes);
        EXPECT_EQ(count(path), int(c.games.size())) << c.name;
        EXPECT_EQ(read(path, 0, 10), c.games) << c.name;
        // The import reads as many games from the same bytes.
        ::pgn::Reader reader{std::string_view(c.bytes)};
        ::pgn::Visitor ignore;
        std::size_t imported = 0;
        while (reader.read_game(ignore).status != ::pgn::ReadStatus::end_of_input) ++imported;
        EXPECT_EQ(imported, c.games.size()) << c.name;
    }
}

TEST_F(PgnFiles, LongLinesAcrossBufferRefills) {
    std::string comment(200'000, 'x');
    std::string text = "[A \"1\"]\n{" + comment + "}\n*\n\n" + game(1);
    auto path = file("long.pgn", text);
    EXPECT_EQ(count(path), 2);
    EXPECT_EQ(read(path, 1, 1), std::vector{game(1)});
    EXPECT_EQ(read(path, 0, 0)[0].size(), text.size() - game(1).size());
}

TEST_F(PgnFiles, WriteReplacesAppendsAndCreates) {
    auto path = file("w.pgn", games(0, 3));
    ASSERT_TRUE(write_game(path.string(), 1, game(7), offsets));
    EXPECT_EQ(contents(path), game(0) + game(7) + game(2));
    ASSERT_TRUE(write_game(path.string(), 3, game(8), offsets));  // n == count appends
    EXPECT_EQ(contents(path), game(0) + game(7) + game(2) + game(8));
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
    ASSERT_TRUE(write_game(path.string(), 0, game(5), offsets));
    EXPECT_EQ(contents(path), "\xEF\xBB\xBF" + game(5) + game(1));
}

TEST_F(PgnFiles, DeleteRemovesOneGameAndKeepsForeignBytes) {
    const std::string latin = "[A \"1\"]\n{caf\xE9}\n*\n\n";
    auto path = file("d.pgn", latin + games(1, 4));
    ASSERT_TRUE(delete_game(path, 2, offsets));
    EXPECT_EQ(contents(path), latin + game(1) + game(3));
    ASSERT_TRUE(delete_game(path, 3, offsets));  // no such game: unchanged
    EXPECT_EQ(contents(path), latin + game(1) + game(3));
    ASSERT_TRUE(delete_game(path, 2, offsets));
    EXPECT_EQ(contents(path), latin + game(1));
    EXPECT_FALSE(delete_game(path, -2, offsets));
    EXPECT_FALSE(delete_game(dir / "missing.pgn", 0, offsets));
}

TEST_F(PgnFiles, EditsDropTheCachedOffsetsAndStaleOffsetsAreNeverUsed) {
    auto path = file("c.pgn", games(0, 250));
    EXPECT_EQ(count(path), 250);
    ASSERT_TRUE(delete_game(path, 10, offsets));
    EXPECT_FALSE(offsets.find(path.string()));
    EXPECT_EQ(read(path, 150, 150), std::vector{game(151)});

    // Changed behind our back: in place (same inode), then by another program's rename.
    EXPECT_EQ(count(path), 249);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << game(42) + games(0, 250);
    EXPECT_EQ(read(path, 150, 150), std::vector{game(149)});
    EXPECT_EQ(count(path), 251);
    auto other = file("other.pgn", game(43) + game(44) + games(0, 250));
    fs::rename(other, path);
    EXPECT_EQ(read(path, 150, 150), std::vector{game(148)});
}

TEST_F(PgnFiles, WritesDeepInACountedFileUseAndThenDropTheOffsets) {
    auto path = file("deep.pgn", games(0, 250));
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
    const std::string lock = "chattr +i " + dir.string() + " 2>/dev/null";
    if (std::system(lock.c_str()) != 0) GTEST_SKIP() << "cannot make a folder immutable here";
    auto written = write_game(path.string(), 1, game(5), offsets);
    auto deleted = delete_game(path, 0, offsets);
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

TEST_F(PgnFiles, CommandsTakeTheirWireArguments) {
    testing::TestCore core;
    commands::Dispatcher dispatcher(commands::command_table());
    auto path = file("wire.pgn", games(0, 2));
    auto json = [&](const char* args) {
        return fmt::format(fmt::runtime(args), fmt::arg("file", path.string()));
    };
    EXPECT_EQ(core.call(dispatcher, "count_pgn_games", json(R"({{"file":"{file}"}})"))->json, "2");
    EXPECT_EQ(core.call(dispatcher, "write_game",
                        json(R"({{"filePath":"{file}","n":0,"pgn":"[A \"1\"]\n*\n\n"}})"))
                  ->json,
              "null");
    EXPECT_EQ(
        core.call(dispatcher, "read_games", json(R"({{"file":"{file}","start":0,"end":0}})"))->json,
        R"(["[A \"1\"]\n*\n\n"])");
    EXPECT_EQ(core.call(dispatcher, "delete_game", json(R"({{"file":"{file}","n":0}})"))->json,
              "null");
    EXPECT_EQ(contents(path), game(1));
}

}  // namespace
}  // namespace tarvenel::pgn_files
