// Errors are values: an operation that can fail returns Result<T> (or
// Status when it has no result) instead of throwing.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vesk {

// A failure with the text the user sees.
class Error {
 public:
  explicit Error(std::string message) : message_(std::move(message)) {}

  // The full text, the wrapped errors' texts included.
  const std::string& Message() const { return message_; }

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

// "a, b, c, d, e, ...": the first five of `names`, for a message that lists
// what it refuses.
std::string FirstNames(const std::vector<std::string>& names);

// Shorthand for returning a failure: `return Fail("bad input");`.
inline std::unexpected<Error> Fail(std::string message) {
  return std::unexpected<Error>(Error(std::move(message)));
}
inline std::unexpected<Error> Fail(Error error) {
  return std::unexpected<Error>(std::move(error));
}

}  // namespace vesk

// Error plumbing for functions that return a Result or a Status: the error
// of a failed step is handed up unchanged.
//
//   TRY_ASSIGN(std::string dir, store::DataDir());
//   TRY(store::EnsureTaskDir(dir));
//   TRY_ASSIGN(existing, ReadList(dir));   // assigns to a declared variable
//
// TRY is one statement. TRY_ASSIGN is a declaration followed by an if, so it
// stands only where a declaration may stand, never as the body of an if or a
// loop without braces.
#define TRY(expr)                                        \
  do {                                                   \
    if (auto vesk_try_ = (expr); !vesk_try_) {           \
      return ::vesk::Fail(std::move(vesk_try_).error()); \
    }                                                    \
  } while (false)

#define VESK_TRY_JOIN2(a, b) a##b
#define VESK_TRY_JOIN(a, b) VESK_TRY_JOIN2(a, b)
#define VESK_TRY_NAME VESK_TRY_JOIN(vesk_try_, __LINE__)

#define TRY_ASSIGN(var, expr) VESK_TRY_ASSIGN_AS(VESK_TRY_NAME, var, expr)
#define VESK_TRY_ASSIGN_AS(tmp, var, expr)               \
  auto tmp = (expr);                                     \
  if (!tmp) return ::vesk::Fail(std::move(tmp).error()); \
  var = std::move(*tmp)
