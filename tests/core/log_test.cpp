/*
 * Writes log records through the real logger into a file under a temporary folder, then checks the
 * text left on disk. In each test init opens the log, records are written, and shutdown closes it
 * before the file is read.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "app/log.h"

namespace tarvenel::log {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class Log : public ::testing::Test {
protected:
    // The process id in the name keeps test processes running at the same time out of each other's
    // files.
    fs::path folder = fs::temp_directory_path() / fmt::format("tarvenel-log-{}", getpid());
    void TearDown() override {
        // Runs a second time after a test that got as far as its own shutdown, so a repeated call
        // must be harmless.
        shutdown();
        fs::remove_all(folder);
    }
};

TEST_F(Log, LinesCarryUtcTimeTargetAndLevelAndDebugIsDropped) {
    Config config;
    config.file = folder / "logs" / "tarvenel.log";
    config.console = Config::Console::None;
    ASSERT_TRUE(init(config).has_value());
    info("tarvenel::db", "opened {}", "a.db3");
    warn("tarvenel", "careful");
    debug("tarvenel::image_detection", "never written");
    shutdown();
    auto text = read_file(*config.file);
    EXPECT_TRUE(std::regex_match(
        text,
        std::regex(R"(\[\d{4}-\d\d-\d\d\]\[\d\d:\d\d:\d\d\]\[tarvenel::db\]\[INFO\] opened a\.db3
\[\d{4}-\d\d-\d\d\]\[\d\d:\d\d:\d\d\]\[tarvenel\]\[WARN\] careful
)"))) << text;
}

TEST_F(Log, TheFileRotatesInsteadOfGrowingWithoutBound) {
    Config config;
    config.file = folder / "tarvenel.log";
    config.console = Config::Console::None;
    config.rotate_bytes = 4096;
    ASSERT_TRUE(init(config).has_value());
    // A record's message alone is at least 38 bytes, so 1000 of them far exceed the 4096 allowed.
    for (int i = 0; i < 1000; ++i) info("tarvenel", "record number {} with some padding text", i);
    shutdown();
    EXPECT_LE(fs::file_size(*config.file), 4096u);
    EXPECT_TRUE(fs::exists(folder / "tarvenel.1.log"));
    EXPECT_NE(read_file(*config.file).find("record number 999 "), std::string::npos);
}

}  // namespace
}  // namespace tarvenel::log
