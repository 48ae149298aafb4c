/*
 * Keeps the calls in a deque ordered by id, under one mutex. `begin` cuts and masks the arguments,
 * drops old entries to make room and hands out the next id; an end later looks the entry up by
 * that id and fills in its outcome, or does nothing when the entry is gone. A parsed outcome is
 * masked and cut at once, while a short text without a token waits for the first `entries()`.
 * `find_entry` and `finish` take no lock and rely on their caller holding it.
 */
#include "shell/call_log.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <vector>

namespace shell {
namespace {

// Commands whose answer is a secret.
constexpr std::array<std::string_view, 2> kSecretAnswers = {"authenticate",
                                                            "plugin:keyring|get_token"};

bool is_secret_answer(std::string_view command) {
    return std::find(kSecretAnswers.begin(), kSecretAnswers.end(), command) != kSecretAnswers.end();
}

/// The first kLoggedText bytes of `text`, not splitting a character, and its length.
std::string cut_text(std::string_view text) {
    std::size_t size = std::min(text.size(), kLoggedText);
    // A byte of the form 10xxxxxx continues a UTF-8 character. If a two-byte character sits at
    // 4095 and 4096, the cut at 4096 would split it, so the size steps back to 4095.
    while (size > 0 && size < text.size() &&
           (static_cast<unsigned char>(text[size]) & 0xC0) == 0x80)
        --size;
    // The note is added even to a short text, so callers compare the length with kLoggedText
    // first.
    return std::string(text.substr(0, size)) + " ... (" + std::to_string(text.size()) + " bytes)";
}

double now_ms() {
    using namespace std::chrono;
    return duration<double, std::milli>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

// Values are replaced in place and no container grows, so the pointers in the work list stay valid
// until they are used.
nlohmann::ordered_json mask_tokens(nlohmann::ordered_json value) {
    // A work list rather than recursion: the value may nest as deep as its sender likes.
    std::vector<nlohmann::ordered_json*> pending = {&value};
    while (!pending.empty()) {
        auto* at = pending.back();
        pending.pop_back();
        if (at->is_object()) {
            for (auto& [key, item] : at->items()) {
                // The whole value is replaced, be it a string or an object, and is not searched
                // further.
                if (key == "token") item = kMasked;
                else pending.push_back(&item);
            }
        } else if (at->is_array()) {
            for (auto& item : *at) pending.push_back(&item);
        }
    }
    return value;
}

// The outermost value has depth 1, so a container is still kept at depth 64 and becomes a text at
// depth 65. Strings and numbers at that depth are kept under the usual rules.
nlohmann::ordered_json logged_value(nlohmann::ordered_json value) {
    using Json = nlohmann::ordered_json;
    struct Pending {
        Json* value;
        std::size_t depth;
    };
    std::vector<Pending> pending = {{&value, 1}};
    while (!pending.empty()) {
        auto [at, depth] = pending.back();
        pending.pop_back();
        if (at->is_string()) {
            if (at->get_ref<const std::string&>().size() > kLoggedText)
                *at = cut_text(at->get_ref<const std::string&>());
        } else if (at->is_binary()) {
            *at = "(" + std::to_string(at->get_binary().size()) + " bytes)";
        } else if ((at->is_object() || at->is_array()) && depth > kLoggedDepth) {
            *at = "(nested deeper than " + std::to_string(kLoggedDepth) + " levels)";
        } else if (at->is_object()) {
            for (auto& [key, item] : at->items()) {
                if (key == "token") item = kMasked;
                else pending.push_back({&item, depth + 1});
            }
        } else if (at->is_array()) {
            // The old size is needed after the cut: an array of 300 items keeps 256, gets "...
            // (300 items)" as its 257th, and the loop below visits the first 256. Erasing and
            // appending come before pointers to the items are taken, since appending may move
            // them.
            const std::size_t size = at->size();
            if (size > kLoggedItems) {
                at->erase(at->begin() + static_cast<std::ptrdiff_t>(kLoggedItems), at->end());
                at->push_back("... (" + std::to_string(size) + " items)");
            }
            for (std::size_t i = 0; i < std::min(size, kLoggedItems); ++i)
                pending.push_back({&(*at)[i], depth + 1});
        }
    }
    return value;
}

// The arguments are cut before the lock is taken, so a large value does not hold up other threads.
// Id and place in the deque are given under the same lock, which keeps the ids ascending for the
// binary search in `find_entry`.
std::uint64_t CallLog::begin(std::string command, Json args) {
    Entry entry;
    entry.command = std::move(command);
    entry.args = logged_value(std::move(args));
    entry.start = now_ms();
    std::lock_guard lock(mutex_);
    entry.id = next_++;
    for (; entries_.size() >= kMaxEntries; ++dropped_) entries_.pop_front();
    entries_.push_back(std::move(entry));
    return entries_.back().id;
}

// The end time is read before `end_at` waits for the lock, so that wait is not counted as part of
// the call.
void CallLog::end(std::uint64_t call, bool ok, Json outcome) {
    end_at(call, ok, std::move(outcome), now_ms());
}

void CallLog::end_with_text(std::uint64_t call, bool ok, std::string_view outcome) {
    const double at = now_ms();
    // A "token" key is spelt so or with an escape: such a text is read now, to be masked.
    const bool may_hold_token = outcome.find("token") != std::string_view::npos ||
                                outcome.find("\\u") != std::string_view::npos;
    // Parsing happens before the lock for the same reason as in `begin`. Text that is not JSON
    // gives a discarded value instead of an exception.
    Json parsed = may_hold_token ? Json::parse(outcome, nullptr, false) : Json();
    std::lock_guard lock(mutex_);
    Entry* entry = find_entry(call);
    if (!entry) return;
    // The answer of a secret command is parsed even without the word "token" in it, because
    // `finish` has to tell null from a secret.
    if (may_hold_token || is_secret_answer(entry->command))
        return finish(*entry, ok, at,
                      may_hold_token ? std::move(parsed) : Json::parse(outcome, nullptr, false));
    entry->end = at;
    entry->done = true;
    entry->ok = ok;
    if (outcome.size() > kLoggedText) entry->outcome = cut_text(outcome);
    else entry->outcome_text = std::string(outcome);
}

void CallLog::end_at(std::uint64_t call, bool ok, Json outcome, double at) {
    std::lock_guard lock(mutex_);
    if (Entry* entry = find_entry(call)) finish(*entry, ok, at, std::move(outcome));
}

// The search finds the first id not below `call`: with ids 5 to 9 held, 3 finds 5, and the
// comparison of ids turns that into null. The pointer holds only while the mutex does, as `begin`
// may drop the entry.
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
                        : logged_value(std::move(outcome));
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
                // A text within the byte limit can still hold too many items, such as a list of
                // 2000 digits, so it is cut here like other values.
                e.outcome = logged_value(Json::parse(e.outcome_text, nullptr, false));
                // Swapping with an empty string gives the memory back, which `clear()` need not
                // do, and marks the outcome as parsed.
                std::string().swap(e.outcome_text);
            }
            entry[e.ok ? "ok" : "error"] = e.outcome;
        }
        out.push_back(std::move(entry));
    }
    return out;
}

std::uint64_t CallLog::dropped() const {
    std::lock_guard lock(mutex_);
    return dropped_;
}

// `next_` keeps counting, so a call begun before the clearing cannot end an entry made after it.
void CallLog::clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
    dropped_ = 0;
}

}  // namespace shell
