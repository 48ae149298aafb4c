#pragma once
// A small query builder for statements whose conditions, ordering and paging depend on a
// request. Identifiers stand in the text in backticks; every value is a bound "?" and is
// collected, in the order of the question marks, beside the text. No caller value is ever
// written into the SQL text.
//
//   auto q = sql::Select(sql::column_list({id, name}), sql::table("Players"))
//                .where(sql::ne_null_safe(name, "Unknown"))
//                .where(sql::contains(name, "ab"))
//                .order_by(name, sql::Order::asc)
//                .limit(25)
//                .build();
//   auto statement = sql::prepare(connection, q);

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sql/connection.h"
#include "sql/value.h"

namespace sql {

/// SQL text and the values of its "?" in order.
struct Query {
    std::string sql;
    std::vector<Value> params;
};

/// An identifier in backticks, a backtick inside it doubled.
std::string quote(std::string_view identifier);
/// A table (or alias) name as written in FROM: `Games`.
std::string table(std::string_view name);
/// A table as written in FROM, read through the named index alone: `Games` INDEXED BY `i`.
/// A statement that names an index the table lacks fails to prepare.
std::string table_indexed_by(std::string_view name, std::string_view index);
/// A table as written in FROM, read through none of its indexes, in rowid order or by rowid:
/// `Games` NOT INDEXED.
std::string table_not_indexed(std::string_view name);

/// A column qualified with its table or alias: `Games`.`WhiteElo`.
struct Column {
    std::string table;
    std::string name;
    /// `Games`.`WhiteElo`
    std::string qualified() const;
    /// `WhiteElo`, for assignment targets and insertion column lists.
    std::string bare() const;
};
Column column(std::string_view table, std::string_view name);
/// Qualified columns separated by ", ".
std::string column_list(std::initializer_list<Column> columns);
std::string column_list(const std::vector<Column>& columns);

/// A condition in its own parentheses, with its bound values.
struct Condition {
    std::string text;
    std::vector<Value> params;
};

Condition eq(const Column& c, Value v);              ///< (c = ?)
Condition eq(const Column& c, const Column& other);  ///< (c = other), for joins
Condition ge(const Column& c, Value v);              ///< (c >= ?)
Condition le(const Column& c, Value v);              ///< (c <= ?)
/// (c LIKE ? ESCAPE '\'), bound to the pattern that finds `text` anywhere in c with every
/// character of it taken as itself ("%", "_" and "\" escaped); ASCII letters match either
/// case. SQLite ends a pattern at a NUL character: refuse such a text before.
Condition contains(const Column& c, std::string_view text);
Condition between(const Column& c, Value low, Value high);  ///< (c BETWEEN ? AND ?)
Condition is_null(const Column& c);                         ///< (c IS NULL)
Condition is_not(const Column& c, Value v);                 ///< (c IS NOT ?): null-safe inequality
/// (c IN (?, ?, ...)); an empty list is (1=0), which no row meets.
Condition in(const Column& c, std::vector<Value> values);
Condition both(Condition a, Condition b);    ///< (a AND b)
Condition either(Condition a, Condition b);  ///< (a OR b)

enum class Order { asc, desc };

/// "left INNER JOIN right [AS alias] ON (condition)"; a join that is itself the left side
/// is wrapped in parentheses. `on` must bind no values.
std::string inner_join(std::string_view left, std::string_view right_table, std::string_view alias,
                       const Condition& on);

class Select {
public:
    /// `columns`: a column list or an aggregate text; `from`: a table or a join.
    Select(std::string columns, std::string from)
        : columns_(std::move(columns)), from_(std::move(from)) {}

    /// Adds a condition: the first stands alone, each further c turns w into (w AND c).
    Select& where(Condition c);
    Select& order_by(const Column& c, Order order);
    Select& limit(std::int64_t n);
    /// An offset without a limit writes "LIMIT -1" (no limit) before it.
    Select& offset(std::int64_t n);

    const std::optional<Condition>& condition() const { return where_; }
    Query build() const;

private:
    std::string columns_;
    std::string from_;
    std::optional<Condition> where_;
    std::vector<std::string> order_;
    std::optional<std::int64_t> limit_;
    std::optional<std::int64_t> offset_;
};

class Update {
public:
    explicit Update(std::string_view table_name) : table_(table_name) {}
    Update& set(const Column& c, Value v);
    Update& where(Condition c);
    Query build() const;

private:
    std::string table_;
    std::vector<std::pair<std::string, Value>> assignments_;
    std::optional<Condition> where_;
};

class Delete {
public:
    explicit Delete(std::string_view table_name) : table_(table_name) {}
    Delete& where(Condition c);
    Query build() const;

private:
    std::string table_;
    std::optional<Condition> where_;
};

/// Prepares the query's text and binds its values.
Result<Statement> prepare(Connection& connection, const Query& query);
/// As prepare(), through the connection's statement cache.
Result<Statement*> cached(Connection& connection, const Query& query);

}  // namespace sql
