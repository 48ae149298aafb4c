#include "db/import.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <random>
#include <system_error>
#include <thread>
#include <unordered_map>

#include <fmt/format.h>

#include <tbb/parallel_pipeline.h>
#include <tbb/task_arena.h>

#include "db/game_list.h"
#include "db/game_parser.h"
#include "db/mod.h"
#include "db/schema.h"
#include "base/file.h"
#include "app/log.h"
#include "lexer/comments.h"
#include "runtime/runtime.h"
#include "pgn/reader.h"
#include "pgn/source.h"
#include "sql/tables.h"

namespace tarvenel::db {
namespace {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------
// Cutting the input into pieces of whole games
//
// A piece ends right before a line that begins with "[" outside a comment and follows a
// line that is not a tag line ("%" lines aside): there the reader always starts a new game,
// whatever empty lines stand before it, so reading the pieces one by one gives the games
// that reading the whole input gives. The reader alone decides the other ends of games (at
// empty lines); missing a place to cut only makes a piece longer.

class PieceCutter {
public:
    PieceCutter(pgn::ByteSource& source, std::size_t target) : source_(source), target_(target) {}

    /// The next piece; false at the end of the input or on a read error (see error()).
    bool next(std::string& piece) {
        for (;;) {
            if (buffer_.size() >= target_ && (cut_ > 0 || buffer_.size() >= kForcedPiece)) {
                std::size_t at = cut_ > 0 ? cut_ : buffer_.size();
                piece.assign(buffer_, 0, at);
                buffer_.erase(0, at);
                scanned_ -= at;
                offset_ += at;
                cut_ = 0;
                return true;
            }
            if (ended_) {
                if (buffer_.empty()) return false;
                offset_ += buffer_.size();
                piece = std::move(buffer_);
                buffer_.clear();
                scanned_ = 0;
                return true;
            }
            std::size_t old_size = buffer_.size();
            buffer_.resize(old_size + kReadSize);
            auto read = source_.read(std::span<char>(buffer_.data() + old_size, kReadSize));
            buffer_.resize(old_size + read.size);
            if (read.error) {
                error_ = std::move(read.error);
                return false;
            }
            if (read.size == 0) ended_ = true;
            scan();
        }
    }

    const std::optional<pgn::Error>& error() const { return error_; }
    /// Where the next piece begins in the input.
    std::uint64_t offset() const { return offset_; }

private:
    static constexpr std::size_t kReadSize = std::size_t{256} * 1024;
    // A piece with no place to cut (a comment left open) is cut anyway at this size.
    static constexpr std::size_t kForcedPiece = std::size_t{64} << 20;
    /// Follows the bytes read since the last call, a line or the part of one read so far at
    /// a time, and notes the last place to cut.
    void scan() {
        const char* data = buffer_.data();
        const std::size_t n = buffer_.size();
        std::size_t i = scanned_;
        while (i < n) {
            if (line_start_) {
                const bool tag = comments_.begin_line(data[i]);
                if (tag && !previous_tag_ && i > 0) cut_ = i;
                // A "%" line outside a comment is passed over by the reader: between two tag
                // lines it does not end the tag section.
                if (tag || data[i] != '%' || comments_.in_comment()) previous_tag_ = tag;
                line_start_ = false;
            }
            const void* newline = std::memchr(data + i, '\n', n - i);
            const std::size_t end =
                newline ? std::size_t(static_cast<const char*>(newline) - data) + 1 : n;
            comments_.scan(std::string_view(data + i, end - i));
            line_start_ = newline != nullptr;
            i = end;
        }
        scanned_ = i;
    }

    pgn::ByteSource& source_;
    std::size_t target_;
    std::string buffer_;
    std::size_t scanned_ = 0;
    std::size_t cut_ = 0;
    std::uint64_t offset_ = 0;
    bool ended_ = false;
    std::optional<pgn::Error> error_;
    lexer::CommentTracker comments_;
    bool line_start_ = true;
    bool previous_tag_ = false;
};

// ---------------------------------------------------------------------------
// Storing games

/// The ids a game was stored under.
struct StoredIds {
    std::int64_t game = 0;
    std::int32_t white = 0, black = 0;
};

class GameWriter {
public:
    explicit GameWriter(sql::Connection& connection) : connection_(connection) {}

