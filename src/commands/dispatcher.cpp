/*
 * Finds a command by name and hands the call to that entry's run function. The constructor checks
 * the table and sorts its indexes into buckets by name length, so a lookup compares only names of
 * equal length. From then on the const methods just read the table, calling through the function
 * pointers stored in its entries.
 */
#include "commands/dispatcher.h"

#include <cctype>
#include <stdexcept>

namespace tarvenel::commands {

std::string camel_case(std::string_view snake) {
    while (!snake.empty() && snake.front() == '_') snake.remove_prefix(1);
    std::string out;
    bool raise = false;
    // For "db_path" the underscore is dropped and sets raise, so p becomes P; a trailing
    // underscore leaves no trace.
    for (char c : snake) {
        if (c == '_') {
            raise = true;
            continue;
        }
        out += raise ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
        raise = false;
    }
    return out;
}

std::string error_json(std::string_view text) { return wire::dump(wire::Json(std::string(text))); }
std::string error_json(const Error& error) { return error_json(error.display()); }

namespace detail {
std::string internal_failure(std::string_view command, std::string_view what) {
    return fmt::format("command {} failed: {}", command, what);
}
}  // namespace detail

std::string not_found_message(std::string_view name) {
    return fmt::format("Command {} not found", name);
}

Dispatcher::Dispatcher(std::vector<Command> table) : table_(std::move(table)) {
    for (std::size_t i = 0; i < table_.size(); ++i) {
        std::size_t length = table_[i].name.size();
        if (length == 0 || length > kMaxName)
            throw std::logic_error("command name length out of range");
        // Equal names have equal lengths, so a duplicate can only be in this bucket.
        for (auto other : by_length_[length])
            if (table_[other].name == table_[i].name)
                throw std::logic_error(fmt::format("command {} listed twice", table_[i].name));
        by_length_[length].push_back(static_cast<std::uint16_t>(i));
    }
}

const Command* Dispatcher::find(std::string_view name) const {
    if (name.size() > kMaxName) return nullptr;
    for (auto index : by_length_[name.size()])
        if (table_[index].name == name) return &table_[index];
    return nullptr;
}

// False means that respond was dropped without a call, so the caller still owes an answer. An
// asynchronous command's task keeps a reference to its table entry, so the dispatcher must outlive
// those tasks.
bool Dispatcher::dispatch(App& app, std::string_view name, Payload payload,
                          Responder respond) const {
    const Command* command = find(name);
    if (!command) return false;
    command->run(*command, app, std::move(payload), std::move(respond));
    return true;
}

std::vector<Signature> Dispatcher::signatures(wire::TypeCollection& types) const {
    std::vector<Signature> out;
    out.reserve(table_.size());
    for (const auto& command : table_) out.push_back(command.sign(command, types));
    return out;
}

}  // namespace tarvenel::commands
