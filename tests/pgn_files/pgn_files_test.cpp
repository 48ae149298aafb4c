#include "pgn_files/pgn_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "../core/test_core.h"
#include "commands/table.h"

namespace tarvenel::pgn {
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
    };
    for (const auto& c : cases) {
        auto path = file("boundaries.pgn", c.bytes);
        EXPECT_EQ(count(path), int(c.games.size())) << c.name;
        EXPECT_EQ(read(path, 0, 10), c.games) << c.name;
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

TEST_F(PgnFiles, InPlaceWhereTheFolderTakesNoNewFile) {
    auto path = file("locked.pgn", games(0, 3));
    const std::string lock = "chattr +i " + dir.string() + " 2>/dev/null";
    if (std::system(lock.c_str()) != 0) GTEST_SKIP() << "cannot make a folder immutable here";
    auto written = write_game(path.string(), 1, game(5), offsets);
    auto deleted = delete_game(path, 0, offsets);
    std::system(("chattr -i " + dir.string()).c_str());
    ASSERT_TRUE(written) << written.error().display();
    ASSERT_TRUE(deleted) << deleted.error().display();
    EXPECT_EQ(contents(path), game(5) + game(2));
}

TEST_F(PgnFiles, ReadErrorsAreErrors) {
    auto counted = count_pgn_games(dir, offsets);  // a folder: every read fails
    ASSERT_FALSE(counted);
    EXPECT_EQ(counted.error().kind(), ErrorKind::Io);
    EXPECT_FALSE(read_games(dir, 0, 0, offsets));
    EXPECT_FALSE(count_pgn_games(dir / "missing.pgn", offsets));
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
}  // namespace tarvenel::pgn
