// The one list of folders that the window's and the test bridge's path and fs plugins name.
#include "app/known_folders.h"

#include <gtest/gtest.h>

namespace tarvenel {
namespace {

TEST(KnownFolders, NameTheCoresOwnFolders) {
    Folders folders;
    folders.data = "/home/u/.local/share/org.tarvenel.app";
    folders.config = "/home/u/.config/org.tarvenel.app";
    folders.log = "/home/u/.local/state/org.tarvenel.app/logs";
    folders.documents = "/home/u/Documents";
    auto known = known_folders(folders);
    struct Case {
        const char* name;
        std::optional<std::filesystem::path> path;
    } cases[] = {
        // The core keeps "Velmora" inside this very folder.
        {"Document", "/home/u/Documents"},
        {"AppLog", "/home/u/.local/state/org.tarvenel.app/logs"},
        {"AppData", "/home/u/.local/share/org.tarvenel.app"},
        {"Data", "/home/u/.local/share"},
        {"Config", "/home/u/.config"},
    };
    for (const auto& c : cases) EXPECT_EQ(known.find(c.name), c.path) << c.name;

    // A folder that cannot be told is not named at all.
    folders.documents.reset();
    EXPECT_EQ(known_folders(folders).find("Document"), std::nullopt);
}

}  // namespace
}  // namespace tarvenel
