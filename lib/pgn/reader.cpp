/*
 * Cuts a byte stream into games and turns each one into visitor calls, without building a tree or
 * checking a move. read_game drives it: it skips to the next game, reads the tags, then lets
 * read_movetext pick a handler from the first byte of each element. The handlers share one cursor,
 * pos_, and move it past what they read whether or not the visitor is told. Element call-backs
 * pass through emitting() and spend(), so a failure or a skip silences them while parsing goes on
 * to where the next game begins.
 */
#include "pgn/reader.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

// Implementation notes
//
// The buffer holds the unread input in data_[pos_, end_). Before each element the reader asks
// for a small look-ahead (kWordWindow) so that words, glyphs and results can be matched in
// place; tag lines get kTagWindow. Views handed to the visitor point into the buffer, so the
// buffer is only refilled between call-backs. Comments that do not fit are gathered in
// long_comment_, up to max_comment_bytes. Text held in memory is read in place: its whole rest
// is the look-ahead and nothing is copied.

namespace pgn {
namespace {

constexpr std::size_t kBufferSize = std::size_t{64} << 10;
constexpr std::size_t kTagWindow = std::size_t{32} << 10;
constexpr std::size_t kCommentWindow = std::size_t{32} << 10;
/// No move, result or glyph number is this long; longer words are passed over unread.
constexpr std::size_t kMaxWord = 255;
// One byte more than the longest word, so the delimiter after a 255-byte word is in view too. A
// scan that meets no delimiter in 256 bytes proves the word too long.
constexpr std::size_t kWordWindow = kMaxWord + 1;
// refill() cuts a request down to kBufferSize, so a larger window would silently come back short.
// The tag window needs one byte more for its "[".
static_assert(kTagWindow + 1 < kBufferSize && kCommentWindow < kBufferSize);

// The bytes that end a movetext word. "." is one, so "1.e4" splits into a number and a move; "-",
// "=" and "+" are not, so "O-O" and "e8=Q+" stay whole.
constexpr std::array<bool, 256> make_delimiters() {
    std::array<bool, 256> table{};
    for (unsigned char c : std::string_view(" \t\n\r!$().;?{}")) table[c] = true;
    return table;
}
constexpr std::array<bool, 256> kDelimiter = make_delimiters();

// Where char is signed, a byte of 0x80 or more would index before the table without the cast.
bool is_delimiter(char c) { return kDelimiter[static_cast<unsigned char>(c)]; }

bool is_tag_stop(char c) { return c == '"' || c == '\n' || c == ']'; }

}  // namespace

Reader::Reader(std::unique_ptr<ByteSource> source, ReaderOptions options)
    : source_(std::move(source)), storage_(new char[kBufferSize]), options_(options) {
    data_ = storage_.get();
}

// input_ended_ starts true, so refill() returns at once and storage_ and source_, both null here,
// are not touched.
Reader::Reader(std::string_view text, ReaderOptions options)
    : data_(text.data()), end_(text.size()), input_ended_(true), options_(options) {}

// Shifts the unread bytes to the front, then reads until `want` bytes are held or the input ends.
// Pointers and indexes into data_ taken earlier are stale afterwards; adding pos_ to base_offset_
// keeps offset() unchanged.
void Reader::refill(std::size_t want) {
    if (input_ended_) return;
    want = std::min(want, kBufferSize);
    if (pos_ > 0) {
        std::memmove(storage_.get(), storage_.get() + pos_, end_ - pos_);
        base_offset_ += pos_;
        end_ -= pos_;
        pos_ = 0;
    }
    while (end_ < want && !input_ended_) {
        ReadBytes got = source_->read(std::span<char>(storage_.get() + end_, kBufferSize - end_));
        if (got.error) source_error_ = std::move(got.error);
        // An error or an empty read ends the input for good. The error waits in source_error_
        // while the bytes already held are still parsed.
        if (got.error || got.size == 0) {
            input_ended_ = true;
        } else {
            end_ += got.size;
        }
    }
}

bool Reader::starts_with(std::string_view text) {
    fill(text.size());
    return available() >= text.size() && std::memcmp(data_ + pos_, text.data(), text.size()) == 0;
}

void Reader::skip_until(char stop) {
    for (;;) {
        const void* found = std::memchr(data_ + pos_, stop, available());
        if (found != nullptr) {
            pos_ = static_cast<const char*>(found) - data_;
            return;
        }
        // What was searched is dropped before the next refill, so `stop` may lie further away than
        // the buffer is long.
        pos_ = end_;
        if (at_end()) return;
    }
}

void Reader::skip_line() {
    skip_until('\n');
    // At the end of the input there is no line feed to step over; going past end_ would make
    // available() wrap.
    if (pos_ < end_) ++pos_;
}

void Reader::skip_blanks_and_percent_lines() {
    for (;;) {
        int c = peek();
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            // Line starts are not tracked here, so a "%" after blanks also counts as an escape
            // line.
            ++pos_;
        } else if (c == '%') {
            skip_line();
        } else {
            return;
        }
    }
}

