/*
 * Checks the TypeScript bindings generated from the command table and from registered events. The
 * dispatcher turns its table into signatures and, while doing so, collects the named types they
 * mention; the generator then prints methods, events and types from these. One test compares the
 * whole output with the file kept in the source tree, and the others check signatures and single
 * pieces of text. The event test uses a record of its own, so its expectations do not depend on
 * the real table.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "commands/bindings.h"
#include "commands/dispatcher.h"
#include "commands/table.h"

namespace tarvenel {

struct DownloadProgressLike {
    float progress = 0;
    std::string id;
    bool finished = false;
};

// The specialization has to stand before the first use of the record by the wire templates, here
// the events.add call in the last test.
template <>
struct wire::Record<DownloadProgressLike> {
    using T = DownloadProgressLike;
    static constexpr std::string_view name = "DownloadProgressLike";
    static constexpr auto fields = std::make_tuple(
        field("progress", &T::progress), field("id", &T::id), field("finished", &T::finished));
};

namespace {

TEST(Bindings, CheckedInFileIsCurrent) {
    std::ifstream file(std::string(TARVENEL_SOURCE_DIR) + "/ui/src/bindings.ts");
    // Stops the test here, since an unopened file would otherwise read as empty text and be
    // reported as stale.
    ASSERT_TRUE(file) << "ui/src/bindings.ts is missing";
    std::stringstream checked_in;
    checked_in << file.rdbuf();
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing both complete texts; the message
    // names the remedy instead.
    EXPECT_TRUE(checked_in.str() == commands::current_bindings())
        << "ui/src/bindings.ts is stale: run `ninja -C <build> update-bindings` and commit it";
}

TEST(Bindings, SignaturesFollowTheTable) {
    wire::TypeCollection types;
    commands::Dispatcher dispatcher(commands::command_table());
    // This call also fills `types`, which the end of the test reads back through types.order().
    auto signatures = dispatcher.signatures(types);
    ASSERT_EQ(signatures.size(), dispatcher.table().size());
    for (const auto& signature : signatures) {
        const auto* command = dispatcher.find(signature.name);
        // Stops before the pointer is used in the next check.
        ASSERT_TRUE(command);
        EXPECT_EQ(signature.async, command->async) << signature.name;
    }
    // Returns a copy of the signature. The name must be in the table, because the search result is
    // dereferenced directly.
    auto by_name = [&](std::string_view name) {
        return *std::find_if(signatures.begin(), signatures.end(),
                             [&](const auto& s) { return s.name == name; });
    };
    auto resources = by_name("get_system_resources");
    EXPECT_FALSE(resources.async);
    EXPECT_TRUE(resources.args.empty());
    EXPECT_EQ(resources.result, commands::Signature::ResultForm::Value);
    EXPECT_EQ(resources.success.name, "SystemResources");

    auto lex = by_name("lex_pgn");
    EXPECT_TRUE(lex.async);
    ASSERT_EQ(lex.args.size(), 1u);
    EXPECT_EQ(lex.args[0].first, "pgn");
    EXPECT_EQ(lex.result, commands::Signature::ResultForm::Fallible);
    EXPECT_EQ(lex.success.kind, wire::TypeDesc::Kind::List);

    // Every named type is defined once, however often it is mentioned.
    std::set<std::string> names;
    // insert() reports false for a name already in the set, so a second definition under the same
    // name fails here.
    for (const auto& id : types.order()) EXPECT_TRUE(names.insert(types.find(id)->name).second);
    EXPECT_TRUE(names.contains("Token"));
    EXPECT_TRUE(names.contains("Header"));
}

TEST(Bindings, GeneratedMethodsHaveTheirResultForms) {
    auto text = commands::current_bindings();
    EXPECT_NE(
        text.find(
            "async memorySize(): Promise<number> {\n    return await invoke(\"memory_size\");"),
        std::string::npos);
    // A fallible command is typed as a Result of success and error, whereas memorySize above
    // promises the bare number.
    EXPECT_NE(text.find("async lexPgn(pgn: string): Promise<Result<Token[], string>> {"),
              std::string::npos);
    EXPECT_NE(text.find("invoke(\"lex_pgn\", { pgn })"), std::string::npos);
    EXPECT_NE(text.find("export type Token = { type: \"ParenOpen\" } | { type: \"ParenClose\" } | "
                        "{ type: \"Comment\"; value: string }"),
              std::string::npos);
}

TEST(Bindings, TypedEventsOfferListenOnceAndEmit) {
    wire::TypeCollection types;
    EventRegistry events;
    // Registering the event also puts its payload type into `types`; the exported type checked at
    // the end comes from there.
    events.add<DownloadProgressLike>(types);
    // With an empty signature list, only the event and its type are at stake. The one type name
    // appears in two spellings: downloadProgressLike as the property and download-progress-like as
    // the event name sent.
    auto text = commands::typescript_bindings({}, types, events);
    EXPECT_NE(
        text.find(
            "  downloadProgressLike: {\n"
            "    listen: (handler: EventHandler<DownloadProgressLike>) => "
            "listen(\"download-progress-like\", handler),\n"
            "    once: (handler: EventHandler<DownloadProgressLike>) => "
            "once(\"download-progress-like\", handler),\n"
            "    emit: (payload: DownloadProgressLike) => emit(\"download-progress-like\", payload),\n"
            "  },\n"),
        std::string::npos)
        << text;
    EXPECT_NE(
        text.find(
            "export type DownloadProgressLike = { progress: number; id: string; finished: boolean; };"),
        std::string::npos);
}

}  // namespace
}  // namespace tarvenel
