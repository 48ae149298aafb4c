/*
 * Runs file replacement against a real temporary folder and looks at bytes, modes and directory
 * entries afterwards. The first test drives the one-call replacement through a table of targets;
 * the others drive the stepwise form, where a new file is begun, written through its descriptor
 * and then committed or dropped. A leftover temporary file shows up as an extra folder entry, so
 * no folder is shared between tests.
 */
#include "base/file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

namespace base {
namespace {

namespace fs = std::filesystem;

class Folder {
public:
    Folder() {
        // mkdtemp overwrites the six X's in place, so the pattern has to be a writable string.
        std::string pattern = (fs::temp_directory_path() / "tarvenel-base-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
    }
    ~Folder() { fs::remove_all(path_); }
    // A copy would delete the same folder a second time, while the original may still be using it.
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

void write(const fs::path& path, const std::string& bytes, mode_t mode = 0644) {
    // The unnamed stream is destroyed at the end of this statement, so the bytes are flushed and
    // the file closed before the mode changes.
    std::ofstream(path, std::ios::binary) << bytes;
    fs::permissions(path, fs::perms(mode));
}
std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}
mode_t mode_of(const fs::path& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    // Drops the file type bits and keeps the permissions with setuid, setgid and sticky, so the
    // result compares directly with values such as 0640.
    return st.st_mode & 07777;
}
std::size_t entries(const fs::path& folder) {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), {}));
}

