/*
 * Tests the file commands from the outside: each call goes by name and JSON arguments through the
 * dispatcher, and the answer is compared as a success flag plus JSON text. The effect on disk is
 * then checked directly with stat, chmod and std::filesystem in a temporary folder that belongs to
 * the one test. The cases centre on the edges: dangling links, times outside the 32-bit range,
 * special mode bits and parents that are missing or are not folders.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <fstream>

#include "../core/test_core.h"
#include "../net/loopback.h"
#include "commands/table.h"
#include "fs_fixture.h"

namespace tarvenel {
namespace {

using fs_testing::read_file;

// Sets the access time as well, since utimes takes both. A failed ASSERT leaves only this helper,
// not the test that called it.
void set_mtime(const std::filesystem::path& path, time_t seconds) {
    const timeval times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimes(path.c_str(), times), 0);
}

mode_t mode_of(const std::filesystem::path& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    // Drops the file type and keeps the permission bits together with setuid, setgid and sticky,
    // so a leftover special bit shows up in a comparison with 0755.
    return info.st_mode & 07777;
}

class FileCommands : public ::testing::Test {
protected:
    commands::Answer call(std::string_view name, wire::Json args) {
        auto answer = core.call(dispatcher, name, commands::Payload{std::move(args), std::nullopt});
        EXPECT_TRUE(answer);
        // If the dispatcher gives no answer the test is marked failed, and the default answer lets
        // it run on instead of reading an empty value.
        return answer.value_or(commands::Answer{});
    }
    wire::Json at(const std::filesystem::path& path) { return {{"path", path.string()}}; }

    testing::TestCore core;
    commands::Dispatcher dispatcher{commands::command_table()};
    testing::TempFolder folder;
};

TEST_F(FileCommands, FileExistsNeverFails) {
    std::ofstream(folder / "file.pgn") << "x";
    std::filesystem::create_symlink(folder / "gone", folder / "dangling");
    struct Case {
        std::filesystem::path path;
        const char* answer;
    };
    // The success flag is true in each case; only the value differs. A path below a regular file
    // counts as absent, and so does a link whose target is gone, because the link is followed.
    for (const auto& c : std::vector<Case>{{folder / "file.pgn", "true"},
                                           {folder.path(), "true"},
                                           {folder / "missing", "false"},
                                           {folder / "file.pgn/below", "false"},
                                           {folder / "dangling", "false"}}) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(call("file_exists", at(c.path)), (commands::Answer{true, c.answer}));
    }
}

TEST_F(FileCommands, MetadataGivesTheModificationSecondsCutTo32Bits) {
    auto file = folder / "games.pgn";
    std::ofstream(file) << "x";
    set_mtime(file, 1'700'000'000);
    EXPECT_EQ(call("get_file_metadata", at(file)),
              (commands::Answer{true, R"({"last_modified":1700000000})"}));
    // 4,294,967,296 is 2^32, so only the 5 is left after the cut to 32 bits.
    set_mtime(file, 4'294'967'296 + 5);  // after 2106-02-07 06:28:15 UTC
    EXPECT_EQ(call("get_file_metadata", at(file)),
              (commands::Answer{true, R"({"last_modified":5})"}));
    // Ten seconds before the epoch: this is answered with an error and is not wrapped to a large
    // number.
    set_mtime(file, -10);
    EXPECT_EQ(call("get_file_metadata", at(file)),
              (commands::Answer{false, R"("second time provided was later than self")"}));
    EXPECT_EQ(call("get_file_metadata", at(folder / "missing")),
              (commands::Answer{false, R"j("No such file or directory (os error 2)")j"}));
}

TEST_F(FileCommands, SetExecutableReplacesAllBitsWith755) {
    auto file = folder / "engine";
    std::ofstream(file) << "#!/bin/sh\n";
    // Starts with setuid, setgid, sticky and owner read and write, so the 0755 below shows that
    // the old bits are replaced, not added to. The same holds for a folder.
    ASSERT_EQ(::chmod(file.c_str(), 06600 | S_ISVTX), 0);
    EXPECT_EQ(call("set_file_as_executable", at(file)), (commands::Answer{true, "null"}));
    EXPECT_EQ(mode_of(file), 0755u);
    auto sub = folder / "sub";
    std::filesystem::create_directory(sub);
    ::chmod(sub.c_str(), 0700);
    EXPECT_EQ(call("set_file_as_executable", at(sub)), (commands::Answer{true, "null"}));
    EXPECT_EQ(mode_of(sub), 0755u);
    EXPECT_EQ(call("set_file_as_executable", at(folder / "missing")),
              (commands::Answer{false, R"j("No such file or directory (os error 2)")j"}));
    EXPECT_FALSE(std::filesystem::exists(folder / "missing"));
}

TEST_F(FileCommands, WriteTextFileCreatesAppendsAndReplaces) {
    auto file = folder / "a/b/games.pgn";
    auto write = [&](const std::filesystem::path& path, std::string content, bool append) {
        return call("write_text_file",
                    {{"path", path.string()}, {"content", content}, {"append", append}});
    };
    // Appending nothing still creates the file, along with the folders a and b.
    EXPECT_EQ(write(file, "", true), (commands::Answer{true, "null"}));  // missing chain created
    EXPECT_TRUE(std::filesystem::exists(file));
    EXPECT_EQ(write(file, "[Event \"é\"]\n", true), (commands::Answer{true, "null"}));
    EXPECT_EQ(write(file, "1. e4 *", true), (commands::Answer{true, "null"}));
    EXPECT_EQ(read_file(file), "[Event \"é\"]\n1. e4 *");

    ::chmod(file.c_str(), 0640);
    // With append false and empty content the file is emptied, not removed.
    EXPECT_EQ(write(file, "", false), (commands::Answer{true, "null"}));
    EXPECT_EQ(read_file(file), "");
    EXPECT_EQ(mode_of(file), 0640u);  // a replacement keeps the bits

    // Through a link the file it names is replaced and the link stays.
    auto link = folder / "link.pgn";
    std::filesystem::create_symlink(file, link);
    EXPECT_EQ(write(link, "via link", false), (commands::Answer{true, "null"}));
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(read_file(file), "via link");

    std::ofstream(folder / "plain") << "x";
    // The parent is a regular file, so no folder can be made there. The call has to fail without
    // touching that file.
    auto refused = write(folder / "plain/child.pgn", "x", false);
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(read_file(folder / "plain"), "x");
    // The search is recursive because the writes took place in a/b as well as at the top, and a
    // temporary file could be left in either.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder.path()))
        EXPECT_FALSE(entry.path().filename().string().ends_with(".part")) << entry.path();
}

}  // namespace
}  // namespace tarvenel
