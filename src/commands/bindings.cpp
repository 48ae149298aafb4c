#include "commands/bindings.h"

#include <fmt/format.h>

#include "commands/dispatcher.h"
#include "commands/table.h"

namespace tarvenel::commands {
namespace {

using wire::TypeDesc;

std::string ts_type(const TypeDesc& type) {
    using K = TypeDesc::Kind;
    switch (type.kind) {
        case K::I32:
        case K::I64:
        case K::U8:
        case K::U16:
        case K::U32:
        case K::U64:
        case K::F32:
        case K::F64: return "number";
        case K::Bool: return "boolean";
        case K::Text: return "string";
        case K::List: {
            auto element = ts_type(type.args[0]);
            bool compound = element.find_first_of(" |") != std::string::npos;
            return compound ? fmt::format("({})[]", element) : element + "[]";
        }
        case K::Nullable: return ts_type(type.args[0]) + " | null";
        case K::Tuple: {
            if (type.args.empty()) return "null";
            std::string out = "[";
            for (std::size_t i = 0; i < type.args.size(); ++i)
                out += (i ? ", " : "") + ts_type(type.args[i]);
            return out + "]";
        }
        case K::Named: {
            if (type.args.empty()) return type.name;
            std::string out = type.name + "<";
            for (std::size_t i = 0; i < type.args.size(); ++i)
                out += (i ? ", " : "") + ts_type(type.args[i]);
            return out + ">";
        }
    }
    return "unknown";
}

std::string ts_string(std::string_view text) { return wire::dump(wire::Json(std::string(text))); }

std::string ts_definition(const wire::TypeDef& def) {
    using Shape = wire::TypeDef::Shape;
    std::string params;
    for (const auto& param : def.generic_params) params += (params.empty() ? "" : ", ") + param;
    std::string out = fmt::format("export type {}{} = ", def.name,
                                  params.empty() ? std::string() : "<" + params + ">");
    switch (def.shape) {
        case Shape::Record: {
            out += "{ ";
            for (const auto& field : def.fields)
                out += fmt::format("{}{}: {}; ", field.json_name, field.omittable ? "?" : "",
                                   ts_type(field.type));
            out += "}";
            break;
        }
        case Shape::Enum: {
            for (std::size_t i = 0; i < def.values.size(); ++i)
                out += (i ? " | " : "") + ts_string(def.values[i]);
            break;
        }
        case Shape::Union: {
            for (std::size_t i = 0; i < def.variants.size(); ++i) {
                const auto& variant = def.variants[i];
                out += i ? " | " : "";
                out += fmt::format("{{ {}: {}", def.tag_key, ts_string(variant.name));
                if (variant.content)
                    out += fmt::format("; {}: {}", def.content_key, ts_type(*variant.content));
                out += " }";
            }
            break;
        }
        case Shape::Pending: out += "unknown"; break;
    }
    return out + ";\n";
}

std::string lower_first(std::string name) {
    if (!name.empty())
        name[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[0])));
    return name;
}

std::string ts_method(const Signature& signature) {
    std::string params, keys;
    for (const auto& [name, type] : signature.args) {
        auto key = camel_case(name);
        params += fmt::format("{}{}: {}", params.empty() ? "" : ", ", key, ts_type(type));
        keys += fmt::format("{}{}", keys.empty() ? "" : ", ", key);
    }
    auto args = keys.empty() ? std::string() : fmt::format(", {{ {} }}", keys);
    auto doc = std::string();
    if (!signature.doc.empty()) {
        doc = "  /**\n";
        std::size_t start = 0;
        while (start <= signature.doc.size()) {
            auto end = signature.doc.find('\n', start);
            if (end == std::string::npos) end = signature.doc.size();
            doc += "   *" + signature.doc.substr(start, end - start) + "\n";
            start = end + 1;
        }
        doc += "   */\n";
    }
    auto name = camel_case(signature.name);  // the method: the command in lower camel case
    auto call = fmt::format("invoke(\"{}\"{})", signature.name, args);
    switch (signature.result) {
        case Signature::ResultForm::None:
            return fmt::format("{}  async {}({}): Promise<void> {{\n    await {};\n  }},\n", doc,
                               name, params, call);
        case Signature::ResultForm::Value:
            return fmt::format("{}  async {}({}): Promise<{}> {{\n    return await {};\n  }},\n",
                               doc, name, params, ts_type(signature.success), call);
        case Signature::ResultForm::Fallible:
            return fmt::format(
                "{}  async {}({}): Promise<Result<{}, string>> {{\n"
                "    try {{\n"
                "      return {{ status: \"ok\", data: await {} }};\n"
                "    }} catch (e) {{\n"
                "      if (e instanceof Error) throw e;\n"
                "      return {{ status: \"error\", error: e as any }};\n"
                "    }}\n"
                "  }},\n",
                doc, name, params, ts_type(signature.success), call);
    }
    return {};
}

}  // namespace

std::string typescript_bindings(const std::vector<Signature>& signatures,
                                const wire::TypeCollection& types, const EventRegistry& events) {
    std::string out =
        "// Generated by tarvenel-bindings from the core's command table; do not edit.\n"
        "// Regenerate with: ninja -C <build> update-bindings\n\n"
        "import { emit, invoke, listen, once, type EventHandler } from \"./bridge\";\n\n"
        "export type Result<T, E> =\n"
        "  | { status: \"ok\"; data: T }\n"
        "  | { status: \"error\"; error: E };\n\n"
        "export const commands = {\n";
    for (const auto& signature : signatures) out += ts_method(signature);
    out += "};\n\nexport const events = {\n";
    for (const auto& [name, entry] : events.events()) {
        auto payload = ts_type(entry.payload);
        auto event = ts_string(name);
        out += fmt::format(
            "  {0}: {{\n"
            "    listen: (handler: EventHandler<{1}>) => listen({2}, handler),\n"
            "    once: (handler: EventHandler<{1}>) => once({2}, handler),\n"
            "    emit: (payload: {1}) => emit({2}, payload),\n"
            "  }},\n",
            lower_first(entry.payload.name), payload, event);
    }
    out += "};\n";
    if (types.size() > 0) out += "\n";
    for (const auto& id : types.order()) out += ts_definition(*types.find(id));
    return out;
}

std::string current_bindings() {
    wire::TypeCollection types;
    EventRegistry events;
    register_events(events, types);
    Dispatcher dispatcher(command_table());
    auto signatures = dispatcher.signatures(types);
    return typescript_bindings(signatures, types, events);
}

}  // namespace tarvenel::commands
