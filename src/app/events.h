#pragma once
// The registry of typed events: each payload type travels under the kebab-case form of
// its type's name ("BestMovesPayload" as "best-moves-payload").

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "wire/types.h"
#include "wire/wire.h"

namespace tarvenel {

/// "BestMovesPayload" -> "best-moves-payload".
std::string kebab_case(std::string_view type_name);

class EventRegistry {
public:
    /// Registers T's event; a second registration under one name ends the process with
    /// "Another event with name {} is already registered!".
    template <class T>
    void add(wire::TypeCollection& types) {
        add_named(kebab_case(wire::Record<T>::name), wire::type_id<T>(), wire::describe<T>(types));
    }

    template <class T>
    std::optional<std::string> name_of() const {
        for (const auto& [name, entry] : events_)
            if (entry.id == wire::type_id<T>()) return name;
        return std::nullopt;
    }

    struct Entry {
        std::string id;
        wire::TypeDesc payload;
    };
    /// Ordered by name.
    const std::map<std::string, Entry>& events() const { return events_; }

    void add_named(std::string name, std::string id, wire::TypeDesc payload);

private:
    std::map<std::string, Entry> events_;
};

}  // namespace tarvenel
