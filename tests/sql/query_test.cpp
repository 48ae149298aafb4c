/*
 * Checks the SQL text and parameter lists that the query builders produce, mostly by comparing
 * them with expected values without running them. The last test does run a query, to show that a
 * bound value cannot change the statement's meaning.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sql/query.h"

namespace sql {
namespace {

const Column result = column("Games", "Result");
const Column white = column("Games", "WhiteID");
const Column date = column("Games", "Date");
const Column id = column("Games", "ID");

// One table row: a built query beside the text and parameters it must equal. The name is printed
// when a comparison fails.
struct Case {
    const char* name;
    Query built;
    std::string sql;
    std::vector<Value> params;
};

TEST(Query, BuildsTextAndBindsEveryValue) {
    // Repeated where calls wrap what came before, so three conditions give ((a AND b) AND c).
    // Limit and offset are bound too, after the condition values: the first case ends with 25, 25.
    // SQLite accepts OFFSET only after LIMIT, so an offset alone writes the literal LIMIT -1,
    // meaning no limit, and binds just 20. An empty IN list becomes (1=0), which matches nothing
    // and binds nothing. A backtick inside a name is doubled, turning a`b into `a``b`.
    const Case cases[] = {
        {"conditions nest left to right, ordering and paging",
         Select("count(" + id.qualified() + ")", table("Games"))
             .where(eq(result, "1-0"))
             .where(eq(white, std::int64_t{5}))
             .where(le(date, "2020.01.01"))
             .order_by(date, Order::desc)
             .order_by(column("Games", "UTCTime"), Order::desc)
             .limit(25)
             .offset(25)
             .build(),
         "SELECT count(`Games`.`ID`) FROM `Games` WHERE (((`Games`.`Result` = ?) AND "
         "(`Games`.`WhiteID` = ?)) AND (`Games`.`Date` <= ?)) ORDER BY `Games`.`Date` DESC , "
         "`Games`.`UTCTime` DESC  LIMIT ? OFFSET ?",
         {"1-0", std::int64_t{5}, "2020.01.01", std::int64_t{25}, std::int64_t{25}}},
        {"an offset alone writes no limit",
         Select("*", table("Games")).offset(20).build(),
         "SELECT * FROM `Games` LIMIT -1  OFFSET ?",
         {std::int64_t{20}}},
        {"either, between, an empty and a full IN list",
         Select("*", table("Games"))
             .where(either(between(column("Games", "WhiteElo"), std::int64_t{1}, std::int64_t{2}),
                           in(id, {})))
             .where(in(id, {std::int64_t{3}, std::int64_t{4}}))
             .build(),
         "SELECT * FROM `Games` WHERE (((`Games`.`WhiteElo` BETWEEN ? AND ?) OR (1=0)) AND "
         "(`Games`.`ID` IN (?, ?)))",
         {std::int64_t{1}, std::int64_t{2}, std::int64_t{3}, std::int64_t{4}}},
        {"update and delete",
         Update("Games")
             .set(column("Games", "PuzzleAnalysed"), std::int64_t{1})
             .where(in(id, {std::int64_t{9}}))
             .build(),
         "UPDATE `Games` SET `PuzzleAnalysed` = ? WHERE (`Games`.`ID` IN (?))",
         {std::int64_t{1}, std::int64_t{9}}},
        {"delete",
         Delete("Players").where(is_not(column("Players", "Name"), "Unknown")).build(),
         "DELETE FROM `Players` WHERE (`Players`.`Name` IS NOT ?)",
         {"Unknown"}},
        {"a quoted backtick and a join",
         Select(column_list({column("a`b", "x"), column("w", "ID")}),
                inner_join(table("Games"), "Players", "w", eq(white, column("w", "ID"))))
             .build(),
         "SELECT `a``b`.`x`, `w`.`ID` FROM (`Games` INNER JOIN `Players` AS `w` ON "
         "(`Games`.`WhiteID` = `w`.`ID`))",
         {}},
        {"a table read through one index",
         Select("*", inner_join(table_indexed_by("Games", "games_date_idx"), "Players", "w",
                                eq(white, column("w", "ID"))))
             .build(),
         "SELECT * FROM (`Games` INDEXED BY `games_date_idx` INNER JOIN `Players` AS `w` ON "
         "(`Games`.`WhiteID` = `w`.`ID`))",
         {}},
        {"a table read through none of its indexes",
         Select(id.qualified(), table_not_indexed("Games")).where(eq(result, "1-0")).build(),
         "SELECT `Games`.`ID` FROM `Games` NOT INDEXED WHERE (`Games`.`Result` = ?)",
         {"1-0"}},
    };
    for (const auto& c : cases) {
        // The match is exact, down to the double spaces the builder leaves between some clauses,
        // so a change in spacing alone means updating the table.
        EXPECT_EQ(c.built.sql, c.sql) << c.name;
        // Placeholders are filled by position, so the order matters as much as the values: an
        // update lists its SET value 1 before its WHERE value 9.
        EXPECT_EQ(c.built.params, c.params) << c.name;
    }
}

TEST(Query, HostileTextStaysAValue) {
    auto db = Connection::open_memory();
    ASSERT_TRUE(db.has_value());
    // The doubled quote is SQL escaping, so row 2 stores the name x' OR 1=1 -- with a single
    // quote.
    ASSERT_TRUE(
        db->execute("CREATE TABLE `Players`(`ID` INTEGER, `Name` TEXT);"
                    "INSERT INTO Players VALUES (1, 'a'), (2, 'x'' OR 1=1 --')"));
    auto q = Select(column_list({column("Players", "ID")}), table("Players"))
                 .where(eq(column("Players", "Name"), "x' OR 1=1 --"))
                 .build();
    auto statement = prepare(*db, q);
    ASSERT_TRUE(statement.has_value());
    ASSERT_TRUE(*statement->step());
    // Pasted into the text, the name would close its quote and add OR 1=1, matching both rows. As
    // a bound value it equals only the name in row 2.
    EXPECT_EQ(statement->get<std::int32_t>(0), 2);
    // No second row may follow, which confirms that the condition did not widen.
    EXPECT_FALSE(*statement->step());
}

}  // namespace
}  // namespace sql
