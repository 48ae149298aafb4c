/*
 * Checks how a connection pool opens, lends, takes back and closes its connections, using database
 * files in a temporary directory. Each test adjusts a common set of limits, and several count
 * calls to the on_open hook to learn how many connections were really opened. A borrowed
 * connection goes back when its handle leaves scope, so the inner blocks decide when the counts
 * change.
 */
#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "sql/pool.h"
#include "temp_dir.h"

namespace sql {
namespace {

using namespace std::chrono_literals;

// Small limits make the edges easy to reach: a fourth borrower must wait, and only one returned
// connection is kept. The 200ms wait keeps the exhaustion test short.
PoolSettings settings_for(const std::string& path) {
    PoolSettings settings;
    settings.path = path;
    settings.mode = OpenMode::read_write_create;
    settings.max_size = 3;
    settings.max_idle = 1;
    settings.acquire_timeout = 200ms;
    return settings;
}

TEST(Pool, OpensLazilyAndKeepsFewIdle) {
    testing::TempDir dir;
    std::atomic<int> set_ups = 0;
    auto settings = settings_for(dir.file("a.db3"));
    settings.on_open = [&](Connection& c) -> Result<void> {
        ++set_ups;
        return c.execute("PRAGMA foreign_keys = ON");
    };
    auto pool = Pool::create(settings);
    ASSERT_TRUE(pool.has_value());
    // Creating the pool already opens one connection, which is how create can report a bad path or
    // a failing hook.
    EXPECT_EQ((*pool)->open_count(), 1u);
    EXPECT_EQ(set_ups, 1);
    {
        auto a = (*pool)->acquire();
        auto b = (*pool)->acquire();
        auto c = (*pool)->acquire();
        ASSERT_TRUE(a && b && c);
        EXPECT_EQ((*pool)->open_count(), 3u);
        // SQLite keeps this setting per connection, so the hook has to run on each one opened.
        EXPECT_EQ((*a)->query_int64("PRAGMA foreign_keys")->value(), 1);
        // All in use: the next caller waits, then gets the pool's time-out.
        auto d = (*pool)->acquire();
        ASSERT_FALSE(d.has_value());
        EXPECT_EQ(d.error().failure, Failure::pool);
        EXPECT_EQ(d.error().message, "timed out waiting for connection");
    }
    // Three connections came back but max_idle is 1, so two were closed. The timed-out request
    // opened nothing, which leaves the hook count at 3.
    EXPECT_EQ((*pool)->idle_count(), 1u);
    EXPECT_EQ((*pool)->open_count(), 1u);
    EXPECT_EQ(set_ups, 3);
}

TEST(Pool, RetiresIdleConnectionsAndOnesLeftInATransaction) {
    testing::TempDir dir;
    std::atomic<int> set_ups = 0;
    auto settings = settings_for(dir.file("r.db3"));
    settings.idle_timeout = 1ms;
    settings.on_open = [&](Connection&) -> Result<void> {
        ++set_ups;
        return {};
    };
    auto pool = Pool::create(settings);
    ASSERT_TRUE(pool.has_value());
    // Sleeping past the 1ms idle limit makes the connection opened by create too old to lend, so
    // the next acquire opens a second.
    std::this_thread::sleep_for(5ms);
    ASSERT_TRUE((*pool)->acquire().has_value());
    EXPECT_EQ(set_ups, 2) << "the idle first connection was retired";
    {
        auto c = (*pool)->acquire();
        ASSERT_TRUE(c.has_value());
        ASSERT_TRUE((*c)->execute("BEGIN"));
    }
    // A connection returned with its transaction still open is closed, not kept; otherwise the
    // next borrower would start inside that transaction.
    EXPECT_EQ((*pool)->idle_count(), 0u);
    EXPECT_EQ((*pool)->open_count(), 0u);
}

TEST(Pool, AnOpenThatCannotSucceedFailsAtOnce) {
    testing::TempDir dir;
    auto missing = settings_for(dir.file("missing.db3"));
    missing.mode = OpenMode::read_write;
    missing.acquire_timeout = 1h;  // an open that waited for this would hang the test
    auto start = std::chrono::steady_clock::now();
    auto pool = Pool::create(missing);
    ASSERT_FALSE(pool.has_value());
    EXPECT_EQ(pool.error().failure, Failure::open);
    EXPECT_FALSE(std::filesystem::exists(dir.file("missing.db3")));

    auto failing_set_up = settings_for(dir.file("b.db3"));
    failing_set_up.acquire_timeout = 1h;
    failing_set_up.on_open = [](Connection& c) { return c.execute("PRAGMA no_such; SELECT x"); };
    auto failed = Pool::create(failing_set_up);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().failure, Failure::statement);
    EXPECT_EQ(failed.error().message, "no such column: x");
    EXPECT_LT(std::chrono::steady_clock::now() - start, missing.acquire_timeout);
}

TEST(Pool, ServesManyThreadsAndOutlivesItsLastHandle) {
    testing::TempDir dir;
    auto settings = settings_for(dir.file("c.db3"));
    settings.acquire_timeout = 30s;
    settings.on_open = [](Connection& c) -> Result<void> {
        // Only one connection can write to the file at a time, so the others wait for the lock
        // instead of failing as busy.
        c.set_busy_timeout(30s);
        return c.execute("PRAGMA synchronous = OFF");
    };
    auto pool = Pool::create(settings);
    ASSERT_TRUE(pool.has_value());
    ASSERT_TRUE((*pool)->acquire().value()->execute("CREATE TABLE t(x)"));
    std::vector<std::thread> threads;
    // Workers count failures because a fatal assertion would leave only the lambda, not the test.
    std::atomic<int> failures = 0;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 20; ++i) {
                auto c = (*pool)->acquire();
                if (!c || !c->get().execute("INSERT INTO t VALUES (" + std::to_string(t) + ")"))
                    ++failures;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failures, 0);
    auto held = (*pool)->acquire();
    ASSERT_TRUE(held.has_value());
    pool = Error{};  // the pool's last handle outside the connection goes
    // Eight threads with 20 inserts each make 160 rows, read through a connection that still works
    // after the pool handle is gone.
    EXPECT_EQ((*held)->query_int64("SELECT count(*) FROM t")->value(), 160);
}

}  // namespace
}  // namespace sql
