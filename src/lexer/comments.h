#pragma once
// Where brace comments run in PGN text read a line at a time, as the PGN reader takes them:
// a "[" line inside a comment is part of the comment, not a tag line. The import's cutting
// into pieces follows it, so that it cuts only where the reader begins a game.

#include <cstddef>
#include <cstring>
#include <string_view>

namespace tarvenel::lexer {

class CommentTracker {
public:
    /// Whether the line that begins with `first` is a tag line; called at each line start.
    bool begin_line(char first) {
        if (in_comment_) {
            scanning_ = true;
            return false;
        }
        const bool tag = first == '[';
        scanning_ = !tag && first != '%';  // tag lines and escape lines hold no comment
        return tag;
    }
    /// Whether the text read so far ends inside a brace comment.
    bool in_comment() const { return in_comment_; }
    /// Follows the comments of `bytes`, a line or the next part of one.
    void scan(std::string_view bytes) {
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            if (in_comment_) {
                const void* close = std::memchr(bytes.data() + i, '}', bytes.size() - i);
                if (!close) return;
                i = std::size_t(static_cast<const char*>(close) - bytes.data());
                in_comment_ = false;
            } else if (!scanning_) {
                return;
            } else if (bytes[i] == '{') {
                in_comment_ = true;
            } else if (bytes[i] == ';') {
                scanning_ = false;  // the rest of the line is a comment that braces do not open
            }
        }
    }

private:
    bool in_comment_ = false;
    bool scanning_ = false;
};

}  // namespace tarvenel::lexer