// Stops at the start of the next line, or at another tag on the same line. It takes one line feed
// at most: a second one is left for read_tags, where it ends the tag section.
void Reader::skip_tag_close() {
    for (;;) {
        int c = peek();
        if (c == ' ' || c == '\t' || c == '\r' || c == ']') {
            ++pos_;
        } else {
            if (c == '\n') {
                ++pos_;
            } else if (c == '%') {
                skip_line();
            }
            return;
        }
    }
}

void Reader::skip_word() {
    if (at_end()) return;
    // The first byte is taken unseen, so a call moves forward even when it stands on a delimiter.
    ++pos_;
    for (;;) {
        const char* begin = data_ + pos_;
        const char* stop = std::find_if(begin, data_ + end_, is_delimiter);
        pos_ += stop - begin;
        if (pos_ < end_ || at_end()) return;
    }
}

std::string Reader::at_offset(std::uint64_t offset) const {
    return " at byte " + std::to_string(offset);
}

// The first failure of a game is kept and later ones are ignored. Setting it also turns emitting()
// off for the rest of the game.
void Reader::fail(ErrorKind kind, std::string message) {
    if (!failure_) failure_ = Error{kind, std::move(message)};
}

// Returns false so that spend() can end in this call. With a limit of 3, the fourth element fails
// the game and is not handed over.
bool Reader::over_budget() {
    fail(ErrorKind::too_large, "the game" + at_offset(game_offset_) + " has more than " +
                                   std::to_string(options_.max_game_elements) + " elements");
    return false;
}

// Calling this again before read_game changes nothing: the byte-order mark is looked for once, and
// the cursor already stands on the game's first byte.
bool Reader::at_next_game() {
    if (!started_) {
        started_ = true;
        if (starts_with("\xEF\xBB\xBF")) pos_ += 3;
    }
    skip_blanks_and_percent_lines();
    return !at_end();
}

