/*
 * Gives the runtime's own error codes their texts and category, and moves Asio's system errors
 * into the standard category so that they compare with std::errc.
 */
#include "runtime/errors.h"

#include <asio/error.hpp>
#include <string>

namespace runtime {
namespace {

class RuntimeCategory final : public std::error_category {
public:
    const char* name() const noexcept override { return "runtime"; }

    std::string message(int value) const override {
        switch (static_cast<errc>(value)) {
            case errc::timed_out: return "timed out";
            case errc::channel_closed: return "channel closed before a value was sent";
            case errc::line_too_long: return "line too long";
            case errc::invalid_utf8: return "stream did not contain valid UTF-8";
            case errc::not_piped: return "stream is not a pipe of this process";
            case errc::short_write: return "write accepted no bytes";
        }
        // Reached by numbers outside the enum, such as 0 or 7, since the switch has no default.
        return "unknown runtime error";
    }
};

}  // namespace

std::error_code to_std_error(std::error_code error) noexcept {
    // Only the category changes, the errno value stays. Other categories, such as the one of
    // Asio's eof, pass through, so converting twice does no harm.
    if (error.category() == asio::error::get_system_category()) {
        return {error.value(), std::system_category()};
    }
    return error;
}

bool is_cancelled(std::error_code error) noexcept {
    return to_std_error(error) == std::errc::operation_canceled;
}

const std::error_category& runtime_category() noexcept {
    // Categories compare by address, so every caller must get this one object.
    static const RuntimeCategory category;
    return category;
}

}  // namespace runtime
