#pragma once
// A record of the calls across the bridge, in the order the calls arrived: command,
// arguments, start and end time, and outcome. Secrets never enter it: any "token" field, at
// any depth, and the answer of a command that answers a token (the sign-in, the keyring's
// look-up), are masked. It stays small however long it runs and whatever it is given: the
// newest kMaxEntries calls are kept (the older ones counted), and long values are cut.

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace shell {

inline constexpr std::string_view kMasked = "***";

/// `value` with the value of every "token" field, in objects at any depth, replaced by kMasked.
nlohmann::ordered_json mask_tokens(nlohmann::ordered_json value);

/// What the log keeps of a value: its tokens masked, and, to bound its size, every string
/// longer than kLoggedText bytes cut to that many with " ... (N bytes)" added, every array
/// longer than kLoggedItems cut to that many followed by the text "... (N items)", binary
/// values written as "(N bytes)", and values nested deeper than kLoggedDepth written as
/// "(nested deeper than D levels)".
inline constexpr std::size_t kLoggedText = 4096;
inline constexpr std::size_t kLoggedItems = 256;
inline constexpr std::size_t kLoggedDepth = 64;
nlohmann::ordered_json logged_value(nlohmann::ordered_json value);

class CallLog {
public:
    using Json = nlohmann::ordered_json;
    static constexpr std::size_t kMaxEntries = 4096;

    /// Records the start of a call; the number that ends it.
    std::uint64_t begin(std::string command, Json args);
    /// Records the answer (`ok`) or the error value of a call begun before.
    void end(std::uint64_t call, bool ok, Json outcome);
    /// The same for an outcome given as its JSON text. A text that can hold no token is kept
    /// as it is and read only when the entries first are: a long answer (many megabytes) takes a
    /// while to read, and that time is neither the call's nor its answer's. A text longer than
    /// kLoggedText that holds no token is kept as a string of its first kLoggedText bytes.
    void end_with_text(std::uint64_t call, bool ok, std::string_view outcome);
    /// [{id, command, args, start, end, ok | error}], times in milliseconds since 1970; a
    /// call still running has a null end and no outcome.
    Json entries() const;
    /// How many calls have left the log to keep it within kMaxEntries, since the last clear().
    std::uint64_t dropped() const;
    void clear();

private:
    void end_at(std::uint64_t call, bool ok, Json outcome, double at);
    struct Entry;
    Entry* find_entry(std::uint64_t call);
    static void finish(Entry& entry, bool ok, double at, Json outcome);
    struct Entry {
        std::uint64_t id = 0;
        std::string command;
        Json args;
        double start = 0;
        double end = 0;
        bool done = false;
        bool ok = false;
        // An answer kept as its text is parsed into `outcome` by the first entries().
        mutable Json outcome;
        mutable std::string outcome_text;  // not read yet; then `outcome` is unused
    };
    mutable std::mutex mutex_;
    std::deque<Entry> entries_;
    std::uint64_t next_ = 1;
    std::uint64_t dropped_ = 0;
};

}  // namespace shell
