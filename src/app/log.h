#pragma once
// The log facade: one line per record, "[2024-03-01][09:15:00][tarvenel][INFO] message",
// in UTC, to a console stream and to the log file. Line breaks and control characters in a
// record are written as escapes, so that data cannot break or forge a line. The level is
// tested before a record is formatted, so records below info cost nothing.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <source_location>
#include <string_view>
#include <type_traits>

#include <fmt/format.h>

#include "error/error.h"

namespace tarvenel::log {

enum class Level { Debug, Info, Warn, Error };

struct Config {
    std::optional<std::filesystem::path> file;  // none: console only
    enum class Console { Stdout, Stderr, None } console = Console::Stdout;
    Level level = Level::Info;
    /// At start, a log file larger than this is deleted and a new one begun.
    std::uint64_t start_limit_bytes = 40000;
    /// During a run the file rotates (one older file kept) once it reaches this size.
    std::size_t rotate_bytes = 4u << 20;
};

/// Applies the start-up size rule, creates the log folder and opens the file for appending.
/// May be called again to reconfigure; records written before the first call go nowhere.
Result<void> init(const Config& config);
/// Flushes and closes the sinks.
void shutdown();

bool enabled(Level level);
void write(Level level, std::string_view target, const std::source_location& where,
           std::string_view message);

template <class... Args>
struct Format {
    fmt::format_string<Args...> text;
    std::source_location where;
    template <class S>
    consteval Format(const S& s, std::source_location w = std::source_location::current())
        : text(s), where(w) {}
};

template <class... Args>
void log(Level level, std::string_view target, Format<std::type_identity_t<Args>...> format,
         Args&&... args) {
    if (!enabled(level)) return;
    write(level, target, format.where, fmt::format(format.text, std::forward<Args>(args)...));
}
template <class... Args>
void debug(std::string_view target, Format<std::type_identity_t<Args>...> format, Args&&... args) {
    log<Args...>(Level::Debug, target, format, std::forward<Args>(args)...);
}
template <class... Args>
void info(std::string_view target, Format<std::type_identity_t<Args>...> format, Args&&... args) {
    log<Args...>(Level::Info, target, format, std::forward<Args>(args)...);
}
template <class... Args>
void warn(std::string_view target, Format<std::type_identity_t<Args>...> format, Args&&... args) {
    log<Args...>(Level::Warn, target, format, std::forward<Args>(args)...);
}
template <class... Args>
void error(std::string_view target, Format<std::type_identity_t<Args>...> format, Args&&... args) {
    log<Args...>(Level::Error, target, format, std::forward<Args>(args)...);
}

}  // namespace tarvenel::log
