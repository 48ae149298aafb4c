/*
 * Checks the close_splashscreen command without a real window. A recording window host is put into
 * a test core, the command goes through a dispatcher built from the command table, and both the
 * answer and the labels asked for are compared. Without a host, the command must answer with an
 * error.
 */
#include <gtest/gtest.h>

#include "../core/test_core.h"
#include "commands/table.h"

namespace tarvenel {
namespace {

class RecordingWindows : public WindowHost {
public:
    std::vector<std::string> shown;
    std::optional<std::string> show(std::string_view label) override {
        if (label != "main") return "no window labeled '" + std::string(label) + "' found";
        shown.emplace_back(label);
        return std::nullopt;
    }
    void open_url(std::string, std::function<void(std::optional<std::string>)>) override {}
};

TEST(CloseSplashscreen, ShowsTheWindowMain) {
    testing::TestCore core;
    RecordingWindows windows;
    core.app.set_windows(&windows);
    commands::Dispatcher dispatcher(commands::command_table());
    EXPECT_EQ(core.call(dispatcher, "close_splashscreen", "{}"), (commands::Answer{true, "null"}));
    // A repeated call is no error and reaches the host again, so the label is recorded twice.
    EXPECT_EQ(core.call(dispatcher, "close_splashscreen", "{}"), (commands::Answer{true, "null"}));
    EXPECT_EQ(windows.shown, (std::vector<std::string>{"main", "main"}));
}

TEST(CloseSplashscreen, WithoutAWindowIsAnError) {
    testing::TestCore core;
    commands::Dispatcher dispatcher(commands::command_table());
    EXPECT_EQ(core.call(dispatcher, "close_splashscreen", "{}"),
              (commands::Answer{false, R"("no window labeled 'main' found")"}));
}

}  // namespace
}  // namespace tarvenel
