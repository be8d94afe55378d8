// Errors are values: an operation that can fail returns Result<T> (or
// Status when it has no result) instead of throwing.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace vesk {

// A failure with the text the user sees. A layer that adds context keeps the
// error it wraps as the cause, so callers can still inspect the lower error.
class Error {
 public:
  explicit Error(std::string message) : message_(std::move(message)) {}

  // The full text, the causes' texts included.
  const std::string& message() const { return message_; }

  // The wrapped lower error, or null when this error is the first one.
  const Error* cause() const { return cause_.get(); }

  // An error whose text is "context: " followed by the cause's text.
  static Error Wrap(std::string_view context, Error cause);

 private:
  std::string message_;
  std::shared_ptr<const Error> cause_;
};

template <typename T>
using Result = std::expected<T, Error>;

// The result of an operation that gives nothing but can fail.
using Status = std::expected<void, Error>;

// Shorthand for returning a failure: `return Fail("bad input");`.
inline std::unexpected<Error> Fail(std::string message) {
  return std::unexpected<Error>(Error(std::move(message)));
}
inline std::unexpected<Error> Fail(Error error) {
  return std::unexpected<Error>(std::move(error));
}

}  // namespace vesk
