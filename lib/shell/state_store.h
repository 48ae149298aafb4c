#pragma once
// The managed-state store: one value per type, handed over once at start-up and looked up
// by type from any thread afterwards.

#include <mutex>
#include <string>
#include <typeindex>
#include <unordered_map>

#include "shell/checked.h"

namespace shell {

class StateStore {
public:
    /// Manages `value` (not owned; it outlives the shell). False when T is already managed.
    template <class T>
    bool manage(T& value) {
        std::lock_guard lock(mutex_);
        return values_.emplace(std::type_index(typeid(T)), &value).second;
    }

    template <class T>
    Checked<T*> state() const {
        std::lock_guard lock(mutex_);
        auto it = values_.find(std::type_index(typeid(T)));
        if (it == values_.end()) return Failure{"state() called before manage() for given type"};
        return static_cast<T*>(it->second);
    }

private:
    mutable std::mutex mutex_;
    std::unordered_map<std::type_index, void*> values_;
};

}  // namespace shell
