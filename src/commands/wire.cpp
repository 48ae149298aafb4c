/*
 * Describes a JSON value by its kind for use in error messages: booleans, numbers and strings also
 * show their value, while null, arrays, objects and binary data are named by kind alone.
 */
#include "commands/wire.h"

namespace tarvenel::wire {

std::string describe_unexpected(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean: return fmt::format("boolean `{}`", value.get<bool>());
        case Json::value_t::number_integer: return fmt::format("integer `{}`", value.get<std::int64_t>());
        case Json::value_t::number_unsigned:
            return fmt::format("integer `{}`", value.get<std::uint64_t>());
        case Json::value_t::number_float: {
            double v = value.get<double>();
            // Written as a float always is, with a fraction part.
            auto text = fmt::format("{}", v);
            // fmt writes 2.0 as "2", which would read like an integer, so it becomes "2.0". Text
            // such as "0.5", "1e+20", "inf" or "nan" already contains one of the searched
            // characters and stays.
            if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
            return fmt::format("floating point `{}`", text);
        }
        case Json::value_t::string:
            return fmt::format("string {}", dump(value));
        case Json::value_t::array: return "sequence";
        case Json::value_t::object: return "map";
        case Json::value_t::binary: return "byte array";
        case Json::value_t::discarded: break;
    }
    return "value";
}

}  // namespace tarvenel::wire
