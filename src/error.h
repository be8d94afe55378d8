// Errors are values: an operation that can fail returns Result<T> (or
// Status when it has no result) instead of throwing.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace vesk {

// A failure with the text the user sees.
class Error {
 public:
  explicit Error(std::string message) : message_(std::move(message)) {}

  // The full text, the wrapped errors' texts included.
  const std::string& message() const { return message_; }

  // An error whose text is "context: " followed by the cause's text, for a
  // layer that adds context.
  static Error Wrap(std::string_view context, const Error& cause);

 private:
  std::string message_;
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
