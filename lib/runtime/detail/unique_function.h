/*
 * Wraps a callable of whatever type behind one virtual call, held through a single owning pointer.
 */
#pragma once

#include <memory>
#include <type_traits>
#include <utility>

namespace runtime::detail {

/// A move-only `void()` callable: jobs carry completion handlers, which cannot be copied.
class UniqueFunction {
public:
    UniqueFunction() = default;

    // The constraint keeps this template from taking a UniqueFunction lvalue and trying to wrap it
    // inside another one.
    template <class F, class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, UniqueFunction>>>
    UniqueFunction(F&& f)
        : callable_(std::make_unique<Model<std::decay_t<F>>>(std::forward<F>(f))) {}

    explicit operator bool() const noexcept { return callable_ != nullptr; }
    // The object must hold a callable: a default-constructed or moved-from one has a null pointer
    // here, so test it with operator bool first.
    void operator()() { callable_->call(); }

private:
    struct Concept {
        // Virtual because callable_ destroys the Model, and the callable in it, through a Concept
        // pointer.
        virtual ~Concept() = default;
        virtual void call() = 0;
    };
    template <class F>
    struct Model final : Concept {
        explicit Model(F&& f) : f(std::move(f)) {}
        explicit Model(const F& f) : f(f) {}
        void call() override { f(); }
        F f;
    };

    std::unique_ptr<Concept> callable_;
};

}  // namespace runtime::detail
