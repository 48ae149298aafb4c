#include "shell/call_log.h"

#include <algorithm>
#include <array>
#include <chrono>

namespace shell {
namespace {

// Commands whose answer is a secret.
constexpr std::array<std::string_view, 2> kSecretAnswers = {"authenticate",
                                                            "plugin:keyring|get_token"};

bool is_secret_answer(std::string_view command) {
    return std::find(kSecretAnswers.begin(), kSecretAnswers.end(), command) != kSecretAnswers.end();
}

double now_ms() {
    using namespace std::chrono;
    return duration<double, std::milli>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

nlohmann::ordered_json mask_tokens(nlohmann::ordered_json value) {
    if (value.is_object()) {
        for (auto& [key, item] : value.items())
            item = key == "token" ? nlohmann::ordered_json(kMasked) : mask_tokens(std::move(item));
    } else if (value.is_array()) {
        for (auto& item : value) item = mask_tokens(std::move(item));
    }
    return value;
}

std::uint64_t CallLog::begin(std::string command, Json args) {
    Entry entry;
    entry.command = std::move(command);
    entry.args = mask_tokens(std::move(args));
    entry.start = now_ms();
    std::lock_guard lock(mutex_);
    entry.id = next_++;
    entries_.push_back(std::move(entry));
    return entries_.back().id;
}

void CallLog::end(std::uint64_t call, bool ok, Json outcome) {
    end_at(call, ok, std::move(outcome), now_ms());
}

void CallLog::end_with_text(std::uint64_t call, bool ok, std::string_view outcome) {
    const double at = now_ms();
    // A "token" key is spelt so or with an escape: such a text is read now, to be masked.
    const bool may_hold_token = outcome.find("token") != std::string_view::npos ||
                                outcome.find("\\u") != std::string_view::npos;
    Json parsed = may_hold_token ? Json::parse(outcome, nullptr, false) : Json();
    std::lock_guard lock(mutex_);
    Entry* entry = find_entry(call);
    if (!entry) return;
    if (may_hold_token || is_secret_answer(entry->command))
        return finish(*entry, ok, at,
                      may_hold_token ? std::move(parsed) : Json::parse(outcome, nullptr, false));
    entry->end = at;
    entry->done = true;
    entry->ok = ok;
    entry->outcome_text = std::string(outcome);
}

void CallLog::end_at(std::uint64_t call, bool ok, Json outcome, double at) {
    std::lock_guard lock(mutex_);
    if (Entry* entry = find_entry(call)) finish(*entry, ok, at, std::move(outcome));
}

CallLog::Entry* CallLog::find_entry(std::uint64_t call) {
    // Entries are in id order; a cleared log has dropped the call.
    auto it = std::lower_bound(entries_.begin(), entries_.end(), call,
                               [](const Entry& e, std::uint64_t id) { return e.id < id; });
    return it == entries_.end() || it->id != call ? nullptr : &*it;
}

void CallLog::finish(Entry& entry, bool ok, double at, Json outcome) {
    entry.end = at;
    entry.done = true;
    entry.ok = ok;
    // A secret answer is masked; "none" (null) is no secret and stays readable.
    entry.outcome = ok && is_secret_answer(entry.command) && !outcome.is_null()
                        ? Json(kMasked)
                        : mask_tokens(std::move(outcome));
}

CallLog::Json CallLog::entries() const {
    std::lock_guard lock(mutex_);
    Json out = Json::array();
    for (const auto& e : entries_) {
        Json entry = {{"id", e.id},
                      {"command", e.command},
                      {"args", e.args},
                      {"start", e.start},
                      {"end", e.done ? Json(e.end) : Json()}};
        if (e.done) {
            if (!e.outcome_text.empty()) {  // read once, on the first look
                e.outcome = Json::parse(e.outcome_text, nullptr, false);
                std::string().swap(e.outcome_text);
            }
            entry[e.ok ? "ok" : "error"] = e.outcome;
        }
        out.push_back(std::move(entry));
    }
    return out;
}

void CallLog::clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
}

}  // namespace shell
