/*
 * Builds SQL text together with the values for its question marks, then prepares and binds it. The
 * free functions make Condition pieces, which Select, Update and Delete join with AND and turn
 * into a Query in build(). Text and values must grow in step throughout, since bind_all pairs them
 * by position alone. build() changes nothing in the builder, so it can be extended and built
 * again.
 */
#include "sql/query.h"

namespace sql {

std::string quote(std::string_view identifier) {
    std::string out;
    out.reserve(identifier.size() + 2);
    out += '`';
    for (char c : identifier) {
        // Doubling keeps a backtick from ending the identifier early: a`b becomes `a``b`.
        if (c == '`') out += '`';
        out += c;
    }
    out += '`';
    return out;
}

std::string table(std::string_view name) { return quote(name); }
std::string table_indexed_by(std::string_view name, std::string_view index) {
    return quote(name) + " INDEXED BY " + quote(index);
}
std::string table_not_indexed(std::string_view name) { return quote(name) + " NOT INDEXED"; }

std::string Column::qualified() const { return quote(table) + "." + quote(name); }
std::string Column::bare() const { return quote(name); }

Column column(std::string_view table_name, std::string_view name) {
    return Column{std::string(table_name), std::string(name)};
}

std::string column_list(const std::vector<Column>& columns) {
    std::string out;
    for (const auto& c : columns) {
        if (!out.empty()) out += ", ";
        out += c.qualified();
    }
    return out;
}

std::string column_list(std::initializer_list<Column> columns) {
    return column_list(std::vector<Column>(columns));
}

namespace {

Condition compare(const Column& c, std::string_view op, Value v) {
    Condition out{"(" + c.qualified() + " " + std::string(op) + " ?)", {}};
    out.params.push_back(std::move(v));
    return out;
}

Condition combine(Condition a, std::string_view op, Condition b) {
    // The values of a go before those of b, as their question marks do: (x >= ?) with 5 and (y <=
    // ?) with 9 give ((x >= ?) AND (y <= ?)) with 5, 9. The outer parentheses keep an OR on one
    // side from regrouping with a neighbouring AND.
    Condition out{"(" + a.text + " " + std::string(op) + " " + b.text + ")", std::move(a.params)};
    for (auto& v : b.params) out.params.push_back(std::move(v));
    return out;
}

std::optional<Condition> and_to(std::optional<Condition> w, Condition c) {
    if (!w) return c;
    return combine(std::move(*w), "AND", std::move(c));
}

void append_where(Query& q, const std::optional<Condition>& where) {
    if (!where) return;
    q.sql += " WHERE ";
    q.sql += where->text;
    q.params.insert(q.params.end(), where->params.begin(), where->params.end());
}

}  // namespace

Condition eq(const Column& c, Value v) { return compare(c, "=", std::move(v)); }
Condition eq(const Column& c, const Column& other) {
    return Condition{"(" + c.qualified() + " = " + other.qualified() + ")", {}};
}
Condition ge(const Column& c, Value v) { return compare(c, ">=", std::move(v)); }
Condition le(const Column& c, Value v) { return compare(c, "<=", std::move(v)); }
Condition contains(const Column& c, std::string_view text) {
    std::string pattern = "%";
    for (char ch : text) {
        if (ch == '%' || ch == '_' || ch == '\\') pattern += '\\';
        pattern += ch;
    }
    pattern += '%';
    return Condition{"(" + c.qualified() + " LIKE ? ESCAPE '\\')", {Value(std::move(pattern))}};
}
Condition between(const Column& c, Value low, Value high) {
    Condition out{"(" + c.qualified() + " BETWEEN ? AND ?)", {}};
    out.params.push_back(std::move(low));
    out.params.push_back(std::move(high));
    return out;
}
Condition is_null(const Column& c) { return Condition{"(" + c.qualified() + " IS NULL)", {}}; }
// With IS NOT, a row whose column is NULL meets the condition for a non-null v; with <> the
// comparison would give NULL and the row would be left out.
Condition is_not(const Column& c, Value v) { return compare(c, "IS NOT", std::move(v)); }

Condition in(const Column& c, std::vector<Value> values) {
    if (values.empty()) return Condition{"(1=0)", {}};
    std::string text = "(" + c.qualified() + " IN (";
    // Three values give "?, ?, ?". The text therefore varies with the length of the list, and
    // cached() keeps a separate statement for each length used.
    for (std::size_t i = 0; i < values.size(); ++i) text += i ? ", ?" : "?";
    text += "))";
    return Condition{std::move(text), std::move(values)};
}

Condition both(Condition a, Condition b) { return combine(std::move(a), "AND", std::move(b)); }
Condition either(Condition a, Condition b) { return combine(std::move(a), "OR", std::move(b)); }

std::string inner_join(std::string_view left, std::string_view right_table, std::string_view alias,
                       const Condition& on) {
    std::string out = "(";
    out += left;
    out += " INNER JOIN ";
    out += quote(right_table);
    if (!alias.empty()) {
        out += " AS ";
        out += quote(alias);
    }
    out += " ON ";
    // on.params is not carried over, which is why the condition may only compare columns, as eq()
    // with two columns does.
    out += on.text;
    out += ")";
    return out;
}

Select& Select::where(Condition c) {
    where_ = and_to(std::move(where_), std::move(c));
    return *this;
}

Select& Select::order_by(const Column& c, Order order) {
    order_.push_back(c.qualified() + (order == Order::asc ? " ASC " : " DESC "));
    return *this;
}

Select& Select::limit(std::int64_t n) {
    limit_ = n;
    return *this;
}

Select& Select::offset(std::int64_t n) {
    offset_ = n;
    return *this;
}

Query Select::build() const {
    Query q;
    q.sql = "SELECT " + columns_ + " FROM " + from_;
    append_where(q, where_);
    if (!order_.empty()) {
        q.sql += " ORDER BY ";
        for (std::size_t i = 0; i < order_.size(); ++i) {
            if (i) q.sql += ", ";
            q.sql += order_[i];
        }
    }
    // These values follow those of WHERE: limit 25 and offset 50 end the text with LIMIT ? OFFSET
    // ? and the list with 25, 50.
    if (limit_) {
        q.sql += " LIMIT ?";
        q.params.emplace_back(*limit_);
    } else if (offset_) {
        // SQLite accepts OFFSET only as part of a LIMIT clause.
        q.sql += " LIMIT -1 ";
    }
    if (offset_) {
        q.sql += " OFFSET ?";
        q.params.emplace_back(*offset_);
    }
    return q;
}

Update& Update::set(const Column& c, Value v) {
    // SQLite takes no table-qualified name as the target of SET, so the bare name is stored.
    assignments_.emplace_back(c.bare(), std::move(v));
    return *this;
}

Update& Update::where(Condition c) {
    where_ = and_to(std::move(where_), std::move(c));
    return *this;
}

Query Update::build() const {
    Query q;
    q.sql = "UPDATE " + quote(table_) + " SET ";
    // At least one set() must come before build(), or nothing follows SET and the statement fails
    // to prepare. Assignment values are collected ahead of the WHERE values, matching the text.
    for (std::size_t i = 0; i < assignments_.size(); ++i) {
        if (i) q.sql += ", ";
        q.sql += assignments_[i].first + " = ?";
        q.params.push_back(assignments_[i].second);
    }
    append_where(q, where_);
    return q;
}

Delete& Delete::where(Condition c) {
    where_ = and_to(std::move(where_), std::move(c));
    return *this;
}

Query Delete::build() const {
    Query q;
    q.sql = "DELETE FROM " + quote(table_);
    // Without a call to where() nothing is added here, and the statement deletes every row of the
    // table.
    append_where(q, where_);
    return q;
}

Result<Statement> prepare(Connection& connection, const Query& query) {
    auto statement = connection.prepare(query.sql);
    if (!statement) return statement;
    if (auto bound = statement->bind_all(query.params); !bound) return std::move(bound).error();
    return statement;
}

Result<Statement*> cached(Connection& connection, const Query& query) {
    // Values are not part of the text, so queries that differ only in values share one statement.
    // A second call with the same text resets and rebinds it, which ends any reading still going
    // on through the earlier pointer.
    auto statement = connection.cached(query.sql);
    if (!statement) return statement;
    if (auto bound = (*statement)->bind_all(query.params); !bound) return std::move(bound).error();
    return statement;
}

}  // namespace sql
