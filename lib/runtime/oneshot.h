#pragma once

#include <asio/awaitable.hpp>
#include <asio/use_awaitable.hpp>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "runtime/detail/permit_queue.h"
#include "runtime/errors.h"
#include "runtime/expected.h"
#include "runtime/timer.h"

namespace runtime {

namespace detail {

template <class T>
struct OneshotState {
    std::mutex mutex;
    std::optional<T> value;
    bool receiver_gone = false;
    // The sender (by sending or by going away) gives one permit; the receiver waits for it.
    std::shared_ptr<PermitQueue> ready = std::make_shared<PermitQueue>(0);
};

}  // namespace detail

template <class T>
class OneshotReceiver;

/// The sending end of a one-shot channel. Sends at most one value; going away without sending
/// closes the channel, which the receiver learns as errc::channel_closed.
template <class T>
class OneshotSender {
public:
    OneshotSender(OneshotSender&&) noexcept = default;
    OneshotSender& operator=(OneshotSender&& other) noexcept {
        if (this != &other) {
            finish();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    ~OneshotSender() { finish(); }

    /// Delivers `value`. Returns false, dropping the value, when the receiver is gone or a value
    /// was already sent.
    bool send(T value) {
        if (!state_) return false;
        auto state = std::move(state_);
        {
            std::lock_guard lock(state->mutex);
            if (state->receiver_gone) return false;
            state->value.emplace(std::move(value));
        }
        state->ready->give_back();
        return true;
    }

    /// True once the receiver is gone (or this sender has sent): sending is pointless.
    bool is_closed() const {
        if (!state_) return true;
        std::lock_guard lock(state_->mutex);
        return state_->receiver_gone;
    }

private:
    template <class U>
    friend std::pair<OneshotSender<U>, OneshotReceiver<U>> oneshot();
    explicit OneshotSender(std::shared_ptr<detail::OneshotState<T>> state)
        : state_(std::move(state)) {}

    void finish() {
        if (auto state = std::move(state_)) state->ready->give_back();  // closed, no value
    }

    std::shared_ptr<detail::OneshotState<T>> state_;
};

/// The receiving end of a one-shot channel.
template <class T>
class OneshotReceiver {
public:
    OneshotReceiver(OneshotReceiver&&) noexcept = default;
    OneshotReceiver& operator=(OneshotReceiver&& other) noexcept {
        if (this != &other) {
            leave();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    ~OneshotReceiver() { leave(); }

    /// Waits for the value; errc::channel_closed when the sender went away without sending, or
    /// when the value was already received. Cancellation ends the wait with asio's
    /// operation_aborted, and the value, if sent later, can still be received.
    asio::awaitable<Expected<T>> receive() {
        if (!state_) co_return Expected<T>(Unexpected{make_error_code(errc::channel_closed)});
        const auto ready = state_->ready;
        co_await ready->async_take(asio::use_awaitable);
        // Kept out of the if: g++ 12 miscompiles this co_await inside the condition.
        const bool cancelled = co_await detail::cancellation_requested();
        if (cancelled) {
            ready->give_back();  // the value stays for the next receive
            detail::throw_cancelled();
        }
        co_return take();
    }

    /// The value when it has arrived; errc::channel_closed when it never will; nullopt while
    /// the sender may still send.
    std::optional<Expected<T>> try_receive() {
        if (!state_) return Expected<T>(Unexpected{make_error_code(errc::channel_closed)});
        if (!state_->ready->try_take()) return std::nullopt;
        return take();
    }

private:
    template <class U>
    friend std::pair<OneshotSender<U>, OneshotReceiver<U>> oneshot();
    explicit OneshotReceiver(std::shared_ptr<detail::OneshotState<T>> state)
        : state_(std::move(state)) {}

    Expected<T> take() {
        auto state = std::move(state_);
        std::lock_guard lock(state->mutex);
        state->receiver_gone = true;
        if (!state->value) return Unexpected{make_error_code(errc::channel_closed)};
        return std::move(*state->value);
    }

    void leave() {
        if (auto state = std::move(state_)) {
            std::lock_guard lock(state->mutex);
            state->receiver_gone = true;
        }
    }

    std::shared_ptr<detail::OneshotState<T>> state_;
};

/// A channel that carries one value from one sender to one receiver:
/// `auto [tx, rx] = oneshot<std::string>(); tx.send("token"); auto v = co_await rx.receive();`
template <class T>
std::pair<OneshotSender<T>, OneshotReceiver<T>> oneshot() {
    auto state = std::make_shared<detail::OneshotState<T>>();
    return {OneshotSender<T>(state), OneshotReceiver<T>(state)};
}

}  // namespace runtime
