#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "pgn/error.h"
#include "pgn/source.h"
#include "pgn/visitor.h"

namespace pgn {

/// Limits that keep memory bounded on absurd input. Valid PGN stays far below them.
struct ReaderOptions {
    /// Longest comment handed to a visitor; a longer one fails its game.
    std::size_t max_comment_bytes = std::size_t{16} << 20;
    /// Most elements (tags, moves, glyphs, comments, variation marks, results) in one game.
    std::size_t max_game_elements = std::size_t{1} << 20;
};

enum class ReadStatus {
    game,          ///< a game was read and end_game called (see ReadResult::cut)
    end_of_input,  ///< no game left; no call-back made
    failed,        ///< see `error`
};

/// How the movetext of a game that was read ended before its text did.
enum class Cut : std::uint8_t {
    none,            ///< the game is whole
    open_comment,    ///< a "{" comment runs to the end of the input
    open_variation,  ///< a "(" is never closed before the game ends
};

struct [[nodiscard]] ReadResult {
    ReadStatus status = ReadStatus::end_of_input;
    /// Set when status is failed: why. Set too for a game that was cut short: what cut it.
    std::optional<Error> error;
    /// For a game read: whether its movetext was cut short. The elements before the cut were
    /// handed over and end_game called; an unclosed comment is not handed over.
    Cut cut = Cut::none;
};

/// A streaming PGN reader: reads one game per call and hands its elements to a visitor.
/// Syntax only; moves are not checked against a position.
///
/// Reading rules, in short:
/// - a UTF-8 byte-order mark at the very start is skipped; before each game blanks, line ends
///   and lines beginning with "%" are skipped;
/// - tags: lines of `[Name "value"]`, several per line allowed; a tag without a quoted value is
///   dropped; a blank or an empty line ends the tag section;
/// - movetext: "{...}" comments (across lines), ";" comments to the end of the line, "(" and
///   ")" (nesting not checked), glyphs "$n" and "!" "?" "!!" "??" "!?" "?!", results "1-0"
///   "0-1" "1/2-1/2" "*", castling also as "0-0"/"0-0-0", move numbers and dots skipped;
/// - a game ends at the end of the input or at a line beginning with "[". After one or more
///   empty lines (lines of nothing but blanks, tabs and carriage returns; "%" lines between
///   them do not count) it ends only when the next character that is not blank is "[", or
///   when the game already has its result outside any variation and that character does not
///   begin a comment ("{" or ";"). Otherwise the movetext goes on: comments, move numbers,
///   moves, variations and glyphs after an empty line belong to the same game. A result
///   alone does not end a game either.
///
/// A game cut short (a comment that runs to the end of the input, a variation still open at
/// the game's end) is still a game read: its elements before the cut are handed over, and
/// ReadResult::cut says what cut it. Failures (an unterminated tag, a comment beyond
/// max_comment_bytes, a tag line beyond 32 KiB, a game beyond max_game_elements) fail the game
/// they occur in: its call-backs stop there, the reader passes over the rest of that game, and
/// the next call reads the next game. A failure of the byte source (a damaged or truncated
/// compressed file) fails the game it cuts short, or else the next call, and ends the input.
class Reader {
public:
    /// Reads from a byte source, through a fixed buffer.
    explicit Reader(std::unique_ptr<ByteSource> source, ReaderOptions options = {});
    /// Reads text held in memory, without copying it; `text` must outlive the reader.
    explicit Reader(std::string_view text, ReaderOptions options = {});

    ~Reader() = default;
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    /// Reads the next game, calling `visitor` for each of its elements.
    ReadResult read_game(Visitor& visitor);

    /// Bytes of input consumed so far.
    std::uint64_t offset() const { return base_offset_ + pos_; }
    /// Where the game last read (or failed) began: the input offset of its first byte.
    std::uint64_t game_offset() const { return game_offset_; }
    /// Passes over what stands before the next game (blanks, line ends, "%" lines); false when
    /// the input ends first. After true, offset() is where the next game begins; read_game
    /// reads it as it would have without this call.
    bool at_next_game();

private:
    // Buffer
    std::size_t available() const { return end_ - pos_; }
    /// Makes at least `want` bytes available unless the input ends first.
    void fill(std::size_t want) {
        if (end_ - pos_ < want) refill(want);
    }
    void refill(std::size_t want);
    bool at_end() {
        fill(1);
        return pos_ == end_;
    }
    /// The byte `ahead` positions on, or -1 past the end of the input.
    int peek(std::size_t ahead = 0) {
        fill(ahead + 1);
        return pos_ + ahead < end_ ? static_cast<unsigned char>(data_[pos_ + ahead]) : -1;
    }
    bool starts_with(std::string_view text);

    // Skipping
    void skip_until(char stop);  ///< up to, not including, `stop` (or the end)
    void skip_line();            ///< through the next line feed (or the end)
    void skip_blanks_and_percent_lines();
    void skip_tag_close();
    /// Passes over a word up to the next movetext delimiter.
    void skip_word();

    // Grammar
    void read_tags(Visitor& visitor);
    void read_tag(Visitor& visitor);
    /// Reads up to the end of the game; true when the end of the input ended it.
    bool read_movetext(Visitor& visitor);
    /// After a line feed of the movetext: passes over escape and empty lines, and tells
    /// whether the game ends before what follows (the reading rules above).
    bool line_feed_ends_game();
    void read_comment(Visitor& visitor);
    void read_glyph_word(Visitor& visitor);
    void read_digit_word(Visitor& visitor);
    void read_word(Visitor& visitor);

    // State of the current game
    bool emitting() const { return !failure_ && !skip_movetext_ && skip_depth_ == 0; }
    /// Counts one element against the game's budget; false when the budget is spent.
    bool spend() { return ++elements_ <= options_.max_game_elements || over_budget(); }
    bool over_budget();
    void fail(ErrorKind kind, std::string message);
    std::string at_offset(std::uint64_t offset) const;

    std::unique_ptr<ByteSource> source_;
    std::unique_ptr<char[]> storage_;  ///< kBufferSize bytes when reading a source
    const char* data_ = nullptr;
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
    std::uint64_t base_offset_ = 0;  ///< input offset of data_[0]
    bool input_ended_ = false;
    std::optional<Error> source_error_;
    bool started_ = false;

    ReaderOptions options_;
    std::uint64_t game_offset_ = 0;
    std::optional<Error> failure_;
    bool skip_movetext_ = false;
    std::size_t skip_depth_ = 0;
    std::size_t elements_ = 0;
    // Where the game stands, whatever the visitor skips: open variations, the offset of the
    // outermost one, whether the result outside any variation was read, an unclosed comment.
    std::size_t depth_ = 0;
    std::uint64_t variation_offset_ = 0;
    bool has_result_ = false;
    std::optional<std::uint64_t> open_comment_;
    std::string long_comment_;
};

}  // namespace pgn
