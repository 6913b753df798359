#pragma once
// The one type of the SDK's internal results. An Outcome is what a step that
// can fail hands its caller: ok, or a failure with the text that says why; a
// Result<T> is a value, or the failure that kept the step from making one.
// What the game sees of a failure (a log line, a failure code, a callback) is
// the caller's to decide; the text is the one the step has always given.
// Plain values: no exceptions, no RTTI. A caller may drop an Outcome where the
// failure changes nothing for it; a Result is there to be read.
// (Not "Status": X11's Xlib.h defines that name as a macro.)
#include <optional>
#include <string>
#include <utility>

namespace kelo {

class Outcome {
 public:
  static Outcome ok() { return Outcome(); }
  static Outcome failure(std::string reason) {
    Outcome outcome;
    outcome.failed_ = true;
    outcome.reason_ = std::move(reason);
    return outcome;
  }

  bool isOk() const { return !failed_; }
  explicit operator bool() const { return isOk(); }
  // Why the step failed ("" when it did not).
  const std::string& reason() const { return reason_; }

 private:
  Outcome() = default;
  bool failed_ = false;
  std::string reason_;
};

// A value, or the failure that kept the step from making one.
template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : value_(std::move(value)) {}  // NOLINT: a value is a result
  // `failure` must not be ok: a result without a value is a failure.
  Result(Outcome failure) : outcome_(failure.isOk() ? Outcome::failure("no value") : std::move(failure)) {}  // NOLINT

  bool isOk() const { return value_.has_value(); }
  explicit operator bool() const { return isOk(); }
  // The value; only when isOk().
  const T& value() const& { return *value_; }
  T& value() & { return *value_; }
  T&& value() && { return std::move(*value_); }
  const T* operator->() const { return &*value_; }
  const T& operator*() const& { return *value_; }

  const Outcome& outcome() const { return outcome_; }
  const std::string& reason() const { return outcome_.reason(); }

 private:
  std::optional<T> value_;
  Outcome outcome_ = Outcome::ok();
};

}  // namespace kelo
