/*
 * Asks an engine for its name and options by running it just long enough to answer "uci".
 * get_engine_config() supplies the table's start limits to discover_engine_config(), which spawns
 * the process, takes its pipes and runs read_declarations() under a time limit. Each option the
 * parser recognises passes through declaration_of() into the application's own type. The outcome
 * is held back until the pipes are closed and the process has been killed and waited for.
 */
#include "chess/config.h"

#include <asio/this_coro.hpp>
#include <csignal>

#include "runtime/process.h"
#include "runtime/timer.h"
#include "uci/message.h"

namespace tarvenel::chess {
namespace {

// std::visit needs an overload for every alternative, so an option kind added to the parser stops
// this from compiling until it has a conversion here. A button has no value, hence only its name
// is carried over.
UciOptionDeclaration declaration_of(const uci::OptionDeclaration& declared) {
    struct Convert {
        UciOptionDeclaration operator()(const uci::CheckOption& o) const {
            return {CheckDeclaration{o.name, o.default_value}};
        }
        UciOptionDeclaration operator()(const uci::SpinOption& o) const {
            return {SpinDeclaration{o.name, o.default_value, o.min, o.max}};
        }
        UciOptionDeclaration operator()(const uci::ComboOption& o) const {
            return {ComboDeclaration{o.name, o.default_value, o.vars}};
        }
        UciOptionDeclaration operator()(const uci::ButtonOption& o) const {
            return {ButtonDeclaration{o.name}};
        }
        UciOptionDeclaration operator()(const uci::StringOption& o) const {
            return {StringDeclaration{o.name, o.default_value}};
        }
    };
    return std::visit(Convert{}, declared);
}

// Collects declarations in the order the engine sends them, and ignores lines that are neither a
// name, an option nor "uciok". If the name comes twice, the later one stays.
asio::awaitable<Result<EngineConfig>> read_declarations(runtime::PipeWriter& input,
                                                        runtime::LineReader& output,
                                                        std::size_t line_limit) {
    // As at an engine start, a failed write is not the answer: an engine that has already
    // gone shows it by the end of its output, which is reported as such.
    (void)co_await input.write_all("uci\n");
    EngineConfig config;
    for (std::size_t lines = 0;; ++lines) {
        // The count covers ignored lines too and is tested before reading: with a limit of 3,
        // three lines are read and the fourth pass fails. This bounds an engine that keeps talking
        // without ever saying "uciok".
        if (lines >= line_limit) co_return Error::custom(std::string(kNoUciOk));
        auto line = co_await output.read_line();
        if (!line) co_return pipe_error(line.error());
        // A read that succeeds without a line is the end of the output: the engine closed it or
        // exited before "uciok".
        if (!*line) co_return Error(ErrorKind::EngineHandshakePrematureEof);
        auto message = uci::parse(**line);
        if (auto* id = std::get_if<uci::Id>(&message)) {
            if (id->field == uci::Id::Field::Name) config.name = id->value;
        } else if (auto* option = std::get_if<uci::Option>(&message)) {
            config.options.push_back(declaration_of(option->declaration));
        } else if (std::holds_alternative<uci::UciOk>(message)) {
            co_return config;
        }
    }
}

}  // namespace

asio::awaitable<Result<EngineConfig>> discover_engine_config(std::string path, StartLimits limits) {
    // The error output is discarded: nobody reads it here, and a full pipe would stall the
    // engine before it says "uciok".
    auto command = engine_command(path, /*pipe_stderr=*/false);
    if (!command) co_return command.error();
    auto child = runtime::ChildProcess::spawn(co_await asio::this_coro::executor, *command);
    if (!child) co_return Error::io(child.error());

    // Result needs a value from the start; each branch below replaces this one.
    Result<EngineConfig> outcome = Error(ErrorKind::NoStdin);
    {
        auto input = child->take_stdin();
        auto output = child->take_stdout({.buffer_size = std::size_t{8} * 1024,
                                          .max_line_length = limits.max_line_length,
                                          .require_utf8 = true});
        if (!input) {
            outcome = Error(ErrorKind::NoStdin);
        } else if (!output) {
            outcome = Error(ErrorKind::NoStdout);
        } else {
            // The reader borrows both pipes, so it is awaited inside the block that owns them. An
            // outer failure means the time ran out; otherwise the inner result is passed on,
            // errors included.
            auto read = co_await runtime::with_timeout(
                read_declarations(*input, *output, limits.handshake_lines), limits.handshake);
            outcome = read ? std::move(*read)
                           : Result<EngineConfig>(Error(ErrorKind::EngineHandshakeTimeout));
        }
    }  // both pipes close here
    // SIGKILL is used rather than "quit" because it also ends an engine that hangs or does not
    // read its input. An error here or in the wait replaces the outcome, even a complete
    // configuration.
    if (auto killed = child->kill(SIGKILL)) co_return Error::io(killed);
    // Waiting collects the exit status, so that no zombie process stays behind.
    auto waited = co_await child->wait();
    if (!waited) co_return Error::io(waited.error());
    co_return outcome;
}

asio::awaitable<Result<EngineConfig>> get_engine_config(std::filesystem::path path,
                                                        EngineTable& engines) {
    // The limits arrive as a copy, so the table's mutex is not held while the engine is being
    // asked.
    co_return co_await discover_engine_config(path.string(), engines.start_limits());
}

}  // namespace tarvenel::chess
