#pragma once
// One command of the table: its name, its declared parameters and the wrapper that takes
// the arguments out of a call, runs the body and answers. The wrapper is one template over
// the body's signature: wire arguments are read by camelCase key in declared order, and
// the values the core supplies (App& and the parts of the shared state) are recognised by
// their type.

#include <algorithm>
#include <concepts>
#include <typeinfo>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>
#include <fmt/format.h>

#include "wire/types.h"
#include "wire/wire.h"
#include "error/error.h"
#include "app/app.h"
#include "commands/state.h"

namespace tarvenel::commands {

/// The arguments of one call: a JSON value (an object for a well-formed call), or raw bytes.
struct Payload {
    wire::Json args = wire::Json::object();
    std::optional<std::vector<std::uint8_t>> bytes;
};

/// One answer: success JSON text, or an error JSON value (always a string here).
struct Answer {
    bool ok = false;
    std::string json;
    bool operator==(const Answer&) const = default;
};

/// Answers a call; called exactly once per dispatched call.
using Responder = std::function<void(Answer)>;

struct Signature {
    enum class ResultForm { None, Value, Fallible };
    bool async = false;
    std::string name;
    std::string doc;
    std::vector<std::pair<std::string, wire::TypeDesc>> args;  // declared names, snake_case
    ResultForm result = ResultForm::None;
    wire::TypeDesc success;  // Value and Fallible; the error is always text
};

struct Command {
    std::string_view name;
    bool async = false;
    std::vector<std::string> params;  // declared names, supplied values included
    std::vector<std::string> keys;    // wire key per parameter; empty for supplied ones
    std::string doc;
    void (*run)(const Command&, App&, Payload, Responder) = nullptr;
    Signature (*sign)(const Command&, wire::TypeCollection&) = nullptr;
};

/// "db_path" -> "dbPath"; a leading underscore does not reach the key ("_path" -> "path").
std::string camel_case(std::string_view snake);

std::string error_json(const Error& error);
std::string error_json(std::string_view text);

namespace detail {

template <class T>
struct Awaitable : std::false_type {};
template <class T>
struct Awaitable<asio::awaitable<T>> : std::true_type {
    using value_type = T;
};

template <class F>
struct BodyTraits;
template <class R, class... P>
struct BodyTraits<R (*)(P...)> {
    using Return = R;
    using Params = std::tuple<P...>;
    static constexpr std::size_t arity = sizeof...(P);
};

template <class R>
using Produced2 = std::conditional_t<Awaitable<R>::value, typename Awaitable<R>::value_type, R>;

template <class P>
constexpr bool is_supplied = std::is_same_v<std::remove_cvref_t<P>, App> || is_state_part<P>;

/// Holds one taken parameter: a pointer for supplied values, the value otherwise.
template <class P>
using Holder = std::conditional_t<is_supplied<P>, std::remove_cvref_t<P>*, std::remove_cvref_t<P>>;

template <class P>
decltype(auto) unwrap(Holder<P>& held) {
    if constexpr (is_supplied<P>) return *held;
    else return std::move(held);
}

/// Takes one parameter, or sets `error` and returns false.
template <class P>
bool take(const Command& command, std::size_t index, App& app, const Payload& payload,
          std::optional<Holder<P>>& slot, std::string& error) {
    using T = std::remove_cvref_t<P>;
    if constexpr (std::is_same_v<T, App>) {
        slot = &app;
        return true;
    } else if constexpr (is_state_part<T>) {
        T* part = app.parts().find<T>();
        if (!part) {
            error =
                fmt::format("command {}: the core offers no {}", command.name, typeid(T).name());
            return false;
        }
        slot = part;
        return true;
    } else {
        const std::string& key = command.keys[index];
        auto framed = [&](std::string_view reason) {
            error =
                fmt::format("invalid args `{}` for command `{}`: {}", key, command.name, reason);
            return false;
        };
        if (payload.bytes) {
            // A byte list that is the call's only value may come as the raw payload: a long
            // image then crosses the bridge without being spelt out as JSON numbers.
            if constexpr (std::is_same_v<T, std::vector<std::uint8_t>>) {
                const auto values = std::count_if(command.keys.begin(), command.keys.end(),
                                                  [](const std::string& k) { return !k.empty(); });
                if (values == 1) {
                    slot.emplace(*payload.bytes);
                    return true;
                }
            }
            return framed(fmt::format(
                "command {} expected a value for key {} but the IPC call used a bytes payload",
                command.name, key));
        }
        const wire::Json* value = nullptr;
        if (payload.args.is_object()) {
            auto it = payload.args.find(key);
            if (it != payload.args.end()) value = &*it;
        }
        if (!value) {
            if constexpr (wire::IsOptional<T>::value) {
                slot.emplace(std::nullopt);
                return true;
            } else {
                return framed(fmt::format("command {} missing required key {}", command.name, key));
            }
        }
        T taken{};
        if (auto reason = wire::read(*value, taken)) return framed(*reason);
        slot.emplace(std::move(taken));
        return true;
    }
}

/// The answer for what a body produced.
template <class R, class Produce>
Answer answer_of(Produce&& produce) {
    if constexpr (std::is_void_v<R>) {
        produce();
        return {true, "null"};
    } else {
        R result = produce();
        if constexpr (is_result_v<R>) {
            if (!result.has_value()) return {false, error_json(result.error())};
            if constexpr (std::is_same_v<R, Result<void>>) return {true, "null"};
            else return {true, wire::write(result.value())};
        } else {
            return {true, wire::write(result)};
        }
    }
}

std::string internal_failure(std::string_view command, std::string_view what);

template <auto Body>
struct Wrapper {
    using Traits = BodyTraits<decltype(Body)>;
    using Params = typename Traits::Params;
    using Return = typename Traits::Return;
    static constexpr bool async = Awaitable<Return>::value;
    using Value = Produced2<Return>;