    sql::Result<StoredIds> insert(const ParsedGame& game) {
        auto white = name_id(kPlayers, game.white);
        if (!white) return std::move(white).error();
        auto black = name_id(kPlayers, game.black);
        if (!black) return std::move(black).error();
        auto event = name_id(kEvents, game.event);
        if (!event) return std::move(event).error();
        auto site = name_id(kSites, game.site);
        if (!site) return std::move(site).error();

        auto statement = connection_.cached(
            "INSERT INTO Games (EventID, SiteID, Date, UTCTime, Round, WhiteID, WhiteElo, BlackID, "
            "BlackElo, WhiteMaterial, BlackMaterial, Result, TimeControl, ECO, PlyCount, FEN, Moves, "
            "PawnHome, PuzzleAnalysed) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 0)");
        if (!statement) return std::move(statement).error();
        auto& s = **statement;
        auto bound = s.bind_each(*event, *site, game.date, game.time, game.round, *white,
                                 game.white_elo, *black, game.black_elo, game.white_material,
                                 game.black_material, game.result, game.time_control, game.eco,
                                 static_cast<std::int64_t>(game.moves.size()), game.fen,
                                 std::span<const std::uint8_t>(game.moves), game.pawn_home);
        if (!bound) return std::move(bound).error();
        if (auto ran = s.run(); !ran) return std::move(ran).error();
        return StoredIds{connection_.last_insert_rowid(), *white, *black};
    }

private:
    enum Table { kPlayers, kEvents, kSites };
    // Names repeat from game to game: most are found here without a statement. The map is
    // emptied when it grows large, so memory stays bounded on files with many names.
    static constexpr std::size_t kMaxCachedNames = 1 << 20;

    sql::Result<std::int32_t> name_id(Table table, const std::optional<std::string>& name) {
        if (!name) return 0;
        auto& ids = ids_[table];
        if (auto it = ids.find(*name); it != ids.end()) return it->second;
        static constexpr const char* kInsert[] = {"INSERT OR IGNORE INTO Players (Name) VALUES (?)",
                                                  "INSERT OR IGNORE INTO Events (Name) VALUES (?)",
                                                  "INSERT OR IGNORE INTO Sites (Name) VALUES (?)"};
        static constexpr const char* kSelect[] = {"SELECT ID FROM Players WHERE Name = ? LIMIT 1",
                                                  "SELECT ID FROM Events WHERE Name = ? LIMIT 1",
                                                  "SELECT ID FROM Sites WHERE Name = ? LIMIT 1"};
        auto insert = connection_.cached(kInsert[table]);
        if (!insert) return std::move(insert).error();
        if (auto bound = (*insert)->bind(1, *name); !bound) return std::move(bound).error();
        if (auto ran = (*insert)->run(); !ran) return std::move(ran).error();
        auto select = connection_.cached(kSelect[table]);
        if (!select) return std::move(select).error();
        if (auto bound = (*select)->bind(1, *name); !bound) return std::move(bound).error();
        auto row = (*select)->step();
        if (!row) return std::move(row).error();
        if (!*row)
            return sql::Error{sql::Failure::statement, 0, 0, "name row missing after insertion"};
        std::int32_t id = (*select)->column_int(0);
        (*select)->reset();
        if (ids.size() >= kMaxCachedNames) ids.clear();
        ids.emplace(*name, id);
        return id;
    }

