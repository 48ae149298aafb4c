/*
 * Checks how PGN text becomes tokens by comparing text with text. Each table input goes through
 * lex_pgn(), describe() flattens the resulting token list into one string, and that string must
 * equal the expected one. Separate tests cover a long comment, input that must fail as a whole,
 * and the byte-level repair done by to_utf8_lossy().
 */
#include "lexer/lexer.h"

#include <gtest/gtest.h>

#include <string>

namespace tarvenel::lexer {
namespace {

/// One line per token list, easy to read in a table: "Header(Event,A) San(e4) ( )".
std::string describe(const std::vector<Token>& tokens) {
    std::string out;
    for (const Token& token : tokens) {
        // The separator goes before every token but the first, so an empty list gives an empty
        // string, as the table expects for blank input.
        if (!out.empty()) out += ' ';
        std::visit(
            [&](const auto& t) {
                using T = std::decay_t<decltype(t)>;
                // The conditions depend on T, so branches for other token types are discarded at
                // compile time; this is what lets t.value appear although the parentheses are
                // handled without one.
                if constexpr (std::is_same_v<T, ParenOpen>) out.append("(");
                if constexpr (std::is_same_v<T, ParenClose>) out.append(")");
                if constexpr (std::is_same_v<T, Comment>) out.append("Comment(").append(t.value);
                if constexpr (std::is_same_v<T, San>) out.append("San(").append(t.value);
                if constexpr (std::is_same_v<T, Header>) {
                    out.append("Header(").append(t.tag).append(",").append(t.value);
                }
                if constexpr (std::is_same_v<T, Nag>) out.append("Nag(").append(t.value);
                if constexpr (std::is_same_v<T, Outcome>) out.append("Outcome(").append(t.value);
                // Closes the bracket opened by the branches above. A new token type with a value
                // needs its own branch there, or it prints as a lone ")".
                if constexpr (!std::is_same_v<T, ParenOpen> && !std::is_same_v<T, ParenClose>) {
                    out.append(")");
                }
            },
            token);
    }
    return out;
}

struct Case {
    const char* input;
    // Expected result in the format of describe(); empty means success with no tokens, not an
    // error.
    const char* tokens;
};

class LexPgn : public ::testing::TestWithParam<Case> {};

TEST_P(LexPgn, GivesTheTokensOfTheFirstGame) {
    auto tokens = lex_pgn(GetParam().input);
    // Stops here on failure, since the next line dereferences the result.
    ASSERT_TRUE(tokens) << tokens.error().display();
    EXPECT_EQ(describe(*tokens), GetParam().tokens) << GetParam().input;
}

// Rules the table pins down: move numbers and ";" notes vanish, and suffixes become their own
// token, so "Nf3!?" gives San(Nf3) Nag($5). Of "$300 $1a $007" only Nag($7) remains. Spellings are
// normalised: "0-0-0+" to O-O-O+, "e8Q" to e8=Q, "Pe4" to e4. Unknown text such as "Z9" or "e4++"
// is skipped without an error. An empty line ends a game that has only headers, or one whose
// result has been read; without that empty line, moves after a result still count.
INSTANTIATE_TEST_SUITE_P(
    Lexer, LexPgn,
    ::testing::Values(
        Case{"[Event \"Casual\"]\n[White \"A\"]\n\n1. e4 e5 (1... c5 {idea}) 2. Nf3!? $14 Nc6 ; "
             "main line\n3. Bb5 a6?! 1-0\n",
             "Header(Event,Casual) Header(White,A) San(e4) San(e5) ( San(c5) Comment(idea) ) "
             "San(Nf3) Nag($5) Nag($14) San(Nc6) San(Bb5) San(a6) Nag($6) Outcome(1-0)"},
        Case{"", ""}, Case{" \r\n\t% only a note\n\n", ""},
        Case{"[Event \"E\"]\n[Site \"S\"]\n", "Header(Event,E) Header(Site,S)"},
        Case{"1. d4 d5 *", "San(d4) San(d5) Outcome(*)"},
        Case{"[Event \"A\"]\n\n1. e4 1-0\n\n[Event \"B\"]\n\n1. d4 0-1\n",
             "Header(Event,A) San(e4) Outcome(1-0)"},
        Case{"[Event \"A\"]\n\n[Site \"B\"]\n", "Header(Event,A)"},
        // Empty lines in the movetext do not end the game; after its result they do.
        Case{"1. e4 e5\n\n2. Nf3", "San(e4) San(e5) San(Nf3)"},
        Case{"1. e4 e5\r\n\r\n2. Nf3", "San(e4) San(e5) San(Nf3)"},
        Case{"[Event \"x\"]\n[Result \"1-0\"]\n\n{An opening comment on its own line.}\n\n"
             "1. e4 e5 2. Nf3\n\n{A long note between moves.}\n\n2... Nc6 3. Bb5\n\n"
             "(3. Bc4 {the other bishop})\n\n3... a6 1-0\n",
             "Header(Event,x) Header(Result,1-0) Comment(An opening comment on its own line.) "
             "San(e4) San(e5) San(Nf3) Comment(A long note between moves.) San(Nc6) San(Bb5) ( "
             "San(Bc4) Comment(the other bishop) ) San(a6) Outcome(1-0)"},
        Case{"1. e4 e5 1-0\n\n2. Nf3", "San(e4) San(e5) Outcome(1-0)"},
        Case{"1. e4 1-0 2. Nf3", "San(e4) Outcome(1-0) San(Nf3)"},
        Case{"e4!! $300 $1a $007 0-1 1/2-1/2",
             "San(e4) Nag($3) Nag($7) Outcome(0-1) Outcome(1/2-1/2)"},
        Case{"0-0-0+ O-O 0-0#", "San(O-O-O+) San(O-O) San(O-O#)"},
        Case{"[White \"A \\\"B\\\"\"]", "Header(White,A \\\"B\\\")"},
        Case{"[Ev  \"x\"]", "Header(Ev ,x)"},
        Case{"[Event \"\"]\n[Foo]\n[Site \"S\"]", "Header(Event,) Header(Site,S)"},
        Case{"e4 ( e5 ) ) (d4", "San(e4) ( San(e5) ) ) ( San(d4)"},
        Case{"e4 ; { not a comment\n\nd4", "San(e4) San(d4)"},
        Case{"\xEF\xBB\xBF[Event \"E\"]", "Header(Event,E)"},
        // Moves in standard SAN, as written; legality is not checked.
        Case{"e8Q exd8=N Nbd7 R1e2 Qh4xe1 -- Pe4 Ke8 Bb5+ Qxf7#",
             "San(e8=Q) San(exd8=N) San(Nbd7) San(R1e2) San(Qh4xe1) San(--) San(e4) San(Ke8) "
             "San(Bb5+) San(Qxf7#)"},
        Case{"Z9 e9 } + e4++ Nf3", "San(Nf3)"},
        Case{"{ both ends kept\n across lines }", "Comment( both ends kept\n across lines )"},
        Case{"[Event \"Caf\xC3\xA9 \xFF\"]\n{bad \xC3 byte}",
             "Header(Event,Caf\xC3\xA9 \xEF\xBF\xBD) Comment(bad \xEF\xBF\xBD byte)"}));

TEST(Lexer, ReadsLongComments) {
    // The whole body must come back as one token, neither cut nor split, with the moves on both
    // sides intact.
    const std::string body(20000, 'x');
    auto tokens = lex_pgn("1. e4 {" + body + "} e5");
    ASSERT_TRUE(tokens);
    EXPECT_EQ(describe(*tokens), "San(e4) Comment(" + body + ") San(e5)");
}

TEST(Lexer, UnreadableTextIsAnIoErrorWithoutTokens) {
    // One input ends inside a comment, the other inside a header value. Although valid tokens come
    // before the break, the call must give an error rather than a partial list.
    for (const char* text : {"1. e4 {never closed", "[Event \"E\"]\n[Site \"cut"}) {
        auto tokens = lex_pgn(text);
        ASSERT_FALSE(tokens) << text;
        EXPECT_EQ(tokens.error().kind(), ErrorKind::Io);
        // rfind() with position 0 can match only at the start, so this is a prefix test and the
        // rest of the message is free to change.
        EXPECT_EQ(tokens.error().display().rfind("invalid data", 0), 0u)
            << tokens.error().display();
    }
}

TEST(Lexer, ReplacesEachMaximalInvalidSequence) {
    const std::string fffd = "\xEF\xBF\xBD";
    // The expected text is a std::string so that it can be built from fffd; the input is a C
    // string and so cannot contain a null byte.
    struct Bytes {
        const char* in;
        std::string out;
    };
    // A run of bytes that begins a valid character but breaks off counts once: E2 82 gives one
    // replacement. In ED A0 80 the second byte is already impossible after ED, so no run forms and
    // each of the three bytes is replaced alone.
    const Bytes cases[] = {
        {"plain", "plain"},
        {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {"\xE2\x82x", fffd + "x"},                        // cut short: one replacement
        {"\xED\xA0\x80", fffd + fffd + fffd},             // a surrogate is no character
        {"\xC0\xAF", fffd + fffd},                        // overlong
        {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},  // above U+10FFFF
        {"a\xF0\x9F\x98", "a" + fffd},
    };
    for (const Bytes& c : cases) EXPECT_EQ(to_utf8_lossy(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace tarvenel::lexer
