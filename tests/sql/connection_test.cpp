/*
 * Exercises the SQLite wrapper against real databases, using temporary files where path handling
 * matters and a fresh in-memory database elsewhere. Failures come back as result values, so each
 * test checks the result before it unwraps it. The cases cover opening, moving typed values in and
 * out, error text, the statement cache and scoped transactions.
 */
#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "sql/connection.h"
#include "temp_dir.h"

namespace sql {
namespace {

// Uses EXPECT because gtest's ASSERT macros return without a value and so cannot appear in a
// function that returns a Connection.
Connection memory() {
    auto opened = Connection::open_memory();
    EXPECT_TRUE(opened.has_value());
    return std::move(*opened);
}

TEST(Connection, OpeningWithoutCreateLeavesNoFileAndFailsAsOpen) {
    testing::TempDir dir;
    std::string path = dir.file("missing.db3");
    auto opened = Connection::open(path, OpenMode::read_write);
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error().failure, Failure::open);
    EXPECT_NE(opened.error().message.find("unable to open database file"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(Connection, PathsAreFileNamesNeverUris) {
    testing::TempDir dir;
    // The names below are relative, so the working directory is moved to make their files land in
    // the temporary directory.
    auto previous = std::filesystem::current_path();
    std::filesystem::current_path(dir.path);
    // SQLite would treat the first name as an in-memory database if URI handling were on, and the
    // second by default. Both must become ordinary files with exactly these names.
    for (std::string name : {"file:x.db3?mode=memory", ":memory:"}) {
        auto opened = Connection::open(name, OpenMode::read_write_create);
        ASSERT_TRUE(opened.has_value()) << name;
        ASSERT_TRUE(opened->execute("CREATE TABLE t(x)"));
        EXPECT_TRUE(std::filesystem::exists(dir.path / name)) << name;
    }
    // The working directory belongs to the whole process, so later tests would inherit the change.
    std::filesystem::current_path(previous);
}

TEST(Connection, TypedBindingAndColumnsRoundTrip) {
    Connection db = memory();
    ASSERT_TRUE(db.execute("CREATE TABLE t(i INTEGER, r REAL, s TEXT, b BLOB, n INTEGER)"));
    auto insert = db.prepare("INSERT INTO t VALUES (?, ?, ?, ?, ?)");
    ASSERT_TRUE(insert.has_value());
    Blob bytes{0, 1, 255};
    std::optional<std::int32_t> none;
    // 1 << 40 does not fit in 32 bits, so a narrowing bind would show. The explicit length 3 keeps
    // the NUL inside the text; without it the string would end after "a".
    ASSERT_TRUE(insert->bind_each(std::int64_t{1} << 40, 2.5, std::string("a\0b", 3), bytes, none));
    ASSERT_TRUE(insert->run());
    insert->clear();
    ASSERT_TRUE(insert->bind_each(7, 0.0, "", Blob{}, std::optional<std::int32_t>(3)));
    ASSERT_TRUE(insert->run());

    auto select = db.prepare("SELECT i, r, s, b, n FROM t ORDER BY i DESC");
    ASSERT_TRUE(select.has_value());
    // The outer dereference unwraps the result and the bool inside tells whether there is a row.
    // Descending order puts the 1 << 40 row before the 7 row.
    ASSERT_TRUE(*select->step());
    EXPECT_EQ(select->get<std::int64_t>(0), std::int64_t{1} << 40);
    EXPECT_EQ(select->get<double>(1), 2.5);
    EXPECT_EQ(select->get<std::string>(2), std::string("a\0b", 3));
    EXPECT_EQ(select->get<Blob>(3), bytes);
    EXPECT_EQ(select->get<std::optional<std::int32_t>>(4), std::nullopt);
    // Read as a plain integer, NULL becomes 0, so only the optional form can tell it from a stored
    // 0.
    EXPECT_EQ(select->get<std::int32_t>(4), 0);
    ASSERT_TRUE(*select->step());
    // The empty text and blob are values, not NULL.
    EXPECT_EQ(select->column_type(2), Type::text);
    EXPECT_EQ(select->column_type(3), Type::blob);
    EXPECT_EQ(select->get<std::optional<std::string>>(2), std::optional<std::string>(""));
    EXPECT_EQ(select->get<std::optional<std::int32_t>>(4), 3);
    EXPECT_FALSE(*select->step());
}

TEST(Connection, ErrorsCarrySqliteMessages) {
    Connection db = memory();
    auto missing = db.prepare("SELECT * FROM nowhere");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().message, "no such table: nowhere");
    // prepare refuses text holding a second statement, while execute runs a whole batch.
    EXPECT_FALSE(db.prepare("SELECT 1; SELECT 2").has_value());
    auto batch =
        db.execute("CREATE TABLE t(x UNIQUE); INSERT INTO t VALUES (1); INSERT INTO t VALUES (1)");
    ASSERT_FALSE(batch.has_value());
    EXPECT_EQ(batch.error().message, "UNIQUE constraint failed: t.x");
    // With no surrounding transaction each statement commits by itself, so the first insert
    // survives the failure of the second.
    EXPECT_EQ(db.query_int64("SELECT count(*) FROM t")->value(), 1);
}

TEST(Connection, CachedStatementsComeBackResetAndUnbound) {
    Connection db = memory();
    auto first = db.cached("SELECT ?");
    ASSERT_TRUE(first.has_value());
    ASSERT_TRUE((*first)->bind(1, 5));
    ASSERT_TRUE(*(*first)->step());
    auto again = db.cached("SELECT ?");
    ASSERT_TRUE(again.has_value());
    // The same text yields the same statement pointer, so the second call also resets what the
    // first caller holds.
    EXPECT_EQ(*first, *again);
    ASSERT_TRUE(*(*again)->step());
    // An unbound parameter reads as NULL; had the earlier 5 stayed bound, this would fail.
    EXPECT_TRUE((*again)->is_null(0));
    EXPECT_GT(db.variable_limit(), 0);
}

TEST(Transaction, RollsBackUnlessCommitted) {
    Connection db = memory();
    ASSERT_TRUE(db.execute("CREATE TABLE t(x)"));
    {
        auto tx = Transaction::begin(db);
        ASSERT_TRUE(tx.has_value());
        ASSERT_TRUE(db.execute("INSERT INTO t VALUES (1)"));
    }
    // Leaving the block without commit() ended the transaction and discarded the row.
    EXPECT_FALSE(db.in_transaction());
    EXPECT_EQ(db.query_int64("SELECT count(*) FROM t")->value(), 0);
    {
        auto tx = Transaction::begin(db, Transaction::Kind::immediate);
        ASSERT_TRUE(tx.has_value());
        ASSERT_TRUE(db.execute("INSERT INTO t VALUES (1)"));
        ASSERT_TRUE(tx->commit());
    }
    EXPECT_EQ(db.query_int64("SELECT count(*) FROM t")->value(), 1);
}

}  // namespace
}  // namespace sql
