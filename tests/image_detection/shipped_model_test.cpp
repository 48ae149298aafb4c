// The shipped piece detector, through the recognition commands, on screenshots of boards
// drawn with piece sets kept out of its training, on board pictures kept out too but for one
// textured board (fixtures/boards.txt lists each picture with the placement drawn).
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include <gtest/gtest.h>

#include "../core/test_core.h"
#include "commands/table.h"

namespace tarvenel::image_detection {
namespace {

namespace fs = std::filesystem;

struct Drawn {
    std::string file, placement;
};

std::vector<Drawn> drawn_boards() {
    std::ifstream list(fs::path(TARVENEL_SOURCE_DIR) / "tests/image_detection/fixtures/boards.txt");
    std::vector<Drawn> boards;
    for (std::string line; std::getline(list, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        Drawn drawn;
        fields >> drawn.file >> drawn.placement;
        boards.push_back(drawn);
    }
    return boards;
}

std::vector<std::uint8_t> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class ShippedModel : public ::testing::Test {
protected:
    ShippedModel() : core_(folders()) {}
    static Folders folders() {
        Folders folders;
        folders.resources = fs::path(TARVENEL_SOURCE_DIR);  // holds resources/models/
        return folders;
    }

    commands::Dispatcher dispatcher_{commands::command_table()};
    tarvenel::testing::TestCore core_;
};

// Every board is read whole, seen from either side: a board cut out in the wrong place, a
// channel or class order off the contract or a board read from the wrong side fails it.
TEST_F(ShippedModel, ReadsPlacementsOfUnseenPieceSetsFromScreenshots) {
    const auto boards = drawn_boards();
    ASSERT_GE(boards.size(), 10u);
    for (const Drawn& drawn : boards) {
        SCOPED_TRACE(drawn.file);
        wire::Json args = {{"imageData", read_file(fs::path(TARVENEL_SOURCE_DIR) / drawn.file)}};
        auto answer =
            core_.call(dispatcher_, "detect_position", commands::Payload{args, std::nullopt});
        ASSERT_TRUE(answer);
        ASSERT_TRUE(answer->ok) << answer->json;
        EXPECT_EQ(wire::Json::parse(answer->json)["fen"], drawn.placement);
    }
}

TEST_F(ShippedModel, BenchmarksTheShippedBoard) {
    auto answer = core_.call(dispatcher_, "benchmark_detection", "{}");
    ASSERT_TRUE(answer);
    ASSERT_TRUE(answer->ok) << answer->json;
    auto result = wire::Json::parse(answer->json);
    ASSERT_EQ(result["passes"].size(), 3u);
    for (double pass : result["passes"]) EXPECT_GT(pass, 0.0);
    EXPECT_EQ(result["execution_provider"], "CPU");
}

}  // namespace
}  // namespace tarvenel::image_detection
