/*
 * Checks how the per-user folders are derived from environment variables. An absolute XDG variable
 * wins, an unset or relative one falls back to a path under HOME, and without either the folder
 * stays empty. Each test changes the real process environment through Environment, whose
 * destructor undoes the changes.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <fmt/format.h>

#include "app/folders.h"

namespace tarvenel {
namespace {

namespace fs = std::filesystem;

/// Sets environment variables for one test and puts them back afterwards.
class Environment {
public:
    void set(const char* name, const char* value) {
        const char* old = std::getenv(name);
        // The old value is copied into a string because the pointer from getenv may dangle after
        // setenv; nullopt records that the variable was unset.
        saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        if (value) setenv(name, value, 1);
        else unsetenv(name);
    }
    ~Environment() {
        // Undoing in reverse matters when a variable is set twice: HOME is first saved with its
        // original value and then with "/home/ann", and the original must be written last.
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second) setenv(it->first.c_str(), it->second->c_str(), 1);
            else unsetenv(it->first.c_str());
        }
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(Folders, FromXdgVariablesWithHomeFallbacks) {
    Environment env;
    env.set("HOME", "/home/ann");
    env.set("XDG_DATA_HOME", "/data");
    env.set("XDG_CONFIG_HOME", nullptr);
    env.set("XDG_STATE_HOME", "relative/is/ignored");
    env.set("XDG_DOCUMENTS_DIR", nullptr);
    auto folders = Folders::from_environment();
    EXPECT_EQ(folders.data, fs::path("/data/org.tarvenel.app"));
    EXPECT_EQ(folders.config, fs::path("/home/ann/.config/org.tarvenel.app"));
    EXPECT_EQ(folders.log, fs::path("/home/ann/.local/state/org.tarvenel.app/logs"));
    EXPECT_EQ(folders.documents, fs::path("/home/ann/Documents"));

    env.set("HOME", nullptr);
    env.set("XDG_DATA_HOME", nullptr);
    folders = Folders::from_environment();
    EXPECT_FALSE(folders.data);
    EXPECT_FALSE(folders.config);
    EXPECT_FALSE(folders.documents);
}

TEST(Folders, DocumentsAsTheDesktopNamesThem) {
    // The process id keeps test processes running at the same time out of each other's folder.
    auto config = fs::temp_directory_path() / fmt::format("tarvenel-folders-{}", getpid());
    fs::create_directories(config);
    std::ofstream(config / "user-dirs.dirs")
        << "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n"
           "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n";
    Environment env;
    env.set("HOME", "/home/ann");
    env.set("XDG_CONFIG_HOME", config.c_str());
    env.set("XDG_DOCUMENTS_DIR", nullptr);
    EXPECT_EQ(Folders::from_environment().documents, fs::path("/home/ann/Dokumente"));
    // The variable now competes with the entry in user-dirs.dirs and must win.
    env.set("XDG_DOCUMENTS_DIR", "/srv/docs");
    EXPECT_EQ(Folders::from_environment().documents, fs::path("/srv/docs"));
    fs::remove_all(config);
}

}  // namespace
}  // namespace tarvenel
