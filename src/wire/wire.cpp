#include "wire/wire.h"

#include <algorithm>
#include <set>

namespace tarvenel::wire {
namespace {

/// Builds the DOM as nlohmann's own parser does, with long byte arrays kept as binary.
// The implicit destructor destroys a tree, which allocates a work stack for deep ones: the
// check reads that allocation as an exception escaping it.
// NOLINTNEXTLINE(bugprone-exception-escape)
class CompactingSax final : public nlohmann::json_sax<Json> {
public:
    static constexpr std::size_t kMinimumBinary = 1024;

    Json root;
    bool failed = false;

    /// A value nested deeper than kMaxCallDepth was met; it and all within it were skipped.
    bool too_deep = false;

    bool null() override { return add(Json(nullptr)); }
    bool boolean(bool v) override { return add(Json(v)); }
    bool number_integer(number_integer_t v) override { return add(Json(v)); }
    bool number_unsigned(number_unsigned_t v) override {
        if (skipped_ > 0) return true;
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
        if (skipped_ > 0) return true;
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
        if (skipped_ == 0) place(std::move(value));
        return true;
    }

    // Past the depth limit the parser goes on (it keeps its own stack, not the machine's) but
    // nothing is built: the tree stays shallow enough for every recursive walk of it, and
    // the call's id, wherever it stands, is still read.
    bool open(Json empty, bool array) {
        if (skipped_ > 0 || stack_.size() >= kMaxCallDepth) {
            too_deep = true;
            ++skipped_;
            return true;
        }
        Json* at = place(std::move(empty));
        stack_.push_back({at, array, {}, {}, {}});
        return true;
    }

    bool close() {
        if (skipped_ > 0) {
            --skipped_;
            return true;
        }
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
    std::size_t skipped_ = 0;  // the depth of the open values being skipped
};

/// A call that is refused: only its id, if it gave one, and why.
Json refusal(const Json& call, std::string reason) {
    Json refused = Json::object();
    if (call.is_object())
        if (auto id = call.find("id"); id != call.end()) refused["id"] = *id;
    refused[std::string(kRefusedCall)] = std::move(reason);
    return refused;
}

std::string too_deep_reason() {
    return fmt::format("invalid request: the JSON nests deeper than {} levels", kMaxCallDepth);
}

/// The offset of each string escape in `text` that names one half of a surrogate pair
/// without the other: JSON allows it, but it is no character, so the parser refuses the text.
std::vector<std::size_t> lone_surrogate_escapes(std::string_view text) {
    auto escaped_unit = [&](std::size_t at) -> int {
        if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return -1;
        int unit = 0;
        for (std::size_t i = at + 2; i < at + 6; ++i) {
            const char c = text[i];
            const int digit = c >= '0' && c <= '9'   ? c - '0'
                              : c >= 'a' && c <= 'f' ? c - 'a' + 10
                              : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                     : -1;
            if (digit < 0) return -1;
            unit = unit * 16 + digit;
        }
        return unit;
    };
    auto is_high = [](int unit) { return unit >= 0xD800 && unit <= 0xDBFF; };
    auto is_low = [](int unit) { return unit >= 0xDC00 && unit <= 0xDFFF; };

    std::vector<std::size_t> lone;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '"') {
            in_string = !in_string;
        } else if (in_string && text[i] == '\\') {
            const int unit = escaped_unit(i);
            if (is_high(unit) && is_low(escaped_unit(i + 6))) {
                i += 11;
            } else if (is_high(unit) || is_low(unit)) {
                lone.push_back(i);
                i += 5;
            } else {
                ++i;  // the escaped character, whatever it is
            }
        }
    }
    return lone;
}

/// A call whose text is JSON but for lone surrogate escapes: only its id, and why it is refused.
Json refused_call(std::string_view text, const std::vector<std::size_t>& lone) {
    std::string readable(text);
    for (std::size_t at : lone) readable.replace(at, 6, "\\ufffd");
    CompactingSax sax;
    if (!Json::sax_parse(readable, &sax) || sax.failed || !sax.root.is_object())
        return Json(Json::value_t::discarded);
    return refusal(sax.root, fmt::format("invalid request: the escape {} at byte {} is half of a "
                                         "surrogate pair, not a character",
                                         text.substr(lone.front(), 6), lone.front()));
}

}  // namespace

Json parse_call_text(std::string_view text) {
    CompactingSax sax;
    bool ok = Json::sax_parse(text, &sax);
    if (ok && !sax.failed)
        return sax.too_deep ? refusal(sax.root, too_deep_reason()) : std::move(sax.root);
    auto lone = lone_surrogate_escapes(text);
    if (lone.empty()) return Json(Json::value_t::discarded);
    return refused_call(text, lone);
}

const std::string* call_refusal(const Json& call) {
    if (!call.is_object()) return nullptr;
    auto why = call.find(kRefusedCall);
    return why != call.end() && why->is_string() ? &why->get_ref<const std::string&>() : nullptr;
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

void append_string(std::string& out, std::string_view text) {
    // Printable ASCII other than the quote and the backslash is written as it is; any other
    // text goes through the tree's writer, whose escapes and U+FFFD replacements stay the rule.
    const bool plain = std::all_of(text.begin(), text.end(), [](char c) {
        return c >= 0x20 && c < 0x7f && c != '"' && c != '\\';
    });
    if (!plain) {
        out += dump(Json(std::string(text)));
        return;
    }
    out += '"';
    out += text;
    out += '"';
}

}  // namespace tarvenel::wire
