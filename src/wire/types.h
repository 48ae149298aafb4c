#pragma once
// Descriptions of the types that cross the command boundary, from which the typed
// bindings of the user interface are generated.

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tarvenel::wire {

struct TypeDesc {
    enum class Kind {
        I32,
        I64,
        U8,
        U16,
        U32,
        U64,
        F32,
        F64,
        Bool,
        Text,
        List,
        Nullable,
        Tuple,
        Named
    };
    Kind kind = Kind::Tuple;
    std::vector<TypeDesc>
        args;          // element (List, Nullable), members (Tuple), type arguments (Named)
    std::string name;  // Named only
    std::string id;    // Named only: tells apart types that share a name

    static TypeDesc primitive(Kind kind) { return {kind, {}, {}, {}}; }
    static TypeDesc list(TypeDesc element) { return {Kind::List, {std::move(element)}, {}, {}}; }
    static TypeDesc nullable(TypeDesc inner) {
        return {Kind::Nullable, {std::move(inner)}, {}, {}};
    }
    static TypeDesc tuple(std::vector<TypeDesc> members) {
        return {Kind::Tuple, std::move(members), {}, {}};
    }
    static TypeDesc unit() { return tuple({}); }
    bool operator==(const TypeDesc&) const = default;
};

struct FieldDef {
    std::string json_name;
    TypeDesc type;
    bool omittable = false;  // the key may be missing (written "key?: T")
};

struct VariantDef {
    std::string name;
    std::optional<TypeDesc> content;  // none for a variant without data
};

struct TypeDef {
    enum class Shape { Pending, Record, Enum, Union };
    std::string name;
    Shape shape = Shape::Pending;
    std::vector<std::string> generic_params;  // names of type parameters, in order
    std::vector<FieldDef> fields;             // Record
    std::vector<std::string> values;          // Enum: the strings on the wire
    std::vector<VariantDef> variants;         // Union
    std::string tag_key, content_key;         // Union
};

/// Every named type that the command signatures mention, each defined once.
class TypeCollection {
public:
    /// Enters a placeholder for `id` and returns true the first time; false afterwards.
    /// The placeholder lets a type that mentions itself end.
    bool begin(const std::string& id, const std::string& name) {
        auto [it, inserted] = defs_.try_emplace(id);
        if (inserted) {
            it->second.name = name;
            order_.push_back(id);
        }
        return inserted;
    }
    void define(const std::string& id, TypeDef def) { defs_[id] = std::move(def); }
    const TypeDef* find(const std::string& id) const {
        auto it = defs_.find(id);
        return it == defs_.end() ? nullptr : &it->second;
    }
    /// Ids in the order the types were first met.
    const std::vector<std::string>& order() const { return order_; }
    std::size_t size() const { return defs_.size(); }

private:
    std::map<std::string, TypeDef> defs_;
    std::vector<std::string> order_;
};

}  // namespace tarvenel::wire
