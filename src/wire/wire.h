#pragma once
// JSON reading and writing of the values that cross the command boundary, driven by one
// declaration per record, enumeration and tagged union:
//
//   template <> struct wire::Record<SystemResources> {
//       static constexpr std::string_view name = "SystemResources";
//       static constexpr auto fields = std::make_tuple(
//           wire::field("total_ram_mb", &SystemResources::total_ram_mb), ...);
//   };
//
// The same declaration yields the reader (with its error texts), the writer (keys in the
// declared order, absent optionals as null) and the description for the typed bindings.

#include <array>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <iterator>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "wire/types.h"

namespace tarvenel::wire {

using Json = nlohmann::ordered_json;

template <class Class, class Member>
struct Field {
    std::string_view name;
    Member Class::*member;
    /// The typed bindings mark the key as one that may be left out (an optional member).
    bool omittable = false;
};
template <class Class, class Member>
constexpr Field<Class, Member> field(std::string_view name, Member Class::*member) {
    return {name, member};
}
/// A nullable field that the bindings also describe as a key that may be missing.
template <class Class, class Member>
constexpr Field<Class, Member> omittable_field(std::string_view name, Member Class::*member) {
    return {name, member, true};
}

/// Stands for the I-th type parameter of a generic record while it is being described.
/// A generic record's declaration adds, beside `name` and `fields`:
///   static constexpr std::array<std::string_view, N> type_params{"SortT"};
///   using type_args = std::tuple<S>;                        // this instance's arguments
///   template <class... P> using generic = QueryOptions<P...>;  // the template itself
/// The bindings then define the record once, over its parameters, and refer to each
/// instance with its arguments ("QueryOptions<GameSort>").
template <std::size_t I>
struct TypeParam {
    bool operator==(const TypeParam&) const = default;
};

/// Declarations, specialised per type.
template <class T>
struct Record;  // name, fields
template <class T>
struct Enum;  // name, values: array of std::pair<T, std::string_view>
template <class T>
struct Union;  // name, tag, content, names; T::value is a std::variant of the alternatives
template <class T>
struct Newtype;  // member: a wrapper written as its one member (union alternatives)

template <class T>
concept IsRecord = requires {
    Record<T>::fields;
};
template <class T>
concept IsEnum = requires {
    Enum<T>::values;
};
template <class T>
concept IsUnion = requires {
    Union<T>::names;
};
template <class T>
concept IsNewtype = requires {
    Newtype<T>::member;
};
template <class T>
concept IsGenericRecord = IsRecord<T> && requires {
    Record<T>::type_params;
};

template <class T>
struct IsVariant : std::false_type {};
template <class... A>
struct IsVariant<std::variant<A...>> : std::true_type {};

/// The alternatives of a tagged union: the value itself when it is a std::variant, else its
/// `value` member.
template <class T>
const auto& alternatives_of(const T& value) {
    if constexpr (IsVariant<T>::value) return value;
    else return value.value;
}

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};
template <class T>
struct IsArray : std::false_type {};
template <class T, std::size_t N>
struct IsArray<std::array<T, N>> : std::true_type {};
template <class T>
struct IsPair : std::false_type {};
template <class A, class B>
struct IsPair<std::pair<A, B>> : std::true_type {};

// ---------------------------------------------------------------------------------------------
// Reading. A failure is a reason text in the JSON reader's own words; callers frame it.

/// How a JSON value is named in an "invalid type" reason.
std::string describe_unexpected(const Json& value);

template <class T>
constexpr std::string_view integer_name() {
    if constexpr (std::is_same_v<T, std::int32_t>) return "i32";
    else if constexpr (std::is_same_v<T, std::int64_t>) return "i64";
    else if constexpr (std::is_same_v<T, std::uint8_t>) return "u8";
    else if constexpr (std::is_same_v<T, std::uint16_t>) return "u16";
    else if constexpr (std::is_same_v<T, std::uint32_t>) return "u32";
    else if constexpr (std::is_same_v<T, std::uint64_t>) return "u64";
    else static_assert(sizeof(T) == 0, "unsupported integer type");
}

