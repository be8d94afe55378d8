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

// A value or the error that kept it from being made. [[nodiscard]], so that
// an error can never be dropped without a word: a caller that means to
// ignore one says so with a cast to void.
template <typename T>
class [[nodiscard]] Result : public std::expected<T, Error> {
 public:
  using std::expected<T, Error>::expected;
  Result() = default;
  Result(std::expected<T, Error> other)  // NOLINT: converts like the base
      : std::expected<T, Error>(std::move(other)) {}
};

// The result of an operation that gives nothing but can fail.
using Status = Result<void>;

// Shorthand for returning a failure: `return Fail("bad input");`.
inline std::unexpected<Error> Fail(std::string message) {
  return std::unexpected<Error>(Error(std::move(message)));
}
inline std::unexpected<Error> Fail(Error error) {
  return std::unexpected<Error>(std::move(error));
}

}  // namespace vesk
