#pragma once
// Texts of the core's timing lines: durations and quoted paths as the log and standard
// output show them ("1.234567s", "2.5021ms"; "\"/a/b.db3\"").

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace tarvenel::db {

/// A duration in the largest unit below it, with every significant decimal: "1.5s",
/// "2.5021ms", "15µs", "700ns".
inline std::string duration_text(std::chrono::nanoseconds elapsed) {
    const auto ns = std::uint64_t(elapsed.count() < 0 ? 0 : elapsed.count());
    auto with_fraction = [](std::uint64_t whole, std::uint64_t fraction, int digits,
                            std::string_view unit) {
        std::string text = std::to_string(whole);
        if (fraction) {
            std::string f = fmt::format("{:0{}}", fraction, digits);
            while (f.back() == '0') f.pop_back();
            text += "." + f;
        }
        return text.append(unit);
    };
    if (ns >= 1'000'000'000) return with_fraction(ns / 1'000'000'000, ns % 1'000'000'000, 9, "s");
    if (ns >= 1'000'000) return with_fraction(ns / 1'000'000, ns % 1'000'000, 6, "ms");
    if (ns >= 1'000) return with_fraction(ns / 1'000, ns % 1'000, 3, "µs");
    return std::to_string(ns) + "ns";
}

/// `text` in double quotes, with quotes, backslashes and control characters escaped.
inline std::string debug_quoted(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) out += fmt::format("\\u{{{:x}}}", int(c));
                else out += c;
        }
    }
    return out + "\"";
}

}  // namespace tarvenel::db
