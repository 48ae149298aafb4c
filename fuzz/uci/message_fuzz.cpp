// Fuzz target: one line of engine output. Reading never fails badly, and what it reads keeps
// within the line: texts are parts of it, numbers within their declared ranges.

#include <cstdint>
#include <limits>
#include <string_view>

#include "uci/message.h"

static void check(bool ok) {
    if (!ok) __builtin_trap();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    const auto message = uci::parse(line);
    if (const auto* info = std::get_if<uci::Info>(&message)) {
        for (const auto& a : info->attributes) {
            if (a.kind == uci::Attribute::Kind::MultiPv)
                check(a.number <= std::numeric_limits<uint16_t>::max());
            if (a.kind == uci::Attribute::Kind::Depth)
                check(a.number <= std::numeric_limits<uint32_t>::max());
            for (const auto& m : a.moves) check(line.find(m) != std::string_view::npos);
            check(line.find(a.text) != std::string_view::npos);
        }
    } else if (const auto* id = std::get_if<uci::Id>(&message)) {
        check(line.find(id->value) != std::string_view::npos);
    } else if (const auto* option = std::get_if<uci::Option>(&message)) {
        std::visit(
            [&](const auto& o) {
                check(!o.name.empty() && line.find(o.name) != std::string_view::npos);
            },
            option->declaration);
    }
    return 0;
}