template <class T>
std::string expected_name() {
    if constexpr (std::is_same_v<T, bool>) return "a boolean";
    else if constexpr (std::is_integral_v<T>) return std::string(integer_name<T>());
    else if constexpr (std::is_floating_point_v<T>) return sizeof(T) == 4 ? "f32" : "f64";
    else if constexpr (std::is_same_v<T, std::string>) return "a string";
    else if constexpr (std::is_same_v<T, std::filesystem::path>) return "path string";
    else if constexpr (IsVector<T>::value || IsPair<T>::value) return "a sequence";
    else if constexpr (IsRecord<T>) return fmt::format("struct {}", Record<T>::name);
    else if constexpr (IsEnum<T>) return fmt::format("enum {}", Enum<T>::name);
    else if constexpr (IsUnion<T>) return fmt::format("enum {}", Union<T>::name);
    else return "a value";
}

inline std::string invalid_type(const Json& value, std::string_view expected) {
    return fmt::format("invalid type: {}, expected {}", describe_unexpected(value), expected);
}

using ReadError = std::optional<std::string>;

/// The accepted names of a choice as the reasons list them: "`a`", "`a` or `b`",
/// "one of `a`, `b`, `c`".
template <class Values>
std::string one_of(const Values& values) {
    std::string names;
    for (const auto& entry : values)
        names += fmt::format("{}`{}`", names.empty() ? "" : ", ", entry.second);
    if (values.size() == 2) return fmt::format("`{}` or `{}`", values[0].second, values[1].second);
    return values.size() == 1 ? names : "one of " + names;
}

template <class T>
ReadError read(const Json& json, T& out);

