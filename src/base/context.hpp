// A cancellable request context: a cancellation signal that flows from parent
// to children, plus an optional request-scoped value (the MCP session).
// Copies share state; a Context is cheap to pass by value or const reference.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <stop_token>
#include <typeindex>
#include <utility>

#include "base/error.hpp"

namespace orvik {

namespace detail {
struct ContextState;
}

// Text and code of the error a cancelled context reports.
inline constexpr const char* kContextCanceled = "context canceled";
inline constexpr int kCanceledCode = 1;  // same number as gRPC's CANCELLED

class Context;

// Ends a cancellable context. Idempotent; safe from any thread.
class CancelFn {
 public:
  CancelFn() = default;
  void operator()() const;

 private:
  friend class Context;
  explicit CancelFn(std::shared_ptr<detail::ContextState> s) : state_(std::move(s)) {}
  std::shared_ptr<detail::ContextState> state_;
};

// Keeps a cancellation callback registered while it lives. Once the
// destructor (or an assignment over it) returns, the callback is not running
// on any thread and never will: when a cancellation on another thread is
// running it, the destructor waits for it to return. From inside the callback
// itself it does not wait. So never destroy one while holding a lock that its
// callback takes.
class CancelRegistration {
 public:
  CancelRegistration() = default;
  CancelRegistration(CancelRegistration&&) noexcept = default;
  CancelRegistration& operator=(CancelRegistration&&) noexcept = default;
  CancelRegistration(const CancelRegistration&) = delete;
  CancelRegistration& operator=(const CancelRegistration&) = delete;
  ~CancelRegistration() = default;

 private:
  friend class Context;
  using Callback = std::stop_callback<std::function<void()>>;
  explicit CancelRegistration(std::unique_ptr<Callback> callback) : callback_(std::move(callback)) {}
  std::unique_ptr<Callback> callback_;  // null: nothing registered
};

class Context {
 public:
  // A context that is never cancelled and carries no value.
  static Context background();

  // A child that ends when `cancel` is called or when this context ends.
  std::pair<Context, CancelFn> withCancel() const;

  // A child that carries `value` (looked up by its type) besides this
  // context's values, and shares this context's cancellation. A value of a
  // type this context carries already hides that one.
  template <class T>
  Context withValue(std::shared_ptr<T> value) const {
    Context c = *this;
    c.values_ = std::make_shared<const ValueNode>(ValueNode{std::type_index(typeid(T)), std::move(value), values_});
    return c;
  }

  // The value of type T carried by this context, or null.
  template <class T>
  std::shared_ptr<T> value() const {
    for (const ValueNode* n = values_.get(); n != nullptr; n = n->next.get()) {
      if (n->type == std::type_index(typeid(T))) return std::static_pointer_cast<T>(n->value);
    }
    return nullptr;
  }

  bool cancelled() const;
  // "context canceled" once cancelled, else no error.
  Error err() const;

  // Blocks until the context is cancelled or `timeout` passes; true when cancelled.
  bool waitFor(std::chrono::nanoseconds timeout) const;

  // Runs `fn` once when the context is cancelled (at once, on this thread,
  // if it already is). `fn` runs on the cancelling thread and must neither
  // block nor throw; callbacks run one after another, in no promised order.
  // The callback stays registered while the returned object lives.
  [[nodiscard]] CancelRegistration onCancel(std::function<void()> fn) const;

 private:
  explicit Context(std::shared_ptr<detail::ContextState> s) : state_(std::move(s)) {}
  std::shared_ptr<detail::ContextState> state_;  // null: never cancelled
  struct ValueNode {
    std::type_index type;
    std::shared_ptr<void> value;
    std::shared_ptr<const ValueNode> next;  // the parent's values
  };
  std::shared_ptr<const ValueNode> values_;
};

}  // namespace orvik
