#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "../core/test_core.h"
#include "../net/loopback.h"
#include "app/known_folders.h"
#include "shell/plugins/plugins.h"

namespace tarvenel {
namespace {

std::vector<std::string> lines_of(const std::filesystem::path& path, std::size_t count) {
    // The recorder may still be writing when a slow start counted as opened.
    for (int i = 0; i < 3000; ++i) {
        std::ifstream in(path);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        if (lines.size() >= count) return lines;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return {};
}

// Without a window, App::open_url runs the opener program with the address as its one
// argument; the shell plugin's "open" reaches it as the sign-in does.
TEST(OpenUrl, WithoutAWindowTheOpenerProgramGetsTheAddress) {
    testing::TempFolder folder;
    const auto record = folder / "record.sh";
    const auto fails = folder / "fails.sh";
    std::ofstream(record) << "#!/bin/sh\nprintf '%s|%s\\n' \"$#\" \"$1\" >> \"" +
                                 (folder / "opened").string() + "\"\n";
    std::ofstream(fails) << "#!/bin/sh\nexit 3\n";
    ::chmod(record.c_str(), 0755);
    ::chmod(fails.c_str(), 0755);

    testing::TestCore core;
    auto plugin = shell::make_opener_plugin(plugin_opener(core.app));
    struct Case {
        std::filesystem::path program;
        std::string target;
        std::string failure;  // the start of the failure's text; empty for none
    };
    const std::vector<Case> cases = {
        {record, "https://lichess.org/@/alice?a=1&b=two words", ""},
        {record, "/home/alice/my games.pgn", ""},
        {fails, "https://lichess.org/", fails.string() + " exited with status 3"},
        {folder / "missing", "https://lichess.org/",
         "Failed to run " + (folder / "missing").string() + ": "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program.filename().string() + " " + c.target);
        core.app.set_opener_program(c.program.string());
        auto answer = plugin->invoke("open", {{"path", c.target}});
        if (c.failure.empty()) {
            EXPECT_TRUE(answer) << answer.error();
        } else {
            ASSERT_FALSE(answer);
            EXPECT_EQ(answer.error().substr(0, c.failure.size()), c.failure) << answer.error();
        }
    }
    EXPECT_EQ(lines_of(folder / "opened", 2),
              (std::vector<std::string>{"1|https://lichess.org/@/alice?a=1&b=two words",
                                        "1|/home/alice/my games.pgn"}));
}

}  // namespace
}  // namespace tarvenel
