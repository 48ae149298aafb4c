/*
 * Keeps one process-wide logger that writes to the console, a rotating file, both or neither. init
 * builds it and swaps it in, write sends records through it, and shutdown flushes and drops it;
 * records written before init or after shutdown are discarded. The level limit is held apart from
 * the logger and answered by enabled, while write itself does not test it.
 */
#include "app/log.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <system_error>
#include <vector>

#include <spdlog/logger.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

namespace tarvenel::log {
namespace {

std::mutex g_mutex;                        // guards replacing the logger
std::shared_ptr<spdlog::logger> g_logger;  // null until init
// Atomic so that enabled can read it without taking the mutex.
std::atomic<int> g_level{static_cast<int>(Level::Info)};

std::string_view level_text(Level level) {
    switch (level) {
        case Level::Debug: return "DEBUG";
        case Level::Info: return "INFO";
        case Level::Warn: return "WARN";
        case Level::Error: return "ERROR";
    }
    // Reached just for a value outside the enumerators, which a cast can produce.
    return "INFO";
}

spdlog::level::level_enum to_spdlog(Level level) {
    switch (level) {
        case Level::Debug: return spdlog::level::debug;
        case Level::Info: return spdlog::level::info;
        case Level::Warn: return spdlog::level::warn;
        case Level::Error: return spdlog::level::err;
    }
    return spdlog::level::info;
}

/// `text` with every line break and control character written as an escape, so that a record
/// stays one line whatever its data hold: C0 controls and DEL as "\n", "\r", "\t" or "\xNN";
/// C1 controls and the Unicode line and paragraph separators as "\uNNNN".
std::string one_line(std::string_view text) {
    auto needs_escape = [](unsigned char c) {
        // 0xC2 and 0xE2 are the lead bytes of the UTF-8 sequences escaped below. They also begin
        // harmless characters, such as the degree sign (C2 B0), which take the slow path and come
        // out unchanged.
        return c < 0x20 || c == 0x7F || c == 0xC2 || c == 0xE2;
    };
    if (std::none_of(text.begin(), text.end(), [&](char c) { return needs_escape(c); }))
        return std::string(text);
    std::string out;
    out.reserve(text.size() + 16);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // Zero stands for "past the end" and matches no continuation byte, so a sequence cut off
        // at the end is copied as it is.
        const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
        const auto third = i + 2 < text.size() ? static_cast<unsigned char>(text[i + 2]) : 0;
        if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else if (c == '\t') out += "\\t";
        else if (c < 0x20 || c == 0x7F) out += fmt::format("\\x{:02x}", c);
        else if (c == 0xC2 && next >= 0x80 && next <= 0x9F)
            out += fmt::format("\\u{:04x}", next), ++i;
        else if (c == 0xE2 && next == 0x80 && (third == 0xA8 || third == 0xA9))
            out += fmt::format("\\u{:04x}", 0x2000 + third - 0x80), i += 2;
        else out += char(c);
    }
    return out;
}

std::shared_ptr<spdlog::logger> current() {
    // Returns a shared copy, so a logger in use survives being replaced or dropped by another
    // thread, and the lock is not held while writing.
    std::lock_guard lock(g_mutex);
    return g_logger;
}

}  // namespace

Result<void> init(const Config& config) {
    std::vector<spdlog::sink_ptr> sinks;
    if (config.console == Config::Console::Stdout)
        sinks.push_back(std::make_shared<spdlog::sinks::stdout_sink_mt>());
    else if (config.console == Config::Console::Stderr)
        sinks.push_back(std::make_shared<spdlog::sinks::stderr_sink_mt>());
    if (config.file) {
        std::error_code code;
        std::filesystem::create_directories(config.file->parent_path(), code);
        if (code) return Error::io(code);
        auto size = std::filesystem::file_size(*config.file, code);
        // A missing file sets `code` and is no failure: the sink creates it. An oversized file is
        // removed, so its old records are not rotated but lost.
        if (!code && size > config.start_limit_bytes) {
            std::filesystem::remove(*config.file, code);
            if (code) return Error::io(code);
        }
        try {
            sinks.push_back(std::make_shared<spdlog::sinks::rotating_file_sink_mt>(
                config.file->string(), config.rotate_bytes, 1));
        } catch (const spdlog::spdlog_ex& e) {
            return Error(ErrorKind::Io, e.what());
        }
    }
    auto logger = std::make_shared<spdlog::logger>("tarvenel", sinks.begin(), sinks.end());
    // The target and level are part of the message; spdlog adds the UTC date and time.
    logger->set_pattern("[%Y-%m-%d][%H:%M:%S]%v", spdlog::pattern_time_type::utc);
    // spdlog lets everything through and flushes after each record, so the last lines are not left
    // in a buffer if the process dies.
    logger->set_level(spdlog::level::trace);
    logger->flush_on(spdlog::level::trace);
    // Set after the last failing step, so an init that returns an error leaves the former level
    // and logger in place.
    g_level = static_cast<int>(config.level);
    std::lock_guard lock(g_mutex);
    g_logger = std::move(logger);
    return {};
}

void shutdown() {
    std::lock_guard lock(g_mutex);
    if (g_logger) g_logger->flush();
    g_logger.reset();
}

bool enabled(Level level) {
    // Relaxed order is enough, as no other data depend on this value.
    return static_cast<int>(level) >= g_level.load(std::memory_order_relaxed);
}

void write(Level level, std::string_view target, const std::source_location& where,
           std::string_view message) {
    // Taken once, so the null test and the call below use the same logger.
    auto logger = current();
    if (!logger) return;
    logger->log(spdlog::source_loc{where.file_name(), static_cast<int>(where.line()),
                                   where.function_name()},
                to_spdlog(level), "[{}][{}] {}", one_line(target), level_text(level),
                one_line(message));
}

}  // namespace tarvenel::log
