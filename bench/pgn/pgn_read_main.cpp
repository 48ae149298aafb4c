// tarvenel-pgn-read [--syntax] FILE
//
// Reads every game of FILE (plain, .bz2 or .zst) on one thread, as an importer does: the main
// line of each game is played move by move, each SAN move resolved to a legal move of the
// position; variations are passed over, comments and glyphs ignored. With --syntax the moves
// are only handed over, not parsed. Prints one line of figures: bytes of PGN text, games,
// games with an illegal or unreadable move, games the reader failed, seconds, MB/s, games/s.

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "pgn/reader.h"

#ifdef TARVENEL_WITH_RULES
#include "rules/fen.h"
#include "rules/position.h"
#include "rules/san.h"
#endif

namespace {

/// Counts the bytes that pass through, so throughput is measured on the PGN text.
class CountingSource final : public pgn::ByteSource {
public:
    explicit CountingSource(std::unique_ptr<pgn::ByteSource> inner) : inner_(std::move(inner)) {}
    pgn::ReadBytes read(std::span<char> out) override {
        pgn::ReadBytes got = inner_->read(out);
        bytes += got.size;
        return got;
    }
    std::uint64_t bytes = 0;

private:
    std::unique_ptr<pgn::ByteSource> inner_;
};

class Importer final : public pgn::Visitor {
public:
    explicit Importer(bool resolve) : resolve_(resolve) {}

    std::uint64_t games = 0, rejected = 0, plies = 0;

    void begin_game() override {
        bad_ = false;
#ifdef TARVENEL_WITH_RULES
        position_ = rules::Position();
#endif
    }
    void tag(std::string_view name, std::string_view value) override {
#ifdef TARVENEL_WITH_RULES
        if (!resolve_ || name != "FEN") return;
        auto setup = rules::read_fen(value);
        if (!setup) {
            bad_ = true;
            return;
        }
        auto position = rules::Position::from_setup(*setup, rules::CastlingMode::Standard);
        if (position) {
            position_ = *position;
        } else {
            bad_ = true;
        }
#endif
    }
    pgn::Skip end_tags() override { return bad_ ? pgn::Skip::yes : pgn::Skip::no; }
    pgn::Skip begin_variation() override { return pgn::Skip::yes; }
    void move(std::string_view word) override {
        if (!resolve_) {
            ++plies;
            return;
        }
#ifdef TARVENEL_WITH_RULES
        auto san = rules::parse_san(word);
        if (!san || bad_) return;  // a word that is no SAN says nothing about the game
        auto move = rules::resolve(san->san, position_);
        if (!move) {
            bad_ = true;
            return;
        }
        position_.play(*move);
        ++plies;
#endif
    }
    void end_game() override {
        ++games;
        if (bad_) ++rejected;
    }

private:
    bool resolve_;
    bool bad_ = false;
#ifdef TARVENEL_WITH_RULES
    rules::Position position_;
#endif
};

}  // namespace

int main(int argc, char** argv) {
    bool resolve = true;
    const char* path = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--syntax") == 0) {
            resolve = false;
        } else {
            path = argv[i];
        }
    }
#ifndef TARVENEL_WITH_RULES
    resolve = false;
#endif
    if (path == nullptr) {
        std::fprintf(stderr, "usage: tarvenel-pgn-read [--syntax] FILE\n");
        return 2;
    }

    const auto start = std::chrono::steady_clock::now();
    pgn::OpenedSource opened = pgn::open_file(path);
    if (opened.error) {
        std::fprintf(stderr, "%s\n", opened.error->message.c_str());
        return 1;
    }
    auto counting = std::make_unique<CountingSource>(std::move(opened.source));
    CountingSource& counter = *counting;
    pgn::Reader reader(std::move(counting));
    Importer importer(resolve);
    std::uint64_t failed = 0;
    for (;;) {
        pgn::ReadResult result = reader.read_game(importer);
        if (result.status == pgn::ReadStatus::end_of_input) break;
        if (result.status == pgn::ReadStatus::failed) {
            ++failed;
            std::fprintf(stderr, "%s\n", result.error->message.c_str());
        }
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf(
        "bytes %llu games %llu rejected %llu failed %llu plies %llu seconds %.3f "
        "MB/s %.1f games/s %.0f\n",
        static_cast<unsigned long long>(counter.bytes),
        static_cast<unsigned long long>(importer.games),
        static_cast<unsigned long long>(importer.rejected), static_cast<unsigned long long>(failed),
        static_cast<unsigned long long>(importer.plies), seconds, counter.bytes / 1e6 / seconds,
        importer.games / seconds);
    return failed == 0 ? 0 : 1;
}