template <class T>
ReadError read_integer(const Json& json, T& out) {
    if (json.is_number_unsigned()) {
        auto v = json.get<std::uint64_t>();
        if (v > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
            return fmt::format("invalid value: integer `{}`, expected {}", v, integer_name<T>());
        out = static_cast<T>(v);
        return {};
    }
    if (json.is_number_integer()) {
        auto v = json.get<std::int64_t>();
        if (v < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
            (v > 0 && static_cast<std::uint64_t>(v) >
                          static_cast<std::uint64_t>(std::numeric_limits<T>::max())))
            return fmt::format("invalid value: integer `{}`, expected {}", v, integer_name<T>());
        out = static_cast<T>(v);
        return {};
    }
    return invalid_type(json, integer_name<T>());
}

/// "invalid length N, expected ..." when an array holds more elements than wanted.
inline std::string too_long(std::size_t length) {
    return fmt::format("invalid length {}, expected fewer elements in array", length);
}

/// A record written as the array of its fields in declared order.
template <class T>
ReadError read_record_array(const Json& json, T& out) {
    constexpr std::size_t count =
        std::tuple_size_v<std::remove_cvref_t<decltype(Record<T>::fields)>>;
    ReadError error;
    std::size_t index = 0;
    std::apply(
        [&](const auto&... fields) {
            auto one = [&](const auto& f) {
                if (index >= json.size()) {
                    error = fmt::format("invalid length {}, expected {} with {} elements",
                                        json.size(), expected_name<T>(), count);
                    return false;
                }
                error = read(json[index++], out.*(f.member));
                return !error;
            };
            (one(fields) && ...);
        },
        Record<T>::fields);
    if (!error && json.size() > count) error = too_long(json.size());
    return error;
}

/// The key under which parse_call_text() lists the keys that an object repeats (its value
/// is the last one given), so that reading a record can refuse them.
inline constexpr std::string_view kRepeatedKeys = "\x01repeated keys";

/// "duplicate field `x`" for the first of a record's fields that its object repeats.
template <class T>
ReadError repeated_field(const Json& json) {
    auto repeated = json.find(kRepeatedKeys);
    if (repeated == json.end() || !repeated->is_array()) return {};
    for (const auto& key : *repeated) {
        bool declared =
            std::apply([&](const auto&... fields) { return ((key == fields.name) || ...); },
                       Record<T>::fields);
        if (declared) return fmt::format("duplicate field `{}`", key.get<std::string>());
    }
    return {};
}

template <class T>
ReadError read_record(const Json& json, T& out) {
    if (json.is_array()) return read_record_array(json, out);
    if (!json.is_object()) return invalid_type(json, expected_name<T>());
    if (auto repeated = repeated_field<T>(json)) return repeated;
    ReadError error;
    std::apply(
        [&](const auto&... fields) {
            auto one = [&](const auto& f) {
                using Member = std::remove_cvref_t<decltype(out.*(f.member))>;
                auto it = json.find(f.name);
                if (it == json.end()) {
                    if constexpr (IsOptional<Member>::value) {
                        out.*(f.member) = std::nullopt;
                        return true;
                    } else {
                        error = fmt::format("missing field `{}`", f.name);
                        return false;
                    }
                }
                error = read(*it, out.*(f.member));
                return !error;
            };
            (one(fields) && ...);
        },
        Record<T>::fields);
    return error;
}

/// A tagged union: {tag: variant name, content: value} with the keys in any order, or the
/// array [variant name, value]. A variant without data takes no content (absent or null).
template <class T>
ReadError read_union(const Json& json, T& out) {
    const Json* tag = nullptr;
    const Json* content = nullptr;
    if (json.is_object()) {
        auto t = json.find(Union<T>::tag);
        if (t == json.end()) return fmt::format("missing field `{}`", Union<T>::tag);
        tag = &*t;
        auto c = json.find(Union<T>::content);
        if (c != json.end()) content = &*c;
    } else if (json.is_array() && (json.size() == 1 || json.size() == 2)) {
        tag = &json[0];
        if (json.size() == 2) content = &json[1];
    } else {
        return invalid_type(json, expected_name<T>());
    }
    if (!tag->is_string()) return invalid_type(*tag, "variant identifier");
    const auto& name = tag->template get_ref<const std::string&>();
    using Variant = std::remove_cvref_t<decltype(alternatives_of(std::declval<const T&>()))>;
    constexpr std::size_t count = std::variant_size_v<Variant>;
    std::size_t index = count;
    for (std::size_t i = 0; i < count; ++i)
        if (Union<T>::names[i] == name) index = i;
    if (index == count) {
        std::string names;
        for (auto n : Union<T>::names) names += fmt::format("{}`{}`", names.empty() ? "" : ", ", n);
        return fmt::format("unknown variant `{}`, expected one of {}", name, names);
    }
    ReadError error;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        auto one = [&]<std::size_t J>(std::integral_constant<std::size_t, J>) {
            if (J != index) return;
            using Alt = std::variant_alternative_t<J, Variant>;
            Alt alternative{};
            if constexpr (std::is_empty_v<Alt>) {
                if (content && !content->is_null()) error = invalid_type(*content, "unit variant");
            } else {
                if (!content) {
                    error = fmt::format("missing field `{}`", Union<T>::content);
                    return;
                }
                error = read(*content, alternative);
            }
            if (error) return;
            if constexpr (IsVariant<T>::value)
                out = T(std::in_place_index<J>, std::move(alternative));
            else out.value = Variant(std::in_place_index<J>, std::move(alternative));
        };
        (one(std::integral_constant<std::size_t, I>{}), ...);
    }
    (std::make_index_sequence<count>{});
    return error;
}

