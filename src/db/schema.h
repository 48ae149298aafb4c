#pragma once
// The file format of a game database: the tables, the default rows and the indexes.

#include <array>
#include <string_view>

namespace tarvenel::db::schema {

/// Creates the five tables and the three "Unknown" rows (ID 0) of a new database.
///
/// `Round` is declared TEXT so that a round keeps its text as written ("1.10" stays "1.10").
/// Files written before declare it INTEGER, under which SQLite turns "1.10" into 1.1; the
/// statements read `Round` as text, so both kinds of file read alike.
inline constexpr std::string_view kCreateBatch = R"sql(
CREATE TABLE Info (
    Name TEXT UNIQUE NOT NULL,
    Value TEXT
);
CREATE TABLE Events (
    ID INTEGER PRIMARY KEY AUTOINCREMENT,
    Name TEXT UNIQUE
);
CREATE TABLE Sites (
    ID INTEGER PRIMARY KEY AUTOINCREMENT,
    Name TEXT UNIQUE
);
CREATE TABLE Players (
    ID INTEGER PRIMARY KEY,
    Name TEXT UNIQUE,
    Elo INTEGER
);
CREATE TABLE Games (
    ID INTEGER PRIMARY KEY AUTOINCREMENT,
    EventID INTEGER,
    SiteID INTEGER,
    Date TEXT,
    UTCTime TEXT,
    Round TEXT,
    WhiteID INTEGER,
    WhiteElo INTEGER,
    BlackID INTEGER,
    BlackElo INTEGER,
    WhiteMaterial INTEGER,
    BlackMaterial INTEGER,
    Result INTEGER,
    TimeControl TEXT,
    ECO TEXT,
    PlyCount INTEGER,
    FEN TEXT,
    Moves BLOB,
    PawnHome BLOB,
    PuzzleAnalysed INTEGER NOT NULL DEFAULT 0,
    FOREIGN KEY(EventID) REFERENCES Events,
    FOREIGN KEY(SiteID) REFERENCES Sites,
    FOREIGN KEY(WhiteID) REFERENCES Players,
    FOREIGN KEY(BlackID) REFERENCES Players
);
INSERT INTO Players (ID, Name, Elo) VALUES (0, 'Unknown', NULL);
INSERT INTO Events (ID, Name) VALUES (0, 'Unknown');
INSERT INTO Sites (ID, Name) VALUES (0, 'Unknown');
)sql";

/// The version written to the Info row "Version" of a new file.
inline constexpr std::string_view kVersion = "1.0.0";

/// The seven indexes on Games; running the batch again changes nothing.
inline constexpr std::string_view kIndexBatch =
    "CREATE INDEX IF NOT EXISTS games_date_idx ON Games(Date);\n"
    "CREATE INDEX IF NOT EXISTS games_white_idx ON Games(WhiteID);\n"
    "CREATE INDEX IF NOT EXISTS games_black_idx ON Games(BlackID);\n"
    "CREATE INDEX IF NOT EXISTS games_result_idx ON Games(Result);\n"
    "CREATE INDEX IF NOT EXISTS games_white_elo_idx ON Games(WhiteElo);\n"
    "CREATE INDEX IF NOT EXISTS games_black_elo_idx ON Games(BlackElo);\n"
    "CREATE INDEX IF NOT EXISTS games_plycount_idx ON Games(PlyCount);\n";

/// Drops the seven indexes and compacts the file.
inline constexpr std::string_view kDropIndexBatch =
    "DROP INDEX IF EXISTS games_date_idx;\n"
    "DROP INDEX IF EXISTS games_white_idx;\n"
    "DROP INDEX IF EXISTS games_black_idx;\n"
    "DROP INDEX IF EXISTS games_result_idx;\n"
    "DROP INDEX IF EXISTS games_white_elo_idx;\n"
    "DROP INDEX IF EXISTS games_black_elo_idx;\n"
    "DROP INDEX IF EXISTS games_plycount_idx;\n"
    "VACUUM;\n";

/// Adds the column that files of older versions lack.
inline constexpr std::string_view kAddPuzzleAnalysed =
    "ALTER TABLE Games ADD COLUMN PuzzleAnalysed INTEGER NOT NULL DEFAULT 0;";

/// "INSERT ... ON CONFLICT DO UPDATE" of one Info row: (name, value, value).
inline constexpr std::string_view kStoreInfo =
    "INSERT INTO `Info` (`Name`, `Value`) VALUES (?, ?) ON CONFLICT (`Name`) DO UPDATE SET `Value` = ?";

}  // namespace tarvenel::db::schema