ReadResult Reader::read_game(Visitor& visitor) {
    failure_.reset();
    skip_movetext_ = false;
    skip_depth_ = 0;
    elements_ = 0;
    depth_ = 0;
    has_result_ = false;
    open_comment_.reset();
    if (!at_next_game()) {
        // The exchange hands the error out once; the call after that returns end_of_input.
        if (source_error_) return {ReadStatus::failed, std::exchange(source_error_, std::nullopt)};
        return {ReadStatus::end_of_input, std::nullopt};
    }

    game_offset_ = offset();
    visitor.begin_game();
    read_tags(visitor);
    // After a failed tag end_tags is not called, but read_movetext still runs, to find where the
    // next game begins.
    if (!failure_) skip_movetext_ = visitor.end_tags() == Skip::yes;
    const bool cut_by_input_end = read_movetext(visitor);
    // clear() would keep the capacity of one huge comment for the reader's whole life; the swap
    // gives it back.
    if (long_comment_.capacity() > kCommentWindow) std::string().swap(long_comment_);

    // A source failure explains any fault found where the input stopped.
    if (cut_by_input_end && source_error_) failure_ = std::exchange(source_error_, std::nullopt);
    if (failure_) return {ReadStatus::failed, std::exchange(failure_, std::nullopt)};
    visitor.end_game();
    // Tested before the variation: in "(e4 {abc" both are open, and the cut is reported as
    // open_comment.
    if (open_comment_) {
        return {ReadStatus::game,
                Error{ErrorKind::invalid_data,
                      "invalid data: the comment" + at_offset(*open_comment_) + " is never closed"},
                Cut::open_comment};
    }
    if (depth_ > 0) {
        return {
            ReadStatus::game,
            Error{ErrorKind::invalid_data, "invalid data: the variation" +
                                               at_offset(variation_offset_) + " is never closed"},
            Cut::open_variation};
    }
    return {ReadStatus::game, std::nullopt};
}

void Reader::read_tags(Visitor& visitor) {
    for (;;) {
        int c = peek();
        if (c == '[') {
            read_tag(visitor);
        } else if (c == '%') {
            skip_line();
        } else {
            return;
        }
    }
}

void Reader::read_tag(Visitor& visitor) {
    // Nothing below refills until the visitor has returned, so the indexes found by the scans stay
    // valid.
    fill(kTagWindow + 1);
    const std::uint64_t opened = offset();
    const std::size_t window_end = std::min(end_, pos_ + 1 + kTagWindow);
    // Within the window unless the input ends inside it.
    const bool cut_by_window = window_end < end_ || !input_ended_;
    auto fail_tag = [&] {
        if (cut_by_window) {
            fail(ErrorKind::too_large, "the tag" + at_offset(opened) + " is longer than " +
                                           std::to_string(kTagWindow) + " bytes");
        } else {
            fail(ErrorKind::invalid_data,
                 "invalid data: the tag" + at_offset(opened) + " is never closed");
        }
        skip_line();
    };

    std::size_t quote = pos_ + 1;
    while (quote < window_end && !is_tag_stop(data_[quote])) ++quote;
    if (quote >= window_end) return fail_tag();
    if (data_[quote] != '"') {
        // No quoted value: the tag is dropped.
        pos_ = quote + 1;
        skip_tag_close();
        return;
    }

    std::size_t value_end = quote + 1;
    while (value_end < window_end && data_[value_end] != '"' && data_[value_end] != '\n') {
        // A backslash takes the next byte with it, so \" does not end the value; the backslash
        // stays in the text handed over. The step can land one past window_end, which the >= below
        // allows for.
        value_end += data_[value_end] == '\\' ? 2 : 1;
    }
    if (value_end >= window_end) return fail_tag();

    std::size_t name_end = quote;
    if (name_end > pos_ + 1 && data_[name_end - 1] == ' ') --name_end;
    if (emitting() && spend()) {
        visitor.tag(std::string_view(data_ + pos_ + 1, name_end - pos_ - 1),
                    std::string_view(data_ + quote + 1, value_end - quote - 1));
    }
    // A value ended by a line feed leaves it to skip_tag_close, so an empty line after it still
    // ends the tags.
    pos_ = data_[value_end] == '"' ? value_end + 1 : value_end;
    skip_tag_close();
}

