/*
 * Feeds PGN text to the reader, from memory or through a byte source, and compares a log of what
 * its visitor was told. In the log '<' opens a game, '|' separates its elements and '>' closes it.
 * '~' after a game names what was left open at its end, and '!' names the error that stopped a
 * game, which then has no '>'. Comparing whole logs checks order, game boundaries and errors at
 * once. The later tests also look at size limits, memory use, error texts and byte offsets.
 */
#include "pgn/reader.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "recorder.h"

namespace pgn {
namespace {

using testing::fixture;
using testing::read_all;
using testing::Recorder;
using testing::TrickleSource;

/// Produces `head`, then `unit` repeated `count` times, then `tail`, without holding it all.
class RepeatSource : public ByteSource {
public:
    RepeatSource(std::string head, std::string unit, std::size_t count, std::string tail)
        : head_(std::move(head)), unit_(std::move(unit)), count_(count), tail_(std::move(tail)) {}
    // Fills `out` completely unless the text runs out, and gives a count of zero once everything
    // has been sent. With head "ab", unit "xy", count 2 and tail "z", reads of four bytes give
    // "abxy", then "xyz", then nothing.
    ReadBytes read(std::span<char> out) override {
        std::size_t written = 0;
        while (written < out.size()) {
            std::string_view piece;
            if (stage_ == 0) {
                piece = head_;
            } else if (stage_ == 1 && repeated_ < count_) {
                piece = unit_;
            } else if (stage_ <= 2) {
                // Finished units do not advance the stage, so the move from units to tail is made
                // here. Without it the end of the tail would be counted as one more unit and the
                // tail would repeat.
                stage_ = 2;
                piece = tail_;
            } else {
                break;
            }
            // Takes what fits and what is left of the piece. A piece cut by the end of `out` goes
            // on at offset_ in the next call, and an empty piece copies nothing and is passed at
            // once.
            std::size_t n = std::min(out.size() - written, piece.size() - offset_);
            std::memcpy(out.data() + written, piece.data() + offset_, n);
            written += n;
            offset_ += n;
            if (offset_ == piece.size()) {
                offset_ = 0;
                if (stage_ == 1) {
                    ++repeated_;
                } else {
                    ++stage_;
                }
            }
        }
        return {written, std::nullopt};
    }

private:
    std::string head_, unit_;
    std::size_t count_;
    std::string tail_;
    int stage_ = 0;
    // Counts the units sent completely; a unit that is only partly out is not included yet.
    std::size_t repeated_ = 0;
    std::size_t offset_ = 0;
};

std::string read_text(std::string_view text, ReaderOptions options = {}) {
    Reader reader(text, options);
    return read_all(reader);
}

struct Case {
    const char* what;
    // A string_view carries its length, so a case can hold NUL bytes, where a C string would end.
    std::string_view input;
    const char* expected;
};

class ReadingRules : public ::testing::TestWithParam<Case> {};

TEST_P(ReadingRules, GivesTheElementsInOrder) {
    const Case& c = GetParam();
    EXPECT_EQ(read_text(c.input), c.expected) << c.what;
    // The same text through a stream, a byte at a time, reads the same.
    Reader streamed(std::make_unique<TrickleSource>(c.input, 1));
    // Single-byte reads cut words, comments and CRLF pairs in the middle, so this catches state
    // that is lost between two reads.
    EXPECT_EQ(read_all(streamed), c.expected) << c.what << " (streamed)";
}

using namespace std::string_view_literals;

INSTANTIATE_TEST_SUITE_P(
    Reader, ReadingRules,
    ::testing::Values(
        Case{"example game",
             "[Event \"Casual\"]\n[White \"A\"]\n\n1. e4 e5 (1... c5 {idea}) 2. Nf3!? $14 Nc6 ; "
             "main line\n3. Bb5 a6?! 1-0\n",
             "<Event=Casual|White=A|e4|e5|(|c5|{idea}|)|Nf3|$5|$14|Nc6|Bb5|a6|$6|1-0>"},
        Case{"empty text", "", ""},
        Case{"blanks and percent lines only", " \n\t\r\n% note\n%\n\n", ""},
        Case{"tags only", "[Event \"E\"]\n[Site \"S\"]\n", "<Event=E|Site=S>"},
        Case{"movetext without tags", "1. d4 d5 *", "<d4|d5|*>"},
        Case{"two games", "[Event \"A\"]\n\n1. e4 1-0\n\n[Event \"B\"]\n\n1. d4 0-1\n",
             "<Event=A|e4|1-0><Event=B|d4|0-1>"},
        Case{"empty line between tags ends the game", "[Event \"A\"]\n\n[Site \"B\"]\n1. e4",
             "<Event=A><Site=B|e4>"},
        Case{"empty line in the movetext does not end the game", "1. e4\n\ne5", "<e4|e5>"},
        Case{"empty CRLF lines neither", "1. e4\r\n\r\n\r\ne5", "<e4|e5>"},
        Case{"empty lines of blanks, tabs and carriage returns neither", "1. e4\n \t\n\r\n\t\ne5",
             "<e4|e5>"},
        Case{"comments, move numbers, glyphs and variations after empty lines",
             "[Event \"E\"]\n\n\n{first}\n\n1. e4\n\n{note}\n\n1... e5\n\n$1\n\n!?\n\n"
             "(1... c5\n\n2. Nf3\n\n)\n\n2. Nf3 1-0",
             "<Event=E|{first}|e4|{note}|e5|$1|$5|(|c5|Nf3|)|Nf3|1-0>"},
        Case{"a tag after empty lines begins a game, even after a blank",
             "1. e4\n\n\n[Event \"B\"]\n1. d4\n\n  [Event \"C\"]", "<e4><Event=B|d4><Event=C>"},
        Case{"after the result an empty line ends the game", "1. e4 e5 1-0\n\n1. d4 *\n\n2. c4",
             "<e4|e5|1-0><d4|*><c4>"},
        Case{"but a comment after it continues the game",
             "1. e4 1-0\n\n{closing note}\n\n; a line comment\n\n1. d4",
             "<e4|1-0|{closing note}><d4>"},
        Case{"a result inside a variation does not count", "1. e4 (1. d4 1-0\n\n) e5\n\n2. Nf3",
             "<e4|(|d4|1-0|)|e5|Nf3>"},
        Case{"percent lines between empty lines", "1. e4 *\n\n%x\n\n%y\n1. d4\n\n%z\n[A \"1\"]",
             "<e4|*><d4><A=1>"},
        Case{"tag line after the movetext begins a game", "1. e4\n[Event \"B\"]\n",
             "<e4><Event=B>"},
        Case{"a result does not end the game", "1. e4 1-0 2. Nf3", "<e4|1-0|Nf3>"},
        Case{"suffix glyphs", "e4!! d5?? c4!? c5?! a3! a6?",
             "<e4|$3|d5|$4|c4|$5|c5|$6|a3|$1|a6|$2>"},
        Case{"numeric glyphs", "e4 $300 $1a $007 $ $0 $255", "<e4|$7|$0|$255>"},
        Case{"castling with zeros", "0-0-0+ 0-0# 0-0 O-O", "<0-0-0+|0-0#|0-0|O-O>"},
        Case{"results", "1-0 0-1 1/2-1/2 * 1/2", "<1-0|0-1|1/2-1/2|*>"},
        Case{"move numbers, dots and pawn letters", "12. Pe4 12... exd5 1.e4", "<e4|exd5|e4>"},
        Case{"null move and words that are no moves", "-- + #x \"q\" }", "<--|}>"},
        Case{"escaped quote stays escaped", "[White \"A \\\"B\\\" C\"]", "<White=A \\\"B\\\" C>"},
        Case{"one blank before the quote is not part of the name", "[Ev  \"x\"][E\"y\"]",
             "<Ev =x|E=y>"},
        Case{"empty value and tags without a value", "[Event \"\"]\n[Foo]\n[Bar\n[Site \"S\"]\n",
             "<Event=|Site=S>"},
        Case{"several tags on one line", "[A \"1\"] [B \"2\"]\t[C \"3\"]\n1. e4",
             "<A=1|B=2|C=3|e4>"},
        Case{"value ends at the line feed without its quote", "[Event \"open\n[Site \"S\"]\n",
             "<Event=open|Site=S>"},
        Case{"percent line after a tag", "[A \"1\"] %note\n[B \"2\"]\n", "<A=1|B=2>"},
        Case{"blank at the start of a line ends the tags", "[A \"1\"]\n [B \"2\"]\n", "<A=1|[B>"},
        Case{"percent line in the movetext", "1. e4\n%note\ne5\n%note\n[Event \"B\"]",
             "<e4|e5><Event=B>"},
        Case{"semicolon comment keeps its line feed", "e4 * ; c\n\ne5", "<e4|*><e5>"},
        Case{"comments keep brackets, parentheses and line breaks",
             "e4 { [%clk 0:05] (no variation) ; \n end } e5",
             "<e4|{ [%clk 0:05] (no variation) ; \n end }|e5>"},
        Case{"unbalanced parentheses", "e4 ( e5 ( d5 ) ) ) c4 (",
             "<e4|(|e5|(|d5|)|)|)|c4|(>~variation"},
        Case{"byte-order mark", "\xEF\xBB\xBF[Event \"E\"]", "<Event=E>"},
        Case{"NUL and other control bytes are no moves", "e4 \0x e5 \x01 d4 \0"sv, "<e4|e5|d4>"},
        Case{"a word longer than any move is passed over",
             "e4 aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
             "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
             "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
             "aaaaaaaaaaaaaaaaaa e5",
             "<e4|e5>"},
        Case{"unterminated comment cuts the game short", "e4 {never closed\n\n[Event \"B\"]",
             "<e4>~comment"},
        Case{"a variation open at the game's end cuts it short",
             "e4 (e5 (d5) c5\n\n[Event \"B\"]\n(",
             "<e4|(|e5|(|d5|)|c5>~variation<Event=B|(>~variation"},
        Case{"tag cut by the end of the text fails", "[Event \"E\"]\n[Site \"cut",
             "<Event=E!invalid_data"},
        Case{"bracket cut by the end of the text fails", "[Event", "<!invalid_data"}),
    [](const ::testing::TestParamInfo<Case>& info) {
        // GoogleTest allows only letters, digits and underscores in these names, so "two games"
        // becomes "two_games". The names must also be unique, so two descriptions may not differ
        // in punctuation alone.
        std::string name = info.param.what;
        for (char& c : name) {
            // The cast is needed because isalnum() is undefined for negative values, which a plain
            // char can hold.
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        }
        return name;
    });

TEST(Reader, ReadsTrickyFixtures) {
    // The three games differ in how they end: with a result, without one, and with a variation
    // still open, which adds the mark after the last '>'.
    const std::string tricky =
        "<Event=Nested variations|Site=?|White=A \\\"Quoted\\\" Player|Black=B|Result=1-0"
        "|e4|$1|e5|(|c5|Nf3|(|c3|d5|(|Nf6|)|)|d6|)|(|e6|$5|)|Nf3|Nc6|$1|Bb5"
        "|{A comment with [brackets], (parentheses) and ; semicolons\nover two lines}"
        "|a6|$6|Ba4|Nf6|O-O|0-0-0+|--|Be7|1-0>"
        "<Event=Without a result|Black=C|White=D|d4|d5|c4|{unfinished}>"
        "<Event=Null moves and glyphs|Nf3|--|g3|$14|$7|$4|e5|(|*>~variation";
    EXPECT_EQ(read_text(fixture("tricky.pgn")), tricky);
    // The byte-order mark disappears and the CRLF line ends separate the games as plain line feeds
    // do, but the CRLF inside the comment is kept as it stands.
    EXPECT_EQ(read_text(fixture("bom_crlf.pgn")),
              "<Event=BOM and CRLF|Site=Here|e4|e5|{a\r\ncomment}|Nf3|1/2-1/2><Event=Second|d4|*>");

    for (const char* name : {"tricky.pgn", "bom_crlf.pgn", "long_comment.pgn"}) {
        const std::string text = fixture(name);
        const std::string in_memory = read_text(text);
        // Different steps put the read boundaries at different places in the same text. The result
        // from memory is the reference, so a fault shared by both ways of reading has to be caught
        // by the comparisons above.
        for (std::size_t step : {1, 2, 3, 7, 64}) {
            Reader streamed(std::make_unique<TrickleSource>(text, step));
            EXPECT_EQ(read_all(streamed), in_memory) << name << " in steps of " << step;
        }
    }
}

TEST(Reader, ReadsCommentsLongerThanItsBuffer) {
    const std::string fixture_text = fixture("long_comment.pgn");
    const std::string long_fixture = read_text(fixture_text);
    // A refused comment would leave an error mark in the log, so none may appear.
    ASSERT_EQ(long_fixture.find('!'), std::string::npos);
    EXPECT_GT(long_fixture.find("}|e5|Nf3|1-0><Event=After it|d4|0-1>"), 10000u);

    // Far beyond the stream buffer, with a closing brace: read whole.
    const std::string body(3 << 20, 'x');
    const std::string text = "1. e4 {" + body + "} e5 *\n\n1. d4";
    Reader streamed(memory_source(text));
    EXPECT_EQ(read_all(streamed), "<e4|{" + body + "}|e5|*><d4>");
}

TEST(Reader, VisitorsSkipMovetextOrVariations) {
    const std::string text = fixture("tricky.pgn");
    Recorder mainline;
    // Variations vanish with everything inside them, while comments and glyphs of the main line
    // stay. The last game still reports its open variation although none of it was shown to the
    // visitor.
    mainline.skip_variations = true;
    Reader reader(text);
    EXPECT_EQ(read_all(reader, mainline),
              "<Event=Nested variations|Site=?|White=A \\\"Quoted\\\" Player|Black=B|Result=1-0"
              "|e4|$1|e5|Nf3|Nc6|$1|Bb5"
              "|{A comment with [brackets], (parentheses) and ; semicolons\nover two lines}"
              "|a6|$6|Ba4|Nf6|O-O|0-0-0+|--|Be7|1-0>"
              "<Event=Without a result|Black=C|White=D|d4|d5|c4|{unfinished}>"
              "<Event=Null moves and glyphs|Nf3|--|g3|$14|$7|$4|e5>~variation");

    Recorder tags_only;
    // Skipped movetext is still scanned, because the next game's start and the open variation at
    // the end have to be found in it.
    tags_only.skip_movetext = true;
    Reader again(text);
    EXPECT_EQ(read_all(again, tags_only),
              "<Event=Nested variations|Site=?|White=A \\\"Quoted\\\" Player|Black=B|Result=1-0>"
              "<Event=Without a result|Black=C|White=D><Event=Null moves and glyphs>~variation");

    // A skipped variation that is never closed runs to the end of its game, no further.
    Recorder unclosed;
    unclosed.skip_variations = true;
    // The result stands inside the open variation, so it does not count and the empty line after
    // it ends nothing. The first d4 is therefore skipped too, and only the tag line ends the game.
    Reader open_variation("e4 (e5 (d5) c5 1-0\n\nd4\n[Event \"B\"]\nd4");
    EXPECT_EQ(read_all(open_variation, unclosed), "<e4>~variation<Event=B|d4>");
}

TEST(Reader, FailedGameDoesNotSpoilTheNext) {
    const std::string next = "\n\n[Event \"Next\"]\n\n1. d4 1-0\n";
    ReaderOptions small;
    // Four moves are delivered and the fifth element fails the game. The rest of that game is
    // passed over without being reported, and the count begins again for the next one.
    small.max_game_elements = 4;
    small.max_comment_bytes = 16;
    EXPECT_EQ(read_text("1. e4 e5 2. Nf3 Nc6 3. Bb5 {x}" + next, small),
              "<e4|e5|Nf3|Nc6!too_large<Event=Next|d4|1-0>");
    EXPECT_EQ(read_text("1. e4 {seventeen bytes..} e5" + next, small),
              "<e4!too_large<Event=Next|d4|1-0>");
    // The limit is inclusive: this comment has exactly 16 bytes and is read, while the one above
    // has 17 and fails its game.
    EXPECT_EQ(read_text("1. e4 {sixteen bytes...} e5" + next, small),
              "<e4|{sixteen bytes...}|e5><Event=Next|d4|1-0>");
}

TEST(Reader, HugeInputFailsCleanlyInBoundedMemory) {
    // 100 << 20 is 104,857,600 bytes. Dividing by the unit's size rounds down, so the 14-byte unit
    // of moves is repeated 7,489,828 times and the 64-byte units 1,638,400 times.
    constexpr std::size_t kHundredMegabytes = std::size_t{100} << 20;
    struct Huge {
        const char* what;
        std::string head, unit, tail;
        const char* expected;
    };
    const std::string next = "\n\n[Event \"Next\"]\n\n1. d4\n";
    // Each text is followed by a small game that must still be read properly. The first three fail
    // with too_large, but an overlong word is merely passed over, so its game ends normally.
    const Huge cases[] = {
        {"a line of moves", "[Event \"Long\"]\n\n", "e4 e5 Nf3 Nc6 ", next,
         "too_large<Event=Next|d4>"},
        {"a comment", "1. e4 {", std::string(64, 'x'), "}" + next, "too_large<Event=Next|d4>"},
        {"a tag value", "[Event \"", std::string(64, 'x'), "\"]\n[Site \"S\"]" + next,
         "too_large<Event=Next|d4>"},
        {"a word", "1. e4 ", std::string(64, 'a'), next, "<e4><Event=Next|d4>"},
    };
    // ru_maxrss is the highest resident size the process has reached, in kilobytes on Linux. It
    // never falls, so the difference taken at the end shows growth beyond the peak before the
    // loop.
    auto peak_rss_kb = [] {
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        return usage.ru_maxrss;
    };
    // Limits well below the default, so that what the reader may hold is small beside 100 MB.
    ReaderOptions options;
    options.max_comment_bytes = 1 << 20;
    options.max_game_elements = 100000;
    const long peak_before = peak_rss_kb();
    for (const Huge& c : cases) {
        // The source makes its bytes on demand, so the test does not itself hold the memory it is
        // measuring.
        Reader reader(std::make_unique<RepeatSource>(c.head, c.unit,
                                                     kHundredMegabytes / c.unit.size(), c.tail),
                      options);
        const std::string log = read_all(reader);
        // Only the ending is compared, because the line of moves logs a great many elements before
        // it fails. The message is cut to 200 characters for the same reason.
        EXPECT_TRUE(log.ends_with(c.expected)) << c.what << ": " << log.substr(0, 200);
    }
    // Nothing near the 100 MB of any case was held at once.
    EXPECT_LT(peak_rss_kb() - peak_before, 24 * 1024);
}

TEST(Reader, ErrorsSayWhatAndWhere) {
    Reader reader("1. e4 {unclosed");
    Recorder recorder;
    ReadResult result = reader.read_game(recorder);
    // A game cut short still counts as a game: the status says so, and `cut` and `error` tell what
    // was left open. The byte in the message is counted from zero, so in "1. e4 {" the brace is
    // byte 6.
    ASSERT_EQ(result.status, ReadStatus::game);
    EXPECT_EQ(result.cut, Cut::open_comment);
    EXPECT_EQ(result.error->kind, ErrorKind::invalid_data);
    EXPECT_EQ(result.error->message, "invalid data: the comment at byte 6 is never closed");
    // The unfinished comment is not handed to the visitor; only the move before it arrives.
    EXPECT_EQ(recorder.log, "<e4>");
    EXPECT_EQ(reader.read_game(recorder).status, ReadStatus::end_of_input);

    Reader open("1. e4 (1. d4 (1. c4) e5\n\n[Event \"B\"]");
    result = open.read_game(recorder);
    ASSERT_EQ(result.status, ReadStatus::game);
    EXPECT_EQ(result.cut, Cut::open_variation);
    // The inner variation is closed, so the error names the outer one, whose parenthesis is at
    // byte 6.
    EXPECT_EQ(result.error->message, "invalid data: the variation at byte 6 is never closed");
    result = open.read_game(recorder);
    // The next game starts with a clean result; neither the cut nor the error carries over.
    EXPECT_EQ(result.cut, Cut::none);
    EXPECT_FALSE(result.error);
}

TEST(Reader, TellsWhereEachGameBegins) {
    const std::string_view text = "\n% x\n[A \"1\"]\n\n1. e4 1-0\n\n\n1. d4\n\n";
    Reader reader(text);
    Recorder recorder;
    std::vector<std::uint64_t> begins;
    ASSERT_TRUE(reader.at_next_game());
    // The line feed and the percent line take bytes 0 to 4, so the first tag is at 5.
    // at_next_game() moves there without reading the game, and read_game() then starts from the
    // same place.
    EXPECT_EQ(reader.offset(), 5u);
    while (reader.read_game(recorder).status == ReadStatus::game) {
        begins.push_back(reader.game_offset());
        // After the last game this is false and the offset equals the text's size, so the
        // character is looked at only when there is a next game.
        if (reader.at_next_game()) {
            EXPECT_EQ(text[reader.offset()], '1');
        }
    }
    // The second game has no tags, so it begins at its move number: the first game ends at byte
    // 22, three line feeds follow, and the '1' is byte 26.
    EXPECT_EQ(begins, (std::vector<std::uint64_t>{5, 26}));
    EXPECT_FALSE(reader.at_next_game());
    EXPECT_EQ(reader.offset(), text.size());
    EXPECT_EQ(recorder.log, "<A=1|e4|1-0><d4>");
}

}  // namespace
}  // namespace pgn
