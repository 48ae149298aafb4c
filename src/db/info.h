#pragma once
// A game database as a whole: its summary and title, its indexes, and its removal.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "wire/wire.h"
#include "error/error.h"
#include "app/app.h"
#include "db/databases.h"

namespace tarvenel::db {

/// The summary of one database that the interface shows on its card.
struct DatabaseInfo {
    std::string title;
    std::string description;
    std::int32_t player_count = 0;
    std::int32_t event_count = 0;
    std::int32_t game_count = 0;
    std::uint64_t storage_size = 0;
    std::string filename;
    bool indexed = false;
};

/// Counts, title ("Untitled" when missing), description, file size and whether Games has an
/// index. A relative path is taken inside the folder "db" of the application data.
asio::awaitable<Result<DatabaseInfo>> get_db_info(std::filesystem::path file, App& app,
                                                  Databases& state);
/// Stores the title and the description that are given; an absent one stays as it is.
asio::awaitable<Result<void>> edit_db_info(std::filesystem::path file,
                                           std::optional<std::string> title,
                                           std::optional<std::string> description, App& app,
                                           Databases& state);
/// The seven indexes of Games; running it again changes nothing.
asio::awaitable<Result<void>> create_indexes(std::filesystem::path file, App& app,
                                             Databases& state);
/// Drops the seven indexes and compacts the file.
asio::awaitable<Result<void>> delete_indexes(std::filesystem::path file, App& app,
                                             Databases& state);
/// Removes a game database file with its journal files, after dropping the path's pool.
/// Only a regular file that holds the tables of a game database is removed; anything else
/// (an empty file, another program's SQLite file, a puzzle database) is refused with Custom
/// and left alone. A missing file is Io.
asio::awaitable<Result<void>> delete_database(std::filesystem::path file, Databases& state);

}  // namespace tarvenel::db

template <>
struct tarvenel::wire::Record<tarvenel::db::DatabaseInfo> {
    using T = tarvenel::db::DatabaseInfo;
    static constexpr std::string_view name = "DatabaseInfo";
    static constexpr auto fields = std::make_tuple(
        wire::field("title", &T::title), wire::field("description", &T::description),
        wire::field("player_count", &T::player_count), wire::field("event_count", &T::event_count),
        wire::field("game_count", &T::game_count), wire::field("storage_size", &T::storage_size),
        wire::field("filename", &T::filename), wire::field("indexed", &T::indexed));
};
