// Error values shared by every subsystem: operations return a Result instead
// of throwing, and callers test the error first.
#pragma once

#include <cassert>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace orvik {

// An error with a human-readable text. `code` carries a status code where the
// source has one (the gRPC status code for device-API errors), else 0.
class Error {
 public:
  Error() = default;
  explicit Error(std::string message, int code = 0) : message_(std::move(message)), code_(code), set_(true) {}

  // True when this value holds an error.
  explicit operator bool() const { return set_; }
  const std::string& message() const { return message_; }
  int code() const { return code_; }

  friend bool operator==(const Error&, const Error&) = default;

 private:
  std::string message_;
  int code_ = 0;
  bool set_ = false;
};

// A value or an error, never both.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT(google-explicit-constructor)
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {  // NOLINT(google-explicit-constructor)
    assert(std::get<1>(v_));
  }

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const Error& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, Error> v_;
};

}  // namespace orvik
