/*
 * Checks how typed payloads become named JSON events. A type is registered under the kebab-case
 * form of its record name, emit_typed sends a value under that name, and plain emit takes the name
 * from its caller. Both end in the EventSink, whose failure text comes back to the emitter as a
 * Platform error.
 */
#include <gtest/gtest.h>

#include "app/app.h"
#include "app/events.h"

namespace tarvenel {

struct ReportProgressLike {
    float progress = 0;
    std::string id;
    bool finished = false;
};

// The strings here become the JSON keys, in tuple order. The specialisation must be declared
// before anything instantiates Record for this type.
template <>
struct wire::Record<ReportProgressLike> {
    using T = ReportProgressLike;
    static constexpr std::string_view name = "ReportProgressLike";
    static constexpr auto fields = std::make_tuple(
        field("progress", &T::progress), field("id", &T::id), field("finished", &T::finished));
};

namespace {

TEST(Events, NamesAreTheKebabCaseOfTheirTypes) {
    EXPECT_EQ(kebab_case("BestMovesPayload"), "best-moves-payload");
    EXPECT_EQ(kebab_case("DownloadProgress"), "download-progress");
    EXPECT_EQ(kebab_case("X"), "x");
}

class CollectingSink : public EventSink {
public:
    std::vector<std::pair<std::string, std::string>> seen;
    std::optional<std::string> fail_with;
    // An empty optional means delivered and a string means failure; a failing call returns before
    // recording, so `seen` holds delivered events only.
    std::optional<std::string> emit(std::string_view event, std::string payload) override {
        if (fail_with) return fail_with;
        seen.emplace_back(std::string(event), std::move(payload));
        return std::nullopt;
    }
};

TEST(Events, TypedEventsTravelUnderTheirRegisteredName) {
    wire::TypeCollection types;
    EventRegistry registry;
    registry.add<ReportProgressLike>(types);
    CollectingSink sink;
    // The last argument receives coroutines and drops them unstarted.
    App app(Folders{}, sink, registry, StateParts{}, [](asio::awaitable<void>) {});
    ASSERT_TRUE(app.emit_typed(ReportProgressLike{12.5f, "a", false}).has_value());
    ASSERT_TRUE(app.emit("convert_progress", std::pair<int, int>{1000, 52}).has_value());
    EXPECT_EQ(sink.seen,
              (std::vector<std::pair<std::string, std::string>>{
                  {"report-progress-like", R"({"progress":12.5,"id":"a","finished":false})"},
                  {"convert_progress", "[1000,52]"}}));
    sink.fail_with = "window gone";
    auto failed = app.emit("convert_progress", 1);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().kind(), ErrorKind::Platform);
    EXPECT_EQ(failed.error().display(), "window gone");
}

TEST(EventsDeathTest, ASecondRegistrationUnderOneNameIsFatal) {
    wire::TypeCollection types;
    EventRegistry registry;
    registry.add<ReportProgressLike>(types);
    // Registration ends the process here, so EXPECT_EXIT runs it in a child and matches exit code
    // and stderr.
    EXPECT_EXIT(registry.add<ReportProgressLike>(types), ::testing::ExitedWithCode(1),
                "Another event with name report-progress-like is already registered!");
}

}  // namespace
}  // namespace tarvenel
