#include "core/line_server.h"

#include <chrono>
#include <condition_variable>

#include "wire/wire.h"
#include "core/reaper.h"

namespace tarvenel::core {

void LineWriter::write_line(const std::string& line) {
    std::lock_guard lock(mutex_);
    out_ << line << '\n';
    out_.flush();
}

std::optional<std::string> LineWriter::emit(std::string_view event, std::string payload_json) {
    write_line(fmt::format(R"({{"event":{},"payload":{}}})",
                           wire::dump(wire::Json(std::string(event))), payload_json));
    return std::nullopt;
}

namespace {

/// Counts calls not yet answered, so the server ends only after the last answer.
class Pending {
public:
    void add() {
        std::lock_guard lock(mutex_);
        ++count_;
    }
    void done() {
        std::lock_guard lock(mutex_);
        if (--count_ == 0) idle_.notify_all();
    }
    /// False when calls are still unanswered after `limit`.
    bool wait_idle_for(std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        return idle_.wait_for(lock, limit, [this] { return count_ == 0; });
    }

private:
    std::mutex mutex_;
    std::condition_variable idle_;
    long count_ = 0;
};

std::string answer_line(const std::string& id_json, const commands::Answer& answer) {
    return fmt::format(R"({{"id":{},"{}":{}}})", id_json, answer.ok ? "ok" : "error", answer.json);
}

}  // namespace

void serve_lines(Core& core, std::istream& in, LineWriter& out) {
    // A stream tied to the output would flush it from this thread before every read, racing
    // with answers written from the runtime's threads; LineWriter flushes under its lock.
    in.tie(nullptr);
    auto pending = std::make_shared<Pending>();
    std::string line;
    while (std::getline(in, line)) {
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        auto request = wire::parse_call_text(line);
        std::string id_json = "null";
        if (request.is_object() && request.contains("id")) id_json = wire::dump(request["id"]);
        if (const std::string* refusal = wire::call_refusal(request)) {
            out.write_line(answer_line(id_json, {false, commands::error_json(*refusal)}));
            continue;
        }
        if (!request.is_object() || !request.contains("cmd") || !request["cmd"].is_string()) {
            out.write_line(answer_line(
                id_json, {false, commands::error_json("invalid request: expected an object with "
                                                      "\"id\", \"cmd\" and \"args\"")}));
            continue;
        }
        commands::Payload payload;
        if (auto args = request.find("args"); args != request.end())
            payload.args = std::move(*args);
        if (auto bytes = request.find("bytes"); bytes != request.end()) {
            std::vector<std::uint8_t> raw;
            if (wire::read(*bytes, raw)) {
                out.write_line(answer_line(
                    id_json, {false, commands::error_json("invalid request: \"bytes\" must be "
                                                          "an array of integers 0 to 255")}));
                continue;
            }
            payload.bytes = std::move(raw);
        }
        const auto& name = request["cmd"].get_ref<const std::string&>();
        pending->add();
        bool handled =
            core.dispatcher().dispatch(core.app(), name, std::move(payload),
                                       [&out, pending, id_json](const commands::Answer& answer) {
                                           out.write_line(answer_line(id_json, answer));
                                           pending->done();
                                       });
        if (!handled) {
            out.write_line(answer_line(
                id_json, {false, commands::error_json(commands::not_found_message(name))}));
            pending->done();
        }
    }
    // The end of input is the exit request: engines are told to quit first, since the calls
    // that stream them answer only when their output ends; a start in progress ends its own
    // engine. The reaping repeats until every call has answered.
    while (true) {
        core.exit_requested();
        if (pending->wait_idle_for(std::chrono::milliseconds(200))) break;
    }
}

}  // namespace tarvenel::core
