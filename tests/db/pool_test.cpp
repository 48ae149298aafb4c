/*
 * Checks how connections to game databases are opened, prepared and counted. get_db_or_create
 * takes the shared state and a path, refuses a missing or foreign file without touching the disk,
 * and brings an older table up to date on first use. Pools are kept under the path as spelled,
 * while write generations treat spellings with the same components as one path.
 */
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "db/mod.h"
#include "db/schema.h"
#include "db_fixture.h"

namespace tarvenel::db {
namespace {

TEST(GameDatabasePool, MissingFileFailsAtOnceAndIsNotCreated) {
    testing::TempFolder dir;
    Databases state;
    std::string path = dir.file("nowhere.db3");
    auto connection = get_db_or_create(state, path);
    ASSERT_FALSE(connection.has_value());
    EXPECT_EQ(connection.error().kind(), ErrorKind::DatabaseConnection);
    EXPECT_FALSE(std::filesystem::exists(path));
    // A failed attempt leaves no pool behind.
    EXPECT_EQ(state.db_pools.size(), 0u);
}

TEST(GameDatabasePool, AFileThatIsNoDatabaseGivesSqlitesMessageAndStaysUnchanged) {
    testing::TempFolder dir;
    Databases state;
    std::string path = dir.file("notes.db3");
    std::string text(4096, 'x');
    std::ofstream(path) << text;
    auto connection = get_db_or_create(state, path);
    ASSERT_FALSE(connection.has_value());
    EXPECT_EQ(connection.error().kind(), ErrorKind::Database);
    EXPECT_EQ(connection.error().display(), "file is not a database");
    EXPECT_EQ(testing::read_file(path), text);
}

TEST(GameDatabasePool, FirstUseAddsTheMissingColumnAndPoolsFollowTheSpelling) {
    testing::TempFolder dir;
    Databases state;
    std::string path = dir.file("old.db3");
    {
        // The scope closes this connection before the pool opens the file. The table lacks
        // PuzzleAnalysed, and the row already in it must read 0 afterwards.
        auto old = sql::Connection::open(path, sql::OpenMode::read_write_create);
        ASSERT_TRUE(old.has_value());
        ASSERT_TRUE(
            old->execute("CREATE TABLE Games (ID INTEGER PRIMARY KEY, Moves BLOB);"
                         "INSERT INTO Games (Moves) VALUES (x'00');"));
    }
    {
        auto connection = get_db_or_create(state, path);
        ASSERT_TRUE(connection.has_value());
        EXPECT_EQ((*connection)->query_int64("SELECT PuzzleAnalysed FROM Games")->value(), 0);
        EXPECT_EQ((*connection)->query_int64("PRAGMA foreign_keys")->value(), 1);
        auto indexed = check_index_exists(connection->get());
        ASSERT_TRUE(indexed.has_value());
        EXPECT_FALSE(*indexed);
        // An index of any name counts as indexed, not just those the program makes.
        ASSERT_TRUE((*connection)->execute("CREATE INDEX by_hand ON Games(Moves)"));
        EXPECT_TRUE(*check_index_exists(connection->get()));
    }
    std::string other_spelling = dir.file("./old.db3");
    ASSERT_TRUE(get_db_or_create(state, other_spelling).has_value());
    // The same file under two spellings has two pools, so drop_pool removes only the one whose
    // spelling it is given.
    EXPECT_EQ(state.db_pools.size(), 2u);
    drop_pool(state, path);
    EXPECT_FALSE(state.db_pools.find(path));
    ASSERT_TRUE(get_db_or_create(state, path).has_value());
    EXPECT_EQ(state.db_pools.size(), 2u);
}

TEST(GameDatabasePool, WriteGenerationsChangePerPathByComponents) {
    Databases state;
    // A path that was never written has generation 0.
    EXPECT_EQ(write_generation(state, "/a/b.db3"), 0u);
    auto first = bump_write_generation(state, "/a/b.db3");
    EXPECT_EQ(write_generation(state, "/a/./b.db3"), first);
    auto second = bump_write_generation(state, "/a//b.db3");
    EXPECT_NE(second, first);
    EXPECT_EQ(write_generation(state, "/a/b.db3"), second);
    EXPECT_EQ(write_generation(state, "/a/c.db3"), 0u);
}

}  // namespace
}  // namespace tarvenel::db