    template <std::size_t... I>
    using Slots = std::tuple<std::optional<Holder<std::tuple_element_t<I, Params>>>...>;

    /// Takes every parameter in declared order, stopping at the first that fails.
    template <std::size_t... I>
    static bool take_all(const Command& command, App& app, const Payload& payload,
                         Slots<I...>& slots, std::string& error, std::index_sequence<I...>) {
        return (take<std::tuple_element_t<I, Params>>(command, I, app, payload, std::get<I>(slots),
                                                      error) &&
                ...);
    }

    template <std::size_t... I>
    static Return call(Slots<I...>& slots, std::index_sequence<I...>) {
        return Body(unwrap<std::tuple_element_t<I, Params>>(*std::get<I>(slots))...);
    }

    template <std::size_t... I>
    static Answer run_sync(const Command& command, App& app, const Payload& payload,
                           std::index_sequence<I...> seq) {
        Slots<I...> slots;
        std::string error;
        if (!take_all(command, app, payload, slots, error, seq)) return {false, error_json(error)};
        return answer_of<Value>([&]() -> Value { return call(slots, seq); });
    }

    template <std::size_t... I>
    static asio::awaitable<void> run_task(const Command& command, App& app, Payload payload,
                                          Responder respond, std::index_sequence<I...> seq) {
        Answer answer;
        try {
            Slots<I...> slots;
            std::string error;
            if (!take_all(command, app, payload, slots, error, seq)) {
                answer = {false, error_json(error)};
            } else if constexpr (std::is_void_v<Value>) {
                co_await call(slots, seq);
                answer = {true, "null"};
            } else {
                Value result = co_await call(slots, seq);
                answer = answer_of<Value>([&]() -> Value { return std::move(result); });
            }
        } catch (const std::exception& e) {
            answer = {false, error_json(internal_failure(command.name, e.what()))};
        } catch (...) {
            answer = {false, error_json(internal_failure(command.name, "unknown exception"))};
        }
        respond(std::move(answer));
    }

    static void run(const Command& command, App& app, Payload payload, Responder respond) {
        constexpr auto seq = std::make_index_sequence<Traits::arity>{};
        if constexpr (async) {
            app.spawn(run_task(command, app, std::move(payload), std::move(respond), seq));
        } else {
            Answer answer;
            try {
                answer = run_sync(command, app, payload, seq);
            } catch (const std::exception& e) {
                answer = {false, error_json(internal_failure(command.name, e.what()))};
            } catch (...) {
                answer = {false, error_json(internal_failure(command.name, "unknown exception"))};
            }
            respond(std::move(answer));
        }
    }

    template <std::size_t... I>
    static void describe_args(const Command& command, wire::TypeCollection& types,
                              Signature& signature, std::index_sequence<I...>) {
        [[maybe_unused]] auto one = [&]<std::size_t J>(std::integral_constant<std::size_t, J>) {
            using P = std::tuple_element_t<J, Params>;
            if constexpr (!is_supplied<P>)
                signature.args.emplace_back(command.params[J],
                                            wire::describe<std::remove_cvref_t<P>>(types));
        };
        (one(std::integral_constant<std::size_t, I>{}), ...);
    }

    static Signature sign(const Command& command, wire::TypeCollection& types) {
        Signature signature;
        signature.async = async;
        signature.name = std::string(command.name);
        signature.doc = command.doc;
        describe_args(command, types, signature, std::make_index_sequence<Traits::arity>{});
        if constexpr (std::is_void_v<Value>) {
            signature.result = Signature::ResultForm::None;
        } else if constexpr (is_result_v<Value>) {
            signature.result = Signature::ResultForm::Fallible;
            if constexpr (std::is_same_v<Value, Result<void>>) {
                signature.success = wire::TypeDesc::unit();
            } else {
                using Success = std::remove_cvref_t<decltype(std::declval<Value&>().value())>;
                signature.success = wire::describe<Success>(types);
            }
        } else {
            signature.result = Signature::ResultForm::Value;
            signature.success = wire::describe<Value>(types);
        }
        return signature;
    }
};

}  // namespace detail

/// A table entry for `Body`, whose parameters are declared under `params` (snake_case,
/// supplied values included, in the body's order). Synchronous or asynchronous follows
/// from the body: a body that returns asio::awaitable runs as a task.
template <auto Body>
Command command(std::string_view name, std::vector<std::string> params, std::string doc = {}) {
    using W = detail::Wrapper<Body>;
    if (params.size() != W::Traits::arity)
        throw std::logic_error(fmt::format("command {}: {} names for {} parameters", name,
                                           params.size(), W::Traits::arity));
    Command entry;
    entry.name = name;
    entry.async = W::async;
    entry.doc = std::move(doc);
    for (const auto& param : params) entry.keys.push_back(camel_case(param));
    entry.params = std::move(params);
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        ((detail::is_supplied<std::tuple_element_t<I, typename W::Params>> ? entry.keys[I].clear()
                                                                           : void()),
         ...);
    }
    (std::make_index_sequence<W::Traits::arity>{});
    entry.run = &W::run;
    entry.sign = &W::sign;
    return entry;
}

}  // namespace tarvenel::commands
