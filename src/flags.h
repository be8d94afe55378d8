// A small command-line option parser: a set of typed options, each with a
// name, a default and a usage text, that parsing stores into variables.
//
// Options are written "-name" or "--name". Boolean options take a value only
// after "=" ("-v=false"); text and integer options take it after "=" or from
// the next argument, whatever that argument looks like. The first argument
// that is not an option, or "--", ends the options.
//
// The parser neither prints nor exits: Parse returns what happened and the
// caller decides what to print (Usage() gives the listing) and how to end.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "error.h"

namespace vesk {

// What a successful Parse found.
enum class ParseOutcome {
  // The options were read; the arguments after them are left alone.
  kParsed,
  // The user asked for help with -h or -help (or with two dashes, or with a
  // "=value" attached); the caller should show Usage().
  kHelpRequested,
};

class FlagSet {
 public:
  // `program` is the program path as invoked; it heads the usage listing.
  explicit FlagSet(std::string program);

  FlagSet(const FlagSet&) = delete;
  FlagSet& operator=(const FlagSet&) = delete;

  // Register an option that stores into a variable the caller owns and keeps
  // alive as long as the set is used. The variable is set to the default now.
  // Each name may be registered once; registering it again replaces the
  // earlier option.
  void BoolVar(bool* value, std::string_view name, bool defaultValue,
               std::string_view usage);
  void StringVar(std::string* value, std::string_view name,
                 std::string_view defaultValue, std::string_view usage);
  void Int64Var(int64_t* value, std::string_view name, int64_t defaultValue,
                std::string_view usage);

  // Reads `args` (the arguments after the program name) from the left and
  // stores each option's value. On failure the error's message is the one
  // line to show the user (without a newline), e.g.
  // "flag provided but not defined: -x". Options read before a failure keep
  // the values they were given.
  Result<ParseOutcome> Parse(std::span<const std::string_view> args);

  // The whole usage listing: the heading "Usage of <program>:" and then
  // Defaults().
  std::string Usage() const;

  // One entry per option, sorted by name in byte order, each ending in a
  // newline: "  -name", a type word for text (" string") and integer
  // (" int") options, then the usage text after a tab (when the entry so far
  // is at most four bytes) or on a line of its own, and the default when it
  // differs from the zero value.
  std::string Defaults() const;

 private:
  enum class Kind { kBool, kString, kInt64 };

  struct Flag {
    Kind kind;
    std::variant<bool*, std::string*, int64_t*> value;
    std::string usage;
    // The default as the listing shows it ("true", "-1", the raw text).
    std::string defaultText;
    bool defaultIsZero;
  };

  // Reads the option at args[*index]; advances *index past what it used.
  // Returns false in *more when the options have ended.
  Status ParseOne(std::span<const std::string_view> args, size_t* index,
                  bool* more, bool* help);

  std::string program_;
  // Sorted by name in byte order, which is the order of the listing.
  std::map<std::string, Flag, std::less<>> flags_;
};

// Reads an integer the way integer literals are written: an optional sign,
// then decimal, or hexadecimal after "0x", octal after "0o" or a plain
// leading "0", binary after "0b" (prefix letters in either case), with single
// underscores allowed between digits and after a prefix. Fails with
// "parse error" for a malformed text and "value out of range" for one that
// does not fit in a signed 64-bit integer.
Result<int64_t> ParseInt64(std::string_view text);

// The text in double quotes with backslash escapes, so that every byte of it
// shows: \" and \\; \a \b \f \n \r \t \v; other control characters, DEL and
// bytes that are not valid UTF-8 as \x and two hex digits; valid characters
// that are not printable as \u and four or \U and eight hex digits. Printable
// characters stand as they are.
std::string Quote(std::string_view text);

// The text as one line of a terminal shows it safely: what Quote escapes
// but for the double quote and the backslash, which stand as they are, and
// without the quotes. For text from elsewhere (a name another machine sent)
// that must not move the cursor or end the line it is printed on.
std::string ShowUnprintable(std::string_view text);

}  // namespace vesk
