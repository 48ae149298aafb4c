#include "wire/wire.h"

#include <set>

namespace tarvenel::wire {
namespace {

/// Builds the DOM as nlohmann's own parser does, with long byte arrays kept as binary.
class CompactingSax final : public nlohmann::json_sax<Json> {
public:
    static constexpr std::size_t kMinimumBinary = 1024;

    Json root;
    bool failed = false;

    bool null() override { return add(Json(nullptr)); }
    bool boolean(bool v) override { return add(Json(v)); }
    bool number_integer(number_integer_t v) override { return add(Json(v)); }
    bool number_unsigned(number_unsigned_t v) override {
        if (!stack_.empty() && stack_.back().bytes_only && v <= 255) {
            stack_.back().bytes.push_back(static_cast<std::uint8_t>(v));
            return true;
        }
        return add(Json(v));
    }
    bool number_float(number_float_t v, const string_t&) override { return add(Json(v)); }
    bool string(string_t& v) override { return add(Json(std::move(v))); }
    bool binary(binary_t& v) override { return add(Json::binary(std::move(v))); }
    bool start_object(std::size_t) override { return open(Json::object(), false); }
    bool key(string_t& k) override {
        Frame& top = stack_.back();
        if (!top.keys.insert(k).second) top.repeated.push_back(k);
        key_ = std::move(k);
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(Json::array(), true); }
    bool end_array() override { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        failed = true;
        return false;
    }

private:
    struct Frame {
        Json* value;
        bool bytes_only;
        std::vector<std::uint8_t> bytes;
        std::set<std::string> keys;         // an object's keys so far
        std::vector<std::string> repeated;  // the keys it gave more than once
    };

    /// Turns the bytes held so far back into array elements.
    static void spill(Frame& frame) {
        if (!frame.bytes_only) return;
        frame.bytes_only = false;
        for (std::uint8_t b : frame.bytes) frame.value->push_back(Json(b));
        frame.bytes.clear();
        frame.bytes.shrink_to_fit();
    }

    Json* place(Json value) {
        if (stack_.empty()) {
            root = std::move(value);
            return &root;
        }
        Frame& top = stack_.back();
        if (top.value->is_object()) {
            Json& slot = (*top.value)[key_];
            slot = std::move(value);
            return &slot;
        }
        spill(top);
        top.value->push_back(std::move(value));
        return &top.value->back();
    }

    bool add(Json value) {
        place(std::move(value));
        return true;
    }

    bool open(Json empty, bool array) {
        Json* at = place(std::move(empty));
        stack_.push_back({at, array, {}, {}, {}});
        return true;
    }

    bool close() {
        Frame& top = stack_.back();
        if (!top.repeated.empty()) (*top.value)[std::string(kRepeatedKeys)] = top.repeated;
        if (top.bytes_only && top.bytes.size() >= kMinimumBinary)
            *top.value = Json::binary(std::move(top.bytes));
        else spill(top);
        stack_.pop_back();
        return true;
    }

    std::vector<Frame> stack_;
    std::string key_;
};

}  // namespace

Json parse_call_text(std::string_view text) {
    CompactingSax sax;
    bool ok = Json::sax_parse(text, &sax);
    if (!ok || sax.failed) return Json(Json::value_t::discarded);
    return std::move(sax.root);
}

std::string describe_unexpected(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean: return fmt::format("boolean `{}`", value.get<bool>());
        case Json::value_t::number_integer:
            return fmt::format("integer `{}`", value.get<std::int64_t>());
        case Json::value_t::number_unsigned:
            return fmt::format("integer `{}`", value.get<std::uint64_t>());
        case Json::value_t::number_float: {
            double v = value.get<double>();
            // Written as a float always is, with a fraction part.
            auto text = fmt::format("{}", v);
            if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
            return fmt::format("floating point `{}`", text);
        }
        case Json::value_t::string: return fmt::format("string {}", dump(value));
        case Json::value_t::array: return "sequence";
        case Json::value_t::object: return "map";
        case Json::value_t::binary: return "byte array";
        case Json::value_t::discarded: break;
    }
    return "value";
}

}  // namespace tarvenel::wire
