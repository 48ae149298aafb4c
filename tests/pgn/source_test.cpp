/*
 * Checks that PGN text reads the same from plain, bzip2 and zstd files, and that damaged or
 * unreadable input ends in one error instead of passing silently. The helpers compress text in
 * memory, the fixture writes the bytes under a name whose extension picks the decoder, and
 * read_file turns what the reader reports into one log string. The tests compare whole logs or
 * their endings, so a lost game, a wrong move or a repeated error shows up as a difference.
 */
#include "pgn/source.h"

#include <bzlib.h>
#include <gtest/gtest.h>
#include <zstd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "pgn/reader.h"
#include "recorder.h"

namespace pgn {
namespace {

namespace fs = std::filesystem;
using testing::fixture;
using testing::read_all;

// The room follows bzip2's documented worst case, one percent more than the input plus 600 bytes.
// The size variable goes in as that capacity and comes back as the length used, to which the
// string is cut.
std::string bzip2(std::string_view text) {
    std::string out(text.size() + text.size() / 100 + 600, '\0');
    unsigned size = static_cast<unsigned>(out.size());
    int status = BZ2_bzBuffToBuffCompress(out.data(), &size, const_cast<char*>(text.data()),
                                          static_cast<unsigned>(text.size()), 9, 0, 0);
    EXPECT_EQ(status, BZ_OK);
    out.resize(size);
    return out;
}

std::string zstd(std::string_view text) {
    std::string out(ZSTD_compressBound(text.size()), '\0');
    std::size_t size = ZSTD_compress(out.data(), out.size(), text.data(), text.size(), 3);
    EXPECT_FALSE(ZSTD_isError(size));
    out.resize(size);
    return out;
}

// Gives each test its own directory, named after process and test, so that tests run at once in
// separate processes do not overwrite each other's files.
class TempFiles : public ::testing::Test {
protected:
    void SetUp() override {
        std::string name = "pgn_source_";
        name += std::to_string(::getpid());
        name += ::testing::UnitTest::GetInstance()->current_test_info()->name();
        dir_ = fs::path(::testing::TempDir()) / name;
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path write(const std::string& name, std::string_view bytes) {
        fs::path path = dir_ / name;
        std::ofstream(path, std::ios::binary).write(bytes.data(), bytes.size());
        return path;
    }

    /// Everything the reader makes of the file, failures included.
    static std::string read_file(const fs::path& path) {
        OpenedSource opened = open_file(path);
        if (opened.error) return "open failed: " + opened.error->message;
        Reader reader(std::move(opened.source));
        return read_all(reader);
    }

    fs::path dir_;
};

TEST(Compression, FollowsTheExtensionExactly) {
    EXPECT_EQ(compression_for_path("games.pgn.bz2"), Compression::bzip2);
    EXPECT_EQ(compression_for_path("/a/b.zst"), Compression::zstd);
    EXPECT_EQ(compression_for_path("games.pgn"), Compression::none);
    EXPECT_EQ(compression_for_path("games.PGN.BZ2"), Compression::none);
    // Without a dot the name has no extension, so it is not taken as compressed.
    EXPECT_EQ(compression_for_path("bz2"), Compression::none);
    EXPECT_EQ(compression_for_path("games.zst.pgn"), Compression::none);
}

TEST_F(TempFiles, CompressedFilesReadLikeThePlainText) {
    // Several streams and frames, cut inside games, so that each decoder must go on.
    std::string text;
    for (const char* name : {"tricky.pgn", "bom_crlf.pgn", "long_comment.pgn"}) {
        text += fixture(name) + "\n";
    }
    // The byte-order mark of bom_crlf.pgn is now inside the text; only one at the start counts.
    text.insert(0, "\xEF\xBB\xBF");
    const std::size_t cut1 = text.size() / 3, cut2 = 2 * text.size() / 3;
    const std::string parts[] = {text.substr(0, cut1), text.substr(cut1, cut2 - cut1),
                                 text.substr(cut2)};

    const std::string plain = read_file(write("games.pgn", text));
    // Equal logs would also come from equal failures, so the plain reading must first show a known
    // game and no error.
    ASSERT_NE(plain.find("<Event=After it|d4|0-1>"), std::string::npos);
    ASSERT_EQ(plain.find('!'), std::string::npos);

    EXPECT_EQ(
        read_file(write("games.pgn.bz2", bzip2(parts[0]) + bzip2(parts[1]) + bzip2(parts[2]))),
        plain);
    EXPECT_EQ(read_file(write("games.pgn.zst", zstd(parts[0]) + zstd(parts[1]) + zstd(parts[2]))),
              plain);
    // Empty files hold no game.
    EXPECT_EQ(read_file(write("empty.pgn.bz2", "")), "");
    EXPECT_EQ(read_file(write("empty.pgn.zst", "")), "");
}

TEST_F(TempFiles, DamagedFilesEndInAnIoError) {
    const std::string text = "[Event \"A\"]\n\n1. e4 1-0\n\n[Event \"B\"]\n\n1. d4 d5 2. c4 0-1\n";
    const std::string bz = bzip2(text), zs = zstd(text);
    struct Damaged {
        const char* name;
        std::string bytes;
        const char* expected;
    };
    const Damaged cases[] = {
        {"cut.pgn.zst", zs.substr(0, zs.size() - 4), "!io"},
        {"cut.pgn.bz2", bz.substr(0, bz.size() - 4), "!io"},
        {"garbage.pgn.zst", "this is not zstd", "!io"},
        {"garbage.pgn.bz2", "this is not bzip2", "!io"},
        {"trailing.pgn.bz2", bz + "junk", "<Event=A|e4|1-0><Event=B|d4|d5|c4|0-1!io"},
        {"trailing.pgn.zst", zs + "junk", "<Event=A|e4|1-0><Event=B|d4|d5|c4|0-1!io"},
    };
    for (const Damaged& c : cases) {
        const std::string log = read_file(write(c.name, c.bytes));
        // Just the ending is compared, since games decoded before the damage may already be in the
        // log. The count of one shows that the reader reaches the end after the error instead of
        // reporting it again.
        EXPECT_TRUE(log.ends_with(c.expected)) << c.name << ": " << log;
        EXPECT_EQ(std::count(log.begin(), log.end(), '!'), 1) << c.name << ": " << log;
    }
}

TEST_F(TempFiles, UnreadablePathsAreErrors) {
    // Searching backwards from position 0 can match at the start alone, so a result of 0 means
    // that the message begins with this text.
    EXPECT_EQ(read_file(dir_ / "missing.pgn").rfind("open failed: cannot open ", 0), 0u);
    // A directory opens but cannot be read: one error, then the end.
    EXPECT_EQ(read_file(dir_), "!io");
}

}  // namespace
}  // namespace pgn