template <class T>
ReadError read(const Json& json, T& out) {
    if constexpr (std::is_same_v<T, bool>) {
        if (!json.is_boolean()) return invalid_type(json, "a boolean");
        out = json.get<bool>();
        return {};
    } else if constexpr (std::is_integral_v<T>) {
        return read_integer(json, out);
    } else if constexpr (std::is_floating_point_v<T>) {
        if (!json.is_number()) return invalid_type(json, expected_name<T>());
        out = json.get<T>();
        return {};
    } else if constexpr (std::is_same_v<T, std::string>) {
        if (!json.is_string()) return invalid_type(json, "a string");
        out = json.get_ref<const std::string&>();
        return {};
    } else if constexpr (std::is_same_v<T, std::filesystem::path>) {
        if (!json.is_string()) return invalid_type(json, "path string");
        out = json.get_ref<const std::string&>();
        return {};
    } else if constexpr (IsOptional<T>::value) {
        if (json.is_null()) {
            out = std::nullopt;
            return {};
        }
        typename T::value_type inner{};
        if (auto error = read(json, inner)) return error;
        out = std::move(inner);
        return {};
    } else if constexpr (IsVector<T>::value) {
        if constexpr (std::is_integral_v<typename T::value_type> &&
                      !std::is_same_v<typename T::value_type, bool>) {
            // A long array of bytes, as parse_call_text keeps it.
            if (json.is_binary()) {
                const auto& bytes = json.get_binary();
                out.assign(bytes.begin(), bytes.end());
                return {};
            }
        }
        if (!json.is_array()) return invalid_type(json, "a sequence");
        T items;
        items.reserve(json.size());
        for (const auto& element : json) {
            typename T::value_type item{};
            if (auto error = read(element, item)) return error;
            items.push_back(std::move(item));
        }
        out = std::move(items);
        return {};
    } else if constexpr (IsPair<T>::value) {
        if (!json.is_array()) return invalid_type(json, "a tuple of size 2");
        if (json.size() > 0)
            if (auto error = read(json[0], out.first)) return error;
        if (json.size() > 1)
            if (auto error = read(json[1], out.second)) return error;
        if (json.size() < 2)
            return fmt::format("invalid length {}, expected a tuple of size 2", json.size());
        if (json.size() > 2) return too_long(json.size());
        return {};
    } else if constexpr (IsEnum<T>) {
        if (json.is_string()) {
            const auto& text = json.get_ref<const std::string&>();
            for (const auto& [value, name] : Enum<T>::values) {
                if (name == text) {
                    out = value;
                    return {};
                }
            }
            return fmt::format("unknown variant `{}`, expected {}", text, one_of(Enum<T>::values));
        }
        return invalid_type(json, expected_name<T>());
    } else if constexpr (IsNewtype<T>) {
        return read(json, out.*(Newtype<T>::member));
    } else if constexpr (IsRecord<T>) {
        return read_record(json, out);
    } else if constexpr (IsUnion<T>) {
        return read_union(json, out);
    } else {
        static_assert(sizeof(T) == 0, "type has no wire declaration for reading");
    }
}

// ---------------------------------------------------------------------------------------------
// Writing.

/// An f32 as the shortest text that reads back to the same f32, held as a double.
inline double shortest_float(float value) {
    if (!std::isfinite(value)) return static_cast<double>(value);
    auto text = fmt::format("{}", value);
    return std::strtod(text.c_str(), nullptr);
}