TEST(ReplaceFile, LeavesTheOldBytesOrTheNewOnes) {
    struct Case {
        const char* name;
        std::function<fs::path(const fs::path&)> arrange;  // returns the path to replace
        std::optional<FileError::Step> failure;
        std::function<void(const fs::path&)> check;
    };
    const Case cases[] = {
        {"an existing file keeps its mode",
         [](const fs::path& dir) {
             write(dir / "a.txt", "old", 0640);
             return dir / "a.txt";
         },
         std::nullopt,
         [](const fs::path& dir) {
             EXPECT_EQ(read(dir / "a.txt"), "new");
             // The call below passes 0600, so 0640 shows that the old file's mode wins over the
             // argument.
             EXPECT_EQ(mode_of(dir / "a.txt"), 0640u);
         }},
        {"a link is written through and kept",
         [](const fs::path& dir) {
             fs::create_directory(dir / "real");
             write(dir / "real" / "b.txt", "old", 0600);
             fs::create_symlink(dir / "real" / "b.txt", dir / "link.txt");
             return dir / "link.txt";
         },
         std::nullopt,
         [](const fs::path& dir) {
             EXPECT_TRUE(fs::is_symlink(dir / "link.txt"));
             EXPECT_EQ(read(dir / "real" / "b.txt"), "new");
             EXPECT_EQ(mode_of(dir / "real" / "b.txt"), 0600u);
             // The final count in the loop looks at the outer folder, so a temporary file left
             // beside the real file would show up here.
             EXPECT_EQ(entries(dir / "real"), 1u);
         }},
        {"a new file gets the given mode", [](const fs::path& dir) { return dir / "c.txt"; },
         std::nullopt,
         [](const fs::path& dir) {
             EXPECT_EQ(read(dir / "c.txt"), "new");
             EXPECT_EQ(mode_of(dir / "c.txt"), 0600u);
         }},
        {"a path below a regular file fails and touches nothing",
         [](const fs::path& dir) {
             write(dir / "plain", "old");
             return dir / "plain" / "d.txt";
         },
         FileError::Step::create,
         [](const fs::path& dir) { EXPECT_EQ(read(dir / "plain"), "old"); }},
        {"a folder is not replaced",
         [](const fs::path& dir) {
             fs::create_directory(dir / "e");
             return dir / "e";
         },
         FileError::Step::create,
         [](const fs::path& dir) { EXPECT_TRUE(fs::is_directory(dir / "e")); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Folder dir;
        const auto target = c.arrange(dir.path());
        // Taken after arrange, so the prepared files are included: the link case starts at 2, the
        // folder and the link, and c.txt at 0.
        const auto before = entries(dir.path());
        auto replaced = replace_file(target, "new", 0600);
        if (c.failure) {
            ASSERT_FALSE(replaced);
            EXPECT_EQ(replaced.error().step, *c.failure);
            EXPECT_TRUE(replaced.error().code);
        } else {
            ASSERT_TRUE(replaced) << replaced.error().code.message();
        }
        c.check(dir.path());
        // No temporary file stays behind; a new target is the only new entry.
        EXPECT_LE(entries(dir.path()), before + 1);
    }
}

TEST(AtomicFile, AFailurePartWayKeepsTheOldBytes) {
    Folder dir;
    const auto target = dir.path() / "games.pgn";
    write(target, "old bytes", 0640);
    // A regular file to aim the failing commit at; it also makes the expected entry count 2.
    write(dir.path() / "plain", "x");
    {
        // Dropped in the middle of its write: the target is untouched.
        auto file = AtomicFile::begin(target);
        ASSERT_TRUE(file);
        ASSERT_TRUE(write_all(file->fd(), "half of the"));
    }
    EXPECT_EQ(read(target), "old bytes");
    EXPECT_EQ(entries(dir.path()), 2u);

    {
        // A rename that cannot happen (below a regular file) fails at its step; dropped, the
        // new file is removed and the target keeps its bytes.
        auto file = AtomicFile::begin(target);
        ASSERT_TRUE(file);
        ASSERT_TRUE(write_all(file->fd(), "new bytes"));
        // The destination differs from the one given to begin. The bytes are already written, so
        // the failure comes from putting the file in place.
        auto placed = file->commit(dir.path() / "plain" / "games.pgn");
        ASSERT_FALSE(placed);
        EXPECT_EQ(placed.error().step, FileError::Step::replace);
        EXPECT_EQ(placed.error().code, std::errc::not_a_directory);
    }
    EXPECT_EQ(read(target), "old bytes");
    EXPECT_EQ(entries(dir.path()), 2u);

    auto file = AtomicFile::begin(target);
    ASSERT_TRUE(file);
    ASSERT_TRUE(write_all(file->fd(), "new bytes"));
    ASSERT_TRUE(file->commit());
    EXPECT_EQ(read(target), "new bytes");
    // No mode was passed to begin, so 0640 comes from the file being replaced.
    EXPECT_EQ(mode_of(target), 0640u);
    EXPECT_EQ(entries(dir.path()), 2u);
}

TEST(AtomicFile, BeginRemovesOnlyWhatAnEndedProcessLeftBesideItsTarget) {
    Folder dir;
    const auto target = dir.path() / "games.pgn";
    write(target, "old bytes");
    struct Case {
        std::string name;
        bool left_over;
    };
    // The removed names are the target's own name with fixed text around a token. Near misses must
    // survive: capital hex digits, an underscore in the token, text after .tmp, or another file's
    // name.
    const Case cases[] = {
        {".games.pgn.0123456789abcdef.part", true},  // this version's new files
        {".games.pgn.tarvenel-Ab3dE9", true},        // earlier PGN rewrites
        {"games.pgn.0123abcd.tmp", true},            // earlier exports
        {".games.pgn.0123456789abcde.part", false},  // one digit short
        {".games.pgn.0123456789ABCDEF.part", false},
        {".games.pgn.tarvenel-Ab3d_9", false},
        {"games.pgn.0123abcd.tmp.keep", false},
        {"other.pgn.0123abcd.tmp", false},
        {"games.pgn.backup", false},
    };
    for (const auto& c : cases) write(dir.path() / c.name, "left");
    auto file = AtomicFile::begin(target);
    ASSERT_TRUE(file);
    // begin has already cleaned up at this point, without a commit.
    for (const auto& c : cases) EXPECT_EQ(fs::exists(dir.path() / c.name), !c.left_over) << c.name;
}

}  // namespace
}  // namespace base
