/*
 * Derives event names from type names and stores each payload's description under that name,
 * ending the process on a name already taken.
 */
#include "app/events.h"

#include <cctype>

#include "app/fatal.h"

namespace tarvenel {

std::string kebab_case(std::string_view type_name) {
    std::string out;
    for (std::size_t i = 0; i < type_name.size(); ++i) {
        char c = type_name[i];
        if (std::isupper(static_cast<unsigned char>(c))) {
            // No dash before the first letter. Each capital starts a word, so "PGNLoaded" becomes
            // "p-g-n-loaded".
            if (i > 0) out += '-';
            out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        } else {
            out += c;
        }
    }
    return out;
}

void EventRegistry::add_named(std::string name, std::string id, wire::TypeDesc payload) {
    if (events_.contains(name))
        fatal(fmt::format("Another event with name {} is already registered!", name));
    events_.emplace(std::move(name), Entry{std::move(id), std::move(payload)});
}

}  // namespace tarvenel