template <class T>
Json to_json(const T& value) {
    if constexpr (std::is_same_v<T, bool> || std::is_integral_v<T> || std::is_same_v<T, double> ||
                  std::is_same_v<T, std::string>) {
        return Json(value);
    } else if constexpr (std::is_same_v<T, float>) {
        return Json(shortest_float(value));
    } else if constexpr (std::is_same_v<T, std::filesystem::path>) {
        return Json(value.string());
    } else if constexpr (std::is_same_v<T, std::monostate>) {
        return Json(nullptr);
    } else if constexpr (IsOptional<T>::value) {
        return value ? to_json(*value) : Json(nullptr);
    } else if constexpr (IsVector<T>::value) {
        Json out = Json::array();
        for (const auto& item : value) out.push_back(to_json(item));
        return out;
    } else if constexpr (IsArray<T>::value) {
        Json out = Json::array();
        for (const auto& item : value) out.push_back(to_json(item));
        return out;
    } else if constexpr (IsPair<T>::value) {
        Json out = Json::array();
        out.push_back(to_json(value.first));
        out.push_back(to_json(value.second));
        return out;
    } else if constexpr (IsEnum<T>) {
        for (const auto& [v, name] : Enum<T>::values)
            if (v == value) return Json(std::string(name));
        return Json(nullptr);
    } else if constexpr (IsNewtype<T>) {
        return to_json(value.*(Newtype<T>::member));
    } else if constexpr (IsRecord<T>) {
        Json out = Json::object();
        std::apply(
            [&](const auto&... f) { (out.emplace(f.name, to_json(value.*(f.member))), ...); },
            Record<T>::fields);
        return out;
    } else if constexpr (IsUnion<T>) {
        return std::visit(
            [&](const auto& alternative) {
                using Alt = std::remove_cvref_t<decltype(alternative)>;
                Json out = Json::object();
                out.emplace(Union<T>::tag,
                            std::string(Union<T>::names[alternatives_of(value).index()]));
                if constexpr (!std::is_empty_v<Alt>)
                    out.emplace(Union<T>::content, to_json(alternative));
                return out;
            },
            alternatives_of(value));
    } else {
        static_assert(sizeof(T) == 0, "type has no wire declaration for writing");
    }
}

/// Parses the JSON text of a call like Json::parse (a discarded value on a syntax error), but
/// keeps every long array of integers 0 to 255 as one binary value: an image of 20 MB sent
/// as numbers then costs 20 MB, not a DOM node per byte. `read` takes such a value wherever
/// it takes an array of integers. An object that repeats a key keeps the last value and
/// lists the key under kRepeatedKeys. A call that would be JSON but for a string escape of
/// a lone surrogate ("\ud800") keeps only its "id", so that its caller can be answered, and
/// call_refusal() gives the reason. So does a call that nests arrays and objects deeper than
/// kMaxCallDepth: no reader walks such a tree without exhausting its stack.
Json parse_call_text(std::string_view text);

/// The deepest nesting of arrays and objects that parse_call_text() reads; the call itself,
/// an object, is the first level. The commands' records nest a few levels only.
inline constexpr std::size_t kMaxCallDepth = 128;

/// The key under which parse_call_text() states why it refused a call.
inline constexpr std::string_view kRefusedCall = "\x01refused call";

/// Why parse_call_text() refused `call`; null for a call it read.
const std::string* call_refusal(const Json& call);