bool Reader::read_movetext(Visitor& visitor) {
    for (;;) {
        // If fewer bytes than this are available the input has ended, so a word that touches end_
        // is complete.
        fill(kWordWindow);
        if (pos_ == end_) return true;
        const unsigned char c = static_cast<unsigned char>(data_[pos_]);
        switch (c) {
            case ' ':
            case '\t':
            case '\r':
            case '.':
            // A leading "P" is passed over like a blank: "Pe4" reaches the visitor as "e4".
            case 'P': ++pos_; break;
            case '{': read_comment(visitor); break;
            case ';':
                // The line feed stays: it still counts towards the end of the game.
                skip_until('\n');
                break;
            case '\n': {
                ++pos_;
                // Most lines begin with a move or its number: the movetext goes on.
                const int next = peek();
                if (next > ' ' && next != '%' && next != '[') break;
                if (line_feed_ends_game()) return false;
                break;
            }
            case '(':
                if (depth_++ == 0) variation_offset_ = offset();
                ++pos_;
                // depth_ counts each "(", skip_depth_ only those from a skipped one inwards. If
                // the visitor skips the first "(" of "(a (b) c)", skip_depth_ goes 1, 2, 1, 0 and
                // no call-back is made, not even end_variation.
                if (skip_depth_ > 0) {
                    ++skip_depth_;
                } else if (emitting() && spend() && visitor.begin_variation() == Skip::yes) {
                    skip_depth_ = 1;
                }
                break;
            case ')':
                ++pos_;
                // A stray ")" must not wrap the unsigned depth_; it is still handed over as
                // end_variation.
                if (depth_ > 0) --depth_;
                if (skip_depth_ > 0) {
                    --skip_depth_;
                } else if (emitting() && spend()) {
                    visitor.end_variation();
                }
                break;
            case '!':
            case '?': {
                ++pos_;
                const int next = peek();
                std::uint8_t glyph = c == '!' ? (next == '!'   ? 3
                                                 : next == '?' ? 5
                                                               : 1)
                                              : (next == '?'   ? 4
                                                 : next == '!' ? 6
                                                               : 2);
                // Glyphs above 2 are the two-character ones, so their second character is consumed
                // here: "!!!" gives 3, then 1.
                if (glyph > 2) ++pos_;
                if (emitting() && spend()) visitor.nag(glyph);
                break;
            }
            case '$':
                ++pos_;
                read_glyph_word(visitor);
                break;
            case '*':
                ++pos_;
                if (depth_ == 0) has_result_ = true;
                if (emitting() && spend()) visitor.outcome(Outcome::unknown);
                break;
            default:
                // c is unsigned, so bytes from 0x80 up count as above '9' and go to read_word.
                if (c >= '0' && c <= '9') {
                    read_digit_word(visitor);
                } else if (c == '-' || c > '9') {
                    read_word(visitor);
                } else {
                    skip_word();
                }
        }
    }
}

// "1. e4 1-0", an empty line and "1. d4" make two games; without the "1-0" they are one. On true
// the cursor stands on the next game's first byte.
bool Reader::line_feed_ends_game() {
    bool after_empty_line = false;
    for (;;) {
        // At the start of a line.
        int c = peek();
        if (c == '[') return true;
        if (c == '%') {
            // An escape line is passed over, so that a tag line right after it still begins
            // the next game.
            skip_line();
            continue;
        }
        while (c == ' ' || c == '\t' || c == '\r') {
            ++pos_;
            c = peek();
        }
        if (c == '\n') {
            ++pos_;
            after_empty_line = true;
            continue;
        }
        // The end of the input ends the game in read_movetext; an ordinary line goes on.
        if (c < 0 || !after_empty_line) return false;
        return c == '[' || (has_result_ && depth_ == 0 && c != '{' && c != ';');
    }
}

