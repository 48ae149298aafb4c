#pragma once
// MoveList: a fixed-capacity list of moves, filled without allocation. 256 entries hold every
// legal position (at most 218 moves) and keep an index into the list within one byte.
// Positions with more material than a game can reach (accepted by from_setup() when that
// reason is ignored) may have more moves: the list then keeps the first 256 of them in order
// and drops the rest, so no index beyond one byte ever exists.

#include <cstdint>

#include "rules/types.h"

namespace rules {

class MoveList {
public:
    static constexpr int CAPACITY = 256;

    MoveList() = default;

    /// Appends m; a full list stays as it is.
    void push_back(Move m) {
        if (size_ < uint32_t(CAPACITY)) moves_[size_++] = m;
    }
    void clear() { size_ = 0; }

    int size() const { return int(size_); }
    bool empty() const { return size_ == 0; }
    Move operator[](int i) const { return moves_[i]; }
    const Move* begin() const { return moves_; }
    const Move* end() const { return moves_ + size_; }

    /// Index of the first entry equal to m, or -1.
    int index_of(Move m) const {
        for (uint32_t i = 0; i < size_; ++i)
            if (moves_[i] == m) return int(i);
        return -1;
    }
    bool contains(Move m) const { return index_of(m) >= 0; }

private:
    Move moves_[CAPACITY];
    uint32_t size_ = 0;
};

}  // namespace rules
