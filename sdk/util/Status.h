#pragma once
// The outcome of an internal step that can fail, as the SDK's folders hand it
// to their callers: ok, or a failure with the text that says why. What the
// game sees of a failure (a log line, a failure code, a callback) is the
// caller's to decide; the text is the one the step has always given.
// Plain values: no exceptions, no RTTI. A caller may drop a Status where
// the failure changes nothing for it; a Result is there to be read.
#include <optional>
#include <string>
#include <utility>

namespace kelo {

class Status {
 public:
  static Status ok() { return Status(); }
  static Status failure(std::string reason) {
    Status status;
    status.failed_ = true;
    status.reason_ = std::move(reason);
    return status;
  }

  bool isOk() const { return !failed_; }
  explicit operator bool() const { return isOk(); }
  // Why the step failed ("" when it did not).
  const std::string& reason() const { return reason_; }

 private:
  Status() = default;
  bool failed_ = false;
  std::string reason_;
};

// A value, or the failure that kept the step from making one.
template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : value_(std::move(value)) {}  // NOLINT: a value is a result
  // `failure` must not be ok: a result without a value is a failure.
  Result(Status failure) : status_(failure.isOk() ? Status::failure("no value") : std::move(failure)) {}  // NOLINT

  bool isOk() const { return value_.has_value(); }
  explicit operator bool() const { return isOk(); }
  // The value; only when isOk().
  const T& value() const& { return *value_; }
  T& value() & { return *value_; }
  T&& value() && { return std::move(*value_); }
  const T* operator->() const { return &*value_; }
  const T& operator*() const& { return *value_; }

  const Status& status() const { return status_; }
  const std::string& reason() const { return status_.reason(); }

 private:
  std::optional<T> value_;
  Status status_ = Status::ok();
};

}  // namespace kelo