/// Compact JSON text; byte sequences that are not valid UTF-8 become U+FFFD.
inline std::string dump(const Json& json) {
    return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

/// Appends `text` as a JSON string, as dump() writes it.
void append_string(std::string& out, std::string_view text);

/// Appends the JSON text of `value`, the same text as dump(to_json(value)), without building
/// the tree first: a long answer (a player's 100,000 games) is written in one pass.
template <class T>
void append_json(std::string& out, const T& value) {
    if constexpr (std::is_same_v<T, bool>) {
        out += value ? "true" : "false";
    } else if constexpr (std::is_integral_v<T> && !std::is_same_v<T, char> &&
                         !std::is_same_v<T, wchar_t> && !std::is_same_v<T, char8_t> &&
                         !std::is_same_v<T, char16_t> && !std::is_same_v<T, char32_t>) {
        fmt::format_to(std::back_inserter(out), "{}", value);
    } else if constexpr (std::is_same_v<T, std::string>) {
        append_string(out, value);
    } else if constexpr (std::is_same_v<T, std::filesystem::path>) {
        append_string(out, value.string());
    } else if constexpr (std::is_same_v<T, std::monostate>) {
        out += "null";
    } else if constexpr (IsOptional<T>::value) {
        if (value) append_json(out, *value);
        else out += "null";
    } else if constexpr (IsVector<T>::value || IsArray<T>::value) {
        out += '[';
        bool first = true;
        for (const typename T::value_type& item : value) {
            if (!first) out += ',';
            first = false;
            append_json(out, item);
        }
        out += ']';
    } else if constexpr (IsPair<T>::value) {
        out += '[';
        append_json(out, value.first);
        out += ',';
        append_json(out, value.second);
        out += ']';
    } else if constexpr (IsEnum<T>) {
        for (const auto& [v, name] : Enum<T>::values)
            if (v == value) return append_string(out, name);
        out += "null";
    } else if constexpr (IsNewtype<T>) {
        append_json(out, value.*(Newtype<T>::member));
    } else if constexpr (IsRecord<T>) {
        out += '{';
        bool first = true;
        std::apply(
            [&](const auto&... f) {
                ((out += first ? "" : ",", first = false, append_string(out, f.name), out += ':',
                  append_json(out, value.*(f.member))),
                 ...);
            },
            Record<T>::fields);
        out += '}';
    } else {
        // Numbers in floating point (the tree's shortest form) and unions: rare and short.
        out += dump(to_json(value));
    }
}

template <class T>
std::string write(const T& value) {
    std::string out;
    append_json(out, value);
    return out;
}

// ---------------------------------------------------------------------------------------------
// Description for the typed bindings.

template <class T>
std::string type_id() {
    return typeid(T).name();
}

template <class T>
TypeDesc describe(TypeCollection& types);

template <class T>
struct IsTypeParam : std::false_type {};
template <std::size_t I>
struct IsTypeParam<TypeParam<I>> : std::true_type {
    static constexpr std::size_t index = I;
};

/// Gives the placeholders "#I" of a generic record's fields the parameters' names.
inline void name_type_params(TypeDesc& type, const std::vector<std::string>& params) {
    if (type.kind == TypeDesc::Kind::Named && type.id.empty() && type.name.starts_with('#'))
        type.name = params.at(std::stoul(type.name.substr(1)));
    for (auto& arg : type.args) name_type_params(arg, params);
}

/// The generic record instantiated with its placeholders.
template <class R, class Sequence>
struct ProbeOf;
template <class R, std::size_t... I>
struct ProbeOf<R, std::index_sequence<I...>> {
    using type = typename R::template generic<TypeParam<I>...>;
};

/// A generic record: defined once over its parameters, referred to with its arguments.
template <class T>
TypeDesc describe_generic(TypeCollection& types, std::string_view name) {
    using R = Record<T>;
    constexpr std::size_t arity = std::tuple_size_v<typename R::type_args>;
    TypeDesc ref;
    ref.kind = TypeDesc::Kind::Named;
    ref.name = std::string(name);
    ref.id = "generic " + ref.name;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        (ref.args.push_back(describe<std::tuple_element_t<I, typename R::type_args>>(types)), ...);
    }
    (std::make_index_sequence<arity>{});
    if (!types.begin(ref.id, ref.name)) return ref;
    using Probe = typename ProbeOf<R, std::make_index_sequence<arity>>::type;
    TypeDef def;
    def.name = ref.name;
    def.shape = TypeDef::Shape::Record;
    for (auto param : R::type_params) def.generic_params.emplace_back(param);
    std::apply(
        [&](const auto&... f) {
            (def.fields.push_back(
                 {std::string(f.name),
                  describe<std::remove_cvref_t<decltype(std::declval<Probe>().*(f.member))>>(types),
                  f.omittable}),
             ...);
        },
        Record<Probe>::fields);
    for (auto& field : def.fields) name_type_params(field.type, def.generic_params);
    types.define(ref.id, std::move(def));
    return ref;
}