// A comment whose "}" is in the first look is handed over straight from the buffer; otherwise its
// pieces are joined in long_comment_. The first "}" closes it, so braces do not nest.
void Reader::read_comment(Visitor& visitor) {
    const std::uint64_t opened = offset();
    ++pos_;
    fill(kCommentWindow);
    const bool keep = emitting();
    bool first_piece = true;
    bool too_long = false;
    long_comment_.clear();
    for (;;) {
        if (pos_ == end_) {
            // The game is cut here: what came before stands, this comment is dropped.
            open_comment_ = opened;
            return;
        }
        const char* begin = data_ + pos_;
        const char* close = static_cast<const char*>(std::memchr(begin, '}', available()));
        const std::size_t length = close != nullptr ? close - begin : available();
        if (keep && !too_long) {
            // A comment of exactly max_comment_bytes passes. Beyond that the text is freed, but
            // the scan goes on to the "}" so that parsing resumes outside the comment.
            if (long_comment_.size() + length > options_.max_comment_bytes) {
                too_long = true;
                std::string().swap(long_comment_);
            } else if (close == nullptr || !first_piece) {
                long_comment_.append(begin, length);
            }
        }
        pos_ += length;
        if (close != nullptr) {
            ++pos_;
            if (too_long) {
                fail(ErrorKind::too_large, "the comment" + at_offset(opened) + " is longer than " +
                                               std::to_string(options_.max_comment_bytes) +
                                               " bytes");
            } else if (keep && spend()) {
                visitor.comment(first_piece ? std::string_view(begin, length)
                                            : std::string_view(long_comment_));
            }
            return;
        }
        first_piece = false;
        fill(kCommentWindow);
    }
}

void Reader::read_glyph_word(Visitor& visitor) {
    fill(kWordWindow);
    if (pos_ == end_ || is_delimiter(data_[pos_])) return;  // "$" alone gives nothing
    const std::size_t begin = pos_;
    const std::size_t limit = std::min(end_, begin + kWordWindow);
    unsigned value = 0;
    bool digits_only = true;
    std::size_t i = begin;
    for (; i < limit && !is_delimiter(data_[i]); ++i) {
        if (data_[i] >= '0' && data_[i] <= '9') {
            // Capping at 1000 prevents overflow on long numbers yet stays above 255, so "$99999"
            // is dropped below and does not wrap to a small glyph.
            value = std::min(value * 10 + (data_[i] - '0'), 1000u);
        } else {
            digits_only = false;
        }
    }
    // pos_ has not moved yet, so skip_word passes over the whole word from its start.
    if (i - begin > kMaxWord) return skip_word();
    pos_ = i;
    if (digits_only && value <= 255 && emitting() && spend()) {
        visitor.nag(static_cast<std::uint8_t>(value));
    }
}

void Reader::read_digit_word(Visitor& visitor) {
    auto result = [&](std::size_t length, Outcome outcome) {
        pos_ += length;
        if (depth_ == 0) has_result_ = true;
        if (emitting() && spend()) visitor.outcome(outcome);
    };
    // A check or mate sign belongs to the move: "0-0+" is handed over as four bytes.
    auto castling = [&](std::size_t length) {
        const int next = peek(length);
        if (next == '+' || next == '#') ++length;
        const std::string_view san(data_ + pos_, length);
        pos_ += length;
        if (emitting() && spend()) visitor.move(san);
    };
    // Every result and castling has "-" or "/" second; a move number has not.
    const int second = peek(1);
    if (second == '-' || second == '/') {
        if (starts_with("1-0")) return result(3, Outcome::white_wins);
        if (starts_with("0-1")) return result(3, Outcome::black_wins);
        if (starts_with("1/2-1/2")) return result(7, Outcome::draw);
        // Must come before "0-0", which would match the first three bytes and leave "-0" to be
        // read as another move.
        if (starts_with("0-0-0")) return castling(5);
        if (starts_with("0-0")) return castling(3);
    }
    skip_word();  // a move number, or another word beginning with a digit
}

void Reader::read_word(Visitor& visitor) {
    const std::size_t begin = pos_;
    const std::size_t limit = std::min(end_, begin + kWordWindow);
    // Starts after the first byte, which may itself be a delimiter: a stray "}" comes here, and
    // without this step read_movetext would loop on it forever.
    std::size_t i = begin + 1;
    while (i < limit && !is_delimiter(data_[i])) ++i;
    if (i - begin > kMaxWord) return skip_word();
    pos_ = i;
    if (!emitting() || !spend()) return;
    visitor.move(std::string_view(data_ + begin, i - begin));
}

}  // namespace pgn
