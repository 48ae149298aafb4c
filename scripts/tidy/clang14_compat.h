// Included first into every file clang-tidy reads (scripts/tidy.sh); never part of a build.
// clang-tidy 14 parses with clang 14 against libstdc++ 12, which the g++ build uses. That
// clang lacks the builtin behind std::source_location, so libstdc++ leaves the type out;
// this stand-in has its interface, with a constexpr current(): clang 14 refuses a consteval
// one as the default argument of a consteval constructor (log::Format). (Coroutines it has,
// but does not announce: tidy.sh defines the macros that libstdc++'s <coroutine> and Asio
// look for.)
#pragma once

#if !__has_builtin(__builtin_source_location)
namespace std {
struct source_location {
    static constexpr source_location current(const char* file = __builtin_FILE(),
                                             const char* function = __builtin_FUNCTION(),
                                             unsigned line = __builtin_LINE(),
                                             unsigned column = __builtin_COLUMN()) noexcept {
        source_location where;
        where.file_ = file;
        where.function_ = function;
        where.line_ = line;
        where.column_ = column;
        return where;
    }
    constexpr source_location() noexcept = default;
    constexpr const char* file_name() const noexcept { return file_; }
    constexpr const char* function_name() const noexcept { return function_; }
    constexpr unsigned line() const noexcept { return line_; }
    constexpr unsigned column() const noexcept { return column_; }

private:
    const char* file_ = "";
    const char* function_ = "";
    unsigned line_ = 0;
    unsigned column_ = 0;
};
}  // namespace std
#endif