    sql::Connection& connection_;
    std::unordered_map<std::string, std::int32_t> ids_[3];
};

// ---------------------------------------------------------------------------

struct Piece {
    std::string text;
    std::uint64_t offset = 0;  ///< of the text in the input
    std::vector<ParsedGame> games;
    std::uint64_t skipped = 0;
    std::uint64_t filtered = 0;
    std::uint64_t truncated = 0;
    std::string first_truncated;
};

void parse_piece(Piece& piece, std::optional<std::int64_t> timestamp, bool pack) {
    GameParser parser(timestamp);
    pgn::Reader reader{std::string_view(piece.text)};
    for (;;) {
        const std::size_t stored_before = parser.games().size();
        auto read = reader.read_game(parser);
        if (read.status == pgn::ReadStatus::end_of_input) break;
        if (read.status == pgn::ReadStatus::failed) parser.game_failed();
        // A game cut short is stored with what it has, and counted.
        if (read.cut != pgn::Cut::none && parser.games().size() > stored_before &&
            piece.truncated++ == 0) {
            piece.first_truncated =
                fmt::format("the game at byte {}: {}", piece.offset + reader.game_offset(),
                            read.error->message);
        }
    }
    parser.finish();
    piece.games = std::move(parser.games());
    piece.skipped = parser.skipped();
    piece.filtered = parser.filtered();
    std::string().swap(piece.text);
    // The parser packed the moves of games from the standard start as it replayed them.
    if (pack)
        for (auto& game : piece.games)
            if (game.fen) game.packed = search::pack_stored_game(game.moves, *game.fen);
}

Error io(const pgn::Error& error) { return Error(ErrorKind::Io, error.message); }

sql::Result<void> store_info(sql::Connection& connection, std::string_view name,
                             const std::string& value) {
    auto statement = connection.cached(schema::kStoreInfo);
    if (!statement) return std::move(statement).error();
    if (auto bound = (*statement)->bind_each(name, value, value); !bound) return bound;
    return (*statement)->run();
}

sql::Result<void> store_counts(sql::Connection& connection) {
    static constexpr std::pair<const char*, const char*> kCounts[] = {
        {"GameCount", "SELECT COUNT(*) FROM `Games`"},
        {"PlayerCount", "SELECT COUNT(*) FROM `Players`"},
        {"EventCount", "SELECT COUNT(*) FROM `Events`"},
        {"SiteCount", "SELECT COUNT(*) FROM `Sites`"},
    };
    for (auto [name, query] : kCounts) {
        auto count = connection.query_int64(query);
        if (!count) return std::move(count).error();
        if (auto stored = store_info(connection, name, std::to_string(count->value_or(0))); !stored)
            return stored;
    }
    return {};
}

sql::Result<void> create_schema(sql::Connection& connection, const ImportRequest& request) {
    if (auto created = connection.execute(schema::kCreateBatch); !created) return created;
    auto insert = connection.prepare("INSERT INTO Info (Name, Value) VALUES (?, ?)");
    if (!insert) return std::move(insert).error();
    const std::pair<std::string_view, std::string_view> rows[] = {
        {"Version", schema::kVersion},
        {"Title", request.title},
        {"Description", request.description ? std::string_view(*request.description) : ""},
    };
    for (auto [name, value] : rows) {
        insert->clear();
        if (auto bound = insert->bind_each(name, value); !bound) return bound;
        if (auto ran = insert->run(); !ran) return ran;
    }
    return {};
}

/// The search list of the database as the import leaves it, made without reading Games
/// again: the games of a search file valid when the import began, then those stored.
struct ListAfterImport {
    search::GameListBuilder games;
    /// False once a stored game's id does not come after the list's last: the list would not
    /// be in the order of Games.
    bool sound = true;

