/*
 * Prepares folders for database files and opens connections with a lock timeout, turning file
 * system and SQL failures into Error values.
 */
#include "puzzle/storage.h"

#include <filesystem>
#include <system_error>

#include "db/mod.h"

namespace tarvenel::puzzle {

Result<void> create_parent_folders(const std::string& path) {
    auto parent = std::filesystem::path(path).parent_path();
    // A bare name such as "a.db3" has no parent folder to create.
    if (parent.empty()) return {};
    std::error_code error;
    std::filesystem::create_directories(parent, error);
    if (error) return Error::io(error);
    return {};
}

Result<sql::Connection> open_per_call(const std::string& path, sql::OpenMode mode,
                                      std::chrono::milliseconds busy) {
    auto connection = sql::Connection::open(path, mode);
    if (!connection) return db::to_error(connection.error());
    connection->set_busy_timeout(busy);
    return std::move(*connection);
}

}  // namespace tarvenel::puzzle