template <class T>
TypeDesc describe_named(TypeCollection& types, std::string_view name) {
    if constexpr (IsGenericRecord<T>) return describe_generic<T>(types, name);
    TypeDesc ref;
    ref.kind = TypeDesc::Kind::Named;
    ref.name = std::string(name);
    ref.id = type_id<T>();
    if (!types.begin(ref.id, ref.name)) return ref;
    TypeDef def;
    def.name = ref.name;
    if constexpr (IsRecord<T>) {
        def.shape = TypeDef::Shape::Record;
        std::apply(
            [&](const auto&... f) {
                (def.fields.push_back(
                     {std::string(f.name),
                      describe<std::remove_cvref_t<decltype(std::declval<T>().*(f.member))>>(types),
                      f.omittable}),
                 ...);
            },
            Record<T>::fields);
    } else if constexpr (IsEnum<T>) {
        def.shape = TypeDef::Shape::Enum;
        for (const auto& entry : Enum<T>::values) def.values.emplace_back(entry.second);
    } else if constexpr (IsUnion<T>) {
        def.shape = TypeDef::Shape::Union;
        def.tag_key = Union<T>::tag;
        def.content_key = Union<T>::content;
        using Variant = std::remove_cvref_t<decltype(alternatives_of(std::declval<const T&>()))>;
        [&]<std::size_t... I>(std::index_sequence<I...>) {
            [[maybe_unused]] auto one = [&]<std::size_t J>(std::integral_constant<std::size_t, J>) {
                using Alt = std::variant_alternative_t<J, Variant>;
                VariantDef variant{std::string(Union<T>::names[J]), std::nullopt};
                if constexpr (!std::is_empty_v<Alt>) variant.content = describe<Alt>(types);
                def.variants.push_back(std::move(variant));
            };
            (one(std::integral_constant<std::size_t, I>{}), ...);
        }
        (std::make_index_sequence<std::variant_size_v<Variant>>{});
    }
    types.define(ref.id, std::move(def));
    return ref;
}

template <class T>
TypeDesc describe(TypeCollection& types) {
    using K = TypeDesc::Kind;
    if constexpr (std::is_same_v<T, bool>) return TypeDesc::primitive(K::Bool);
    else if constexpr (std::is_same_v<T, std::int32_t>) return TypeDesc::primitive(K::I32);
    else if constexpr (std::is_same_v<T, std::int64_t>) return TypeDesc::primitive(K::I64);
    else if constexpr (std::is_same_v<T, std::uint8_t>) return TypeDesc::primitive(K::U8);
    else if constexpr (std::is_same_v<T, std::uint16_t>) return TypeDesc::primitive(K::U16);
    else if constexpr (std::is_same_v<T, std::uint32_t>) return TypeDesc::primitive(K::U32);
    else if constexpr (std::is_same_v<T, std::uint64_t>) return TypeDesc::primitive(K::U64);
    else if constexpr (std::is_same_v<T, float>) return TypeDesc::primitive(K::F32);
    else if constexpr (std::is_same_v<T, double>) return TypeDesc::primitive(K::F64);
    else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::filesystem::path>)
        return TypeDesc::primitive(K::Text);
    else if constexpr (std::is_same_v<T, void> || std::is_same_v<T, std::monostate>)
        return TypeDesc::unit();
    else if constexpr (IsTypeParam<T>::value) {
        TypeDesc param;
        param.kind = K::Named;
        param.name = fmt::format("#{}", IsTypeParam<T>::index);
        return param;
    } else if constexpr (IsOptional<T>::value)
        return TypeDesc::nullable(describe<typename T::value_type>(types));
    else if constexpr (IsVector<T>::value)
        return TypeDesc::list(describe<typename T::value_type>(types));
    else if constexpr (IsPair<T>::value)
        return TypeDesc::tuple(
            {describe<typename T::first_type>(types), describe<typename T::second_type>(types)});
    else if constexpr (IsArray<T>::value)
        return TypeDesc::tuple(
            std::vector<TypeDesc>(std::tuple_size_v<T>, describe<typename T::value_type>(types)));
    else if constexpr (IsNewtype<T>)
        return describe<std::remove_cvref_t<decltype(std::declval<T>().*(Newtype<T>::member))>>(
            types);
    else if constexpr (IsRecord<T>) return describe_named<T>(types, Record<T>::name);
    else if constexpr (IsEnum<T>) return describe_named<T>(types, Enum<T>::name);
    else if constexpr (IsUnion<T>) return describe_named<T>(types, Union<T>::name);
    else static_assert(sizeof(T) == 0, "type has no wire declaration for describing");
}

}  // namespace tarvenel::wire
