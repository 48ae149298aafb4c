#pragma once
// Command calls as JSON lines: one request per input line, {"id":..,"cmd":..,"args":{..}}
// (or "bytes":[..] for a raw payload); one output line per answer, {"id":..,"ok":..} or
// {"id":..,"error":..}, and per event, {"event":..,"payload":..}.

#include <istream>
#include <mutex>
#include <ostream>
#include <string>

#include "app/app.h"
#include "core/core.h"

namespace tarvenel::core {

/// Writes whole lines to one stream from any thread; also the event sink of the server.
class LineWriter : public EventSink {
public:
    explicit LineWriter(std::ostream& out) : out_(out) {}
    void write_line(const std::string& line);
    std::optional<std::string> emit(std::string_view event, std::string payload_json) override;

private:
    std::mutex mutex_;
    std::ostream& out_;
};

/// Serves requests from `in` until it ends, then waits for every call to be answered.
void serve_lines(Core& core, std::istream& in, LineWriter& out);

}  // namespace tarvenel::core