    void add(const StoredIds& ids, const ParsedGame& game) {
        auto text = [](const std::optional<std::string>& value) {
            return value ? std::optional<std::string_view>(*value) : std::nullopt;
        };
        const auto last = games.last_id();
        if (!sound || ids.game > std::numeric_limits<std::int32_t>::max() ||
            (last && ids.game <= *last)) {
            sound = false;
            return;
        }
        games.add(std::int32_t(ids.game), ids.white, ids.black, text(game.date), text(game.result),
                  game.packed, text(game.fen), game.pawn_home, game.white_material,
                  game.black_material);
    }
};

/// The games of the input stored on `connection`, in file order, and added to `list` when
/// there is one.
Result<ImportSummary> store_games(sql::Connection& connection, pgn::ByteSource& source,
                                  const ImportRequest& request, ListAfterImport* list) {
    using Clock = std::chrono::steady_clock;
    auto start = Clock::now();
    GameWriter writer(connection);
    PieceCutter cutter(source, std::size_t{1} << 20);
    ImportSummary summary;
    std::optional<Error> failure;  // the writing stage's
    std::atomic<bool> stop = false;
    // Each serial stage runs under its own mutex, the parallel one under a shared hold of
    // another, and the caller takes all three once the pipeline has returned: the pipeline
    // orders the stages before that already, but Debian's TBB is not built with
    // ThreadSanitizer, which sees that order only through the mutexes (the parallel stage
    // reads the caller's request, whose memory the caller goes on to use).
    std::mutex cutting_mutex, storing_mutex;
    std::shared_mutex parsing_mutex;

    unsigned threads =
        request.threads ? request.threads : std::max(2u, std::thread::hardware_concurrency());
    tbb::task_arena arena(static_cast<int>(threads));
    arena.execute([&] {
        tbb::parallel_pipeline(
            std::size_t{threads} * 2,
            tbb::make_filter<void, Piece*>(tbb::filter_mode::serial_in_order,
                                           [&](tbb::flow_control& control) -> Piece* {
                                               std::lock_guard lock(cutting_mutex);
                                               auto piece = std::make_unique<Piece>();
                                               piece->offset = cutter.offset();
                                               if (stop || !cutter.next(piece->text)) {
                                                   control.stop();
                                                   return nullptr;
                                               }
                                               return piece.release();
                                           }) &
                tbb::make_filter<Piece*, Piece*>(tbb::filter_mode::parallel,
                                                 [&](Piece* piece) {
                                                     std::shared_lock lock(parsing_mutex);
                                                     parse_piece(*piece, request.timestamp,
                                                                 list != nullptr);
                                                     return piece;
                                                 }) &
                tbb::make_filter<Piece*, void>(tbb::filter_mode::serial_in_order, [&](Piece* raw) {
                    std::lock_guard lock(storing_mutex);
                    std::unique_ptr<Piece> piece(raw);
                    summary.skipped += piece->skipped;
                    summary.filtered += piece->filtered;
                    if (summary.truncated == 0) summary.first_truncated = piece->first_truncated;
                    summary.truncated += piece->truncated;
                    for (const auto& game : piece->games) {
                        if (failure) return;
                        if (summary.stored % 1000 == 0 && request.progress) {
                            auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                                Clock::now() - start);
                            request.progress(summary.stored,
                                             static_cast<std::uint32_t>(elapsed.count()));
                        }
                        auto stored = writer.insert(game);
                        if (!stored) {
                            failure = to_error(stored.error());
                            stop = true;
                            return;
                        }
                        if (list) list->add(*stored, game);
                        ++summary.stored;
                    }
                }));
    });
    std::scoped_lock handed_back(cutting_mutex, parsing_mutex, storing_mutex);
    if (failure) return *failure;
    if (cutter.error()) return io(*cutter.error());
    return summary;
}

// ---------------------------------------------------------------------------
// The file of a new database while it is being made
//
// ".<name>.import-<16 hex digits>" beside the target, locked (flock) for as long as its
// import runs. The lock goes with the process, so a file of this naming that nobody holds
// was left by an import that was killed.

constexpr std::string_view kStagedInfix = ".import-";
constexpr std::size_t kStagedSuffixDigits = 16;
constexpr std::size_t kStagedNameBytes = 128;  // of the target's name, so that names stay short

std::string staged_prefix(std::string name) {
    if (name.size() > kStagedNameBytes) name.resize(kStagedNameBytes);
    return "." + name + std::string(kStagedInfix);
}

bool is_staged_name(std::string_view name) {
    const std::size_t tail = kStagedInfix.size() + kStagedSuffixDigits;
    if (name.size() <= tail + 1 || name[0] != '.') return false;
    if (name.substr(name.size() - tail, kStagedInfix.size()) != kStagedInfix) return false;
    return std::all_of(name.end() - kStagedSuffixDigits, name.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

class StagedDatabase {
public:
    /// A new, empty, locked file beside `target`. Io when its folder cannot take it.
    static Result<std::unique_ptr<StagedDatabase>> create_beside(const fs::path& target) {
        fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
        const std::string prefix = staged_prefix(target.filename().string());
        std::random_device random;
        for (int attempt = 0; attempt < 16; ++attempt) {
            const std::uint64_t suffix = (std::uint64_t{random()} << 32) | random();
            fs::path path = folder / fmt::format("{}{:016x}", prefix, suffix);
            base::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
            if (!fd) {
                if (errno == EEXIST) continue;
                return Error::io_errno(errno);
            }
            auto staged = std::unique_ptr<StagedDatabase>(
                new StagedDatabase(std::move(fd), std::move(path), std::move(folder)));
            if (::flock(staged->fd_.get(), LOCK_EX) != 0) return Error::io_errno(errno);
            return staged;
        }
        return Error::io_errno(EEXIST);
    }

    StagedDatabase(const StagedDatabase&) = delete;
    StagedDatabase& operator=(const StagedDatabase&) = delete;
    /// An unpublished file is removed; closing last lets the lock go.
    ~StagedDatabase() {
        if (!published_) ::unlink(path_.c_str());
    }

    std::string path() const { return path_.string(); }

    /// Flushes the finished file and renames it over `target`: over the empty file that was
    /// there when `replace`, else only while nothing has taken the name (FileAlreadyExists).
    /// SQLite must have closed the file: closing a descriptor of it would drop its locks.
    Result<void> publish(const fs::path& target, bool replace) {
        if (::fsync(fd_.get()) != 0) return Error::io_errno(errno);
        int renamed = ::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, target.c_str(),
                                  replace ? 0 : RENAME_NOREPLACE);
        if (renamed != 0 && !replace && errno == EINVAL) {
            // A file system without RENAME_NOREPLACE: link, which never replaces, then unlink.
            renamed = ::link(path_.c_str(), target.c_str());
            if (renamed == 0) ::unlink(path_.c_str());
        }
        if (renamed != 0)
            return errno == EEXIST ? Error(ErrorKind::FileAlreadyExists) : Error::io_errno(errno);
        published_ = true;
        // The new name lasts only once the folder is on disk too.
        base::sync_folder(folder_);
        return {};
    }

private:
    StagedDatabase(base::UniqueFd fd, fs::path path, fs::path folder)
        : fd_(std::move(fd)), path_(std::move(path)), folder_(std::move(folder)) {}

    base::UniqueFd fd_;
    fs::path path_;
    fs::path folder_;
    bool published_ = false;
};

/// The search list of an existing database with the search file made from it as it is now
/// (the caller holds the write lock, so nothing changes it meanwhile), and the file's change
/// counter; nullopt without such a file.
std::optional<ListAfterImport> list_of_existing(const sql::Connection& connection,
                                                const std::string& path,
                                                std::uint32_t& change_counter) {
    auto counter = sql::file_change_counter(connection);
    if (!counter) return std::nullopt;
    auto identity = search::identity_of_file(path, 0, *counter);
    if (!identity) return std::nullopt;
    auto games = search::read_search_file(search::search_file_of(path), *identity);
    if (!games) return std::nullopt;
    change_counter = *counter;
    std::optional<ListAfterImport> list(std::in_place);
    list->games.add(*games);
    return list;
}

/// The identity of the database `file` right after this import's commit; nullopt when
/// another program may have written since. Every commit moves the change counter, which is
/// read after the rest: when it moved by exactly this import's one commit since
/// `counter_before`, the rest shows this import's version.
std::optional<search::DatabaseIdentity> identity_after_commit(
    const sql::Connection& connection, const std::string& file,
    std::optional<std::uint32_t> counter_before) {
    auto identity = search::identity_of_file(file, 0, 0);
    auto counter = sql::file_change_counter(connection);
    if (!identity || !counter) return std::nullopt;
    if (counter_before && *counter != std::uint32_t(*counter_before + 1)) return std::nullopt;
    identity->change_counter = *counter;
    return *identity;
}

/// Writes the search file of `path` from the list the import made.
void write_search_list(ListAfterImport list, const search::DatabaseIdentity& source,
                       const std::string& path) {
    search::GameList games = std::move(list.games).finish();
    games.source = source;
    const auto file = search::search_file_of(path);
    if (auto written = search::write_search_file(games, file); !written)
        log::warn("tarvenel::db", "search file {} not written: {}", file.string(),
                  written.error().display());
}

}  // namespace

void remove_abandoned_imports(const fs::path& folder, std::optional<std::string> name) {
    const std::optional<std::string> prefix =
        name ? std::optional(staged_prefix(*name)) : std::nullopt;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string entry = it->path().filename().string();
        if (!is_staged_name(entry) || (prefix && !entry.starts_with(*prefix))) continue;
        base::UniqueFd fd(::open(it->path().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        if (!fd) continue;
        struct stat st {};
        // Held by a running import: its lock is taken.
        if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) &&
            ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) {
            if (::unlink(it->path().c_str()) == 0)
                log::info("tarvenel::db", "removed {}, left by an import that was cut off",
                          it->path().string());
        }
    }
}

Result<ImportSummary> import_pgn(Databases& state, const ImportRequest& request) {
    auto opened = pgn::open_file(request.pgn);
    if (opened.error) return io(*opened.error);

    const std::string& path = request.db_path;
    std::error_code ec;
    auto status = fs::status(path, ec);
    bool exists = fs::exists(status);
    bool empty_file = exists && fs::is_regular_file(status) && fs::file_size(path, ec) == 0 && !ec;
    bool create = !exists || empty_file;

    std::unique_ptr<StagedDatabase> staged;
    if (create) {
        drop_pool(state, path);  // a pool of a file that is gone serves nothing
        const fs::path target(path);
        remove_abandoned_imports(
            target.parent_path().empty() ? fs::path(".") : target.parent_path(),
            target.filename().string());
        auto made = StagedDatabase::create_beside(target);
        if (!made) return std::move(made).error();
        staged = std::move(*made);
    }
    auto connection =
        sql::Connection::open(create ? staged->path() : path, sql::OpenMode::read_write);
    if (!connection) return to_error(connection.error());

    // The search list after the import, made from its own replay of the games (and a valid
    // search file of what the database held), so the first search need not read Games.
    std::optional<ListAfterImport> list;
    std::optional<search::DatabaseIdentity> list_source;
    auto run = [&]() -> Result<ImportSummary> {
        auto options = create ? ConnectionOptions::bulk_import() : ConnectionOptions::defaults();
        if (auto set_up = options.on_acquire(*connection); !set_up) return to_error(set_up.error());
        (void)connection->execute("PRAGMA cache_size = -65536;");  // 64 MiB: fewer spills
        if (!create) migrate(*connection, path);

        auto transaction =
            sql::Transaction::begin(*connection, create ? sql::Transaction::Kind::deferred
                                                        : sql::Transaction::Kind::immediate);
        if (!transaction) return to_error(transaction.error());
        std::optional<std::uint32_t> counter_before;
        if (create) {
            if (auto made = create_schema(*connection, request); !made)
                return to_error(made.error());
            list.emplace();
        } else {
            std::uint32_t counter = 0;
            list = list_of_existing(*connection, path, counter);
            if (list) counter_before = counter;
        }
        auto summary = store_games(*connection, *opened.source, request, list ? &*list : nullptr);
        if (!summary) return summary;
        if (create) {
            if (auto indexed = connection->execute(schema::kIndexBatch); !indexed)
                return to_error(indexed.error());
        }
        if (auto counted = store_counts(*connection); !counted) return to_error(counted.error());
        // Readers of the interface may hold the file for a moment: wait for them.
        connection->set_busy_timeout(std::chrono::minutes(2));
        if (auto committed = transaction->commit(); !committed) return to_error(committed.error());
        if (list && list->sound)
            list_source =
                identity_after_commit(*connection, create ? staged->path() : path, counter_before);
        summary->created = create;
        return summary;
    };
    auto result = run();
    connection = sql::Error{};  // closes the file before it is published or removed
    if (result && create) {
        if (auto published = staged->publish(path, empty_file); !published)
            result = std::move(published).error();
    }
    staged.reset();
    bump_write_generation(state, path);
    if (!result) {
        log::warn("tarvenel::db", "import of {} into {} failed: {}", request.pgn.string(), path,
                  result.error().display());
        return result;
    }
    // A pool that a command opened on the file while it was being made starts afresh.
    if (create) drop_pool(state, path);
    if (list_source) write_search_list(std::move(*list), *list_source, path);
    log::info("tarvenel::db",
              "imported {} games into {} ({} skipped, {} truncated, {} before the timestamp)",
              result->stored, path, result->skipped, result->truncated, result->filtered);
    if (result->truncated > 0)
        log::warn("tarvenel::db",
                  "{} games of {} were cut short and stored with what they had; the first is {}",
                  result->truncated, request.pgn.string(), result->first_truncated);
    return result;
}

namespace {

struct ImportJob {
    Databases& state;
    ImportRequest request;
    Result<ImportSummary> operator()() const { return import_pgn(state, request); }
};

}  // namespace

asio::awaitable<Result<ImportOutcome>> convert_pgn(fs::path file, fs::path db_path,
                                                   std::optional<std::int32_t> timestamp, App& app,
                                                   std::string title,
                                                   std::optional<std::string> description,
                                                   Databases& state) {
    ImportRequest request;
    request.pgn = std::move(file);
    request.db_path = db_path.string();
    if (timestamp) request.timestamp = *timestamp;
    request.title = std::move(title);
    request.description = std::move(description);
    request.progress = [&app](std::uint64_t stored, std::uint32_t elapsed_ms) {
        (void)app.emit("convert_progress",
                       std::pair<std::uint64_t, std::uint32_t>(stored, elapsed_ms));
    };
    ImportJob job{state, std::move(request)};
    auto result = co_await runtime::run_on_own_thread(std::move(job));
    if (!result) co_return std::move(result).error();
    co_return ImportOutcome{result->stored, result->skipped, result->truncated};
}

}  // namespace tarvenel::db
