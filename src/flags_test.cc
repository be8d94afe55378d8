/*
 * Tests the option parser and the quoting functions against tables of cases. Each parsing case
 * builds a fresh ProgramFlags, so the program's options are registered on a new set. It then runs
 * Parse on the case's arguments and checks either the outcome and the resulting Values or the
 * exact error message. Values mirrors the option variables so that a whole result is one
 * comparison, and Join labels each case in the failure trace. The remaining tests pin the exact
 * usage listing and each escape form that Quote and ShowUnprintable produce.
 */
#include "flags.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "options.h"

namespace vesk {
namespace {

// The values of the program's nine options, defaults included. The text is
// a view so that tables of expected values stay plain constants.
struct Values {
  // Each field starts at the default the program registers, so Values{} is the state right after
  // registration and a case names only what it changes. r, c and u start at -1 and p at 0, as the
  // usage listing below confirms by showing "(default -1)" for the first three and nothing for p.
  std::string_view a{};
  bool l = false;
  bool t = false;
  int64_t r = -1;
  int64_t c = -1;
  int64_t u = -1;
  int64_t p = 0;
  bool v = false;
  bool s = false;

  // The defaulted comparison compares the string_view by its characters, so a view into the
  // options equals a literal with the same text.
  friend bool operator==(const Values&, const Values&) = default;
  // The text goes through Quote so that an empty or unprintable value stays visible in a failure
  // message.
  friend std::ostream& operator<<(std::ostream& os, const Values& x) {
    return os << "{a=" << Quote(x.a) << " l=" << x.l << " t=" << x.t
              << " r=" << x.r << " c=" << x.c << " u=" << x.u << " p=" << x.p
              << " v=" << x.v << " s=" << x.s << "}";
  }
};

// An option set with the program's own options registered on it.
class ProgramFlags {
 public:
  explicit ProgramFlags(std::string program = "vesk")
      : set(std::move(program)) {
    // Registration runs in the body, after both set and options_ exist, because the set stores
    // pointers to the variables inside options_.
    RegisterOptions(set, options_);
  }

  // The current values; the text refers to this object.
  Values CurrentValues() const {
    // The initializers follow the field order of Values, which the aggregate initialization
    // depends on. a is a view of addFlag, so the returned Values must not outlive this object.
    return {options_.addFlag,      options_.listFlag,
            options_.tableFlag,    options_.removeFlag,
            options_.completeFlag, options_.updatePriorityFlag,
            options_.priorityFlag, options_.viewArchivedFlag,
            options_.summaryFlag};
  }

  FlagSet set;

 private:
  Options options_;
};

// Each argument is quoted, so the trace tells {"-a", ""} (shown as "-a" "") apart from {"-a"}, and
// it keeps spaces inside one argument visible.
std::string Join(const std::vector<std::string_view>& args) {
  std::string out;
  for (std::string_view arg : args) {
    if (!out.empty()) out += ' ';
    out += Quote(arg);
  }
  return out;
}

TEST(FlagSetTest, RegistrationStoresDefaults) {
  ProgramFlags flags;
  // This holds only if every variable was set to the same default that Values assumes.
  EXPECT_EQ(flags.CurrentValues(), Values{});
}

TEST(FlagSetTest, ParsesValidArguments) {
  struct Case {
    std::vector<std::string_view> args;
    Values want;
  };
  // Designated initializers leave the unnamed fields at their defaults. Some cases therefore
  // expect {} even though an option was given, for example "-a" "" or "-l" "-l=false", because the
  // value set equals the default.
  const Case cases[] = {
      {{}, {}},
      // One or two dashes.
      {{"-l"}, {.l = true}},
      {{"--l"}, {.l = true}},
      {{"--a", "x"}, {.a = "x"}},
      {{"-l", "-t"}, {.l = true, .t = true}},
      // Integer literals.
      {{"-r", "5"}, {.r = 5}},
      {{"-r", "010"}, {.r = 8}},
      {{"-r", "0"}, {.r = 0}},
      {{"-r", "-0"}, {.r = 0}},
      {{"-r", "+7"}, {.r = 7}},
      {{"-r", "0x1F"}, {.r = 31}},
      {{"-r", "0X1f"}, {.r = 31}},
      {{"-r", "0b1_0"}, {.r = 2}},
      {{"-r", "0B11"}, {.r = 3}},
      {{"-r", "0o17"}, {.r = 15}},
      {{"-r", "0O17"}, {.r = 15}},
      {{"-r", "0x_1F"}, {.r = 31}},
      {{"-r", "0_7"}, {.r = 7}},
      {{"-r", "1_000"}, {.r = 1000}},
      {{"-r", "-0x10"}, {.r = -16}},
      {{"-r", "9223372036854775807"}, {.r = INT64_MAX}},
      {{"-r", "-9223372036854775808"}, {.r = INT64_MIN}},
      {{"-r", "0x7fffffffffffffff"}, {.r = INT64_MAX}},
      {{"-r=12"}, {.r = 12}},
      {{"--r=12"}, {.r = 12}},
      {{"-u", "3", "-p", "-1"}, {.u = 3, .p = -1}},
      // The last occurrence wins.
      {{"-a", "x", "-a", "y"}, {.a = "y"}},
      {{"-r", "1", "-r=2"}, {.r = 2}},
      {{"-l", "-l=false"}, {}},
      // Text and integer options take the next argument whatever it is.
      {{"-a", "-l"}, {.a = "-l"}},
      {{"-a", "--"}, {.a = "--"}},
      {{"-a", ""}, {}},
      {{"-a", "buy milk", "extra", "-l"}, {.a = "buy milk"}},
      {{"-a=x=y"}, {.a = "x=y"}},
      {{"-a="}, {}},
      {{"-r", "-5"}, {.r = -5}},
      // Boolean values after "=".
      {{"-l=1"}, {.l = true}},
      {{"-l=t"}, {.l = true}},
      {{"-l=T"}, {.l = true}},
      {{"-l=TRUE"}, {.l = true}},
      {{"-l=true"}, {.l = true}},
      {{"-l=True"}, {.l = true}},
      {{"-l=0"}, {}},
      {{"-l=f"}, {}},
      {{"-l=F"}, {}},
      {{"-l=FALSE"}, {}},
      {{"-l=false"}, {}},
      {{"-l=False"}, {}},
      // A Boolean option never takes the next argument.
      {{"-l", "false"}, {.l = true}},
      // The end of the options.
      {{"--", "-l"}, {}},
      {{"-s", "--", "--", "-l"}, {.s = true}},
      {{"-", "-l"}, {}},
      {{"", "-l"}, {}},
      {{"x", "-l"}, {}},
      {{"-l", "x", "-bogus"}, {.l = true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Join(c.args));
    // A new set per case keeps values stored by an earlier case from leaking into the next one.
    ProgramFlags flags;
    Result<ParseOutcome> outcome = flags.set.Parse(c.args);
    // ASSERT stops this case on an error, so the values are not compared after a failed parse, and
    // the error text is printed.
    ASSERT_TRUE(outcome.has_value()) << outcome.error().Message();
    EXPECT_EQ(*outcome, ParseOutcome::kParsed);
    EXPECT_EQ(flags.CurrentValues(), c.want);
  }
}

TEST(FlagSetTest, RequestsHelp) {
  // "-h=1" shows that a value attached to the help name is ignored. In "-l" "-h" "-x", Parse
  // returns as soon as help is found, so the undefined -x is never read.
  const std::vector<std::string_view> cases[] = {
      {"-h"},   {"-help"},          {"--h"}, {"--help"},
      {"-h=1"}, {"-help=anything"}, {"-h="}, {"-l", "-h", "-x"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(Join(args));
    ProgramFlags flags;
    Result<ParseOutcome> outcome = flags.set.Parse(args);
    ASSERT_TRUE(outcome.has_value()) << outcome.error().Message();
    EXPECT_EQ(*outcome, ParseOutcome::kHelpRequested);
  }
}

TEST(FlagSetTest, HelpNameDefinedAsOptionIsThatOption) {
  FlagSet set("prog");
  bool h;
  // Help is recognized only when the name is not found among the registered options, so a
  // registered "h" is parsed as an ordinary Boolean option.
  set.BoolVar(&h, "h", false, "Hide");
  const std::vector<std::string_view> args = {"-h"};
  Result<ParseOutcome> outcome = set.Parse(args);
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(*outcome, ParseOutcome::kParsed);
  EXPECT_TRUE(h);
}

TEST(FlagSetTest, ReportsErrors) {
  struct Case {
    std::vector<std::string_view> args;
    std::string message;
  };
  // The messages name the option with one dash whatever was typed. Some cases show that a text or
  // integer option takes the next argument as its value, for example "-r" "-" or "-r" "--5", which
  // then fails as an integer. "0x" and "0b" are too short for a prefix: they are read as octal
  // with a plain leading zero, where x or b is not an octal digit. In "99999999999999999999x", the
  // cutoff for base 10 is 1844674407370955162; after nineteen nines n is at or above it, so the
  // twentieth digit reports out of range before the x is reached.
  const Case cases[] = {
      // Syntax.
      {{"---l"}, "bad flag syntax: ---l"},
      {{"-=1"}, "bad flag syntax: -=1"},
      {{"--=1"}, "bad flag syntax: --=1"},
      {{"-="}, "bad flag syntax: -="},
      // Unknown names, written without dashes and without the value.
      {{"-x"}, "flag provided but not defined: -x"},
      {{"-x=5"}, "flag provided but not defined: -x"},
      {{"--x"}, "flag provided but not defined: -x"},
      {{"-hx"}, "flag provided but not defined: -hx"},
      {{"-L"}, "flag provided but not defined: -L"},
      {{"-l", "-x", "-y"}, "flag provided but not defined: -x"},
      // Missing values.
      {{"-r"}, "flag needs an argument: -r"},
      {{"-a"}, "flag needs an argument: -a"},
      {{"-l", "--p"}, "flag needs an argument: -p"},
      // Malformed integers.
      {{"-r", "abc"}, R"(invalid value "abc" for flag -r: parse error)"},
      {{"-r", ""}, R"(invalid value "" for flag -r: parse error)"},
      {{"-r="}, R"(invalid value "" for flag -r: parse error)"},
      {{"-r", "-"}, R"(invalid value "-" for flag -r: parse error)"},
      {{"-r", "+"}, R"(invalid value "+" for flag -r: parse error)"},
      {{"-r", "--5"}, R"(invalid value "--5" for flag -r: parse error)"},
      {{"-r", " 5"}, R"(invalid value " 5" for flag -r: parse error)"},
      {{"-r", "5 "}, R"(invalid value "5 " for flag -r: parse error)"},
      {{"-r", "1.5"}, R"(invalid value "1.5" for flag -r: parse error)"},
      {{"-r", "1__0"}, R"(invalid value "1__0" for flag -r: parse error)"},
      {{"-r", "_1"}, R"(invalid value "_1" for flag -r: parse error)"},
      {{"-r", "1_"}, R"(invalid value "1_" for flag -r: parse error)"},
      {{"-r", "0_"}, R"(invalid value "0_" for flag -r: parse error)"},
      {{"-r", "0x"}, R"(invalid value "0x" for flag -r: parse error)"},
      {{"-r", "0b"}, R"(invalid value "0b" for flag -r: parse error)"},
      {{"-r", "0x_"}, R"(invalid value "0x_" for flag -r: parse error)"},
      {{"-r", "08"}, R"(invalid value "08" for flag -r: parse error)"},
      {{"-r", "0b2"}, R"(invalid value "0b2" for flag -r: parse error)"},
      {{"-r", "0o8"}, R"(invalid value "0o8" for flag -r: parse error)"},
      {{"-r", "0xg"}, R"(invalid value "0xg" for flag -r: parse error)"},
      {{"-r", "1e3"}, R"(invalid value "1e3" for flag -r: parse error)"},
      {{"-c", "x\ty"}, R"(invalid value "x\ty" for flag -c: parse error)"},
      // Out of range.
      {{"-r", "9223372036854775808"},
       R"(invalid value "9223372036854775808" for flag -r: value out of range)"},
      {{"-r", "-9223372036854775809"},
       R"(invalid value "-9223372036854775809" for flag -r: value out of range)"},
      {{"-r", "12345678901234567890"},
       R"(invalid value "12345678901234567890" for flag -r: value out of range)"},
      {{"-r", "0x8000000000000000"},
       R"(invalid value "0x8000000000000000" for flag -r: value out of range)"},
      {{"-r", "0x10000000000000000"},
       R"(invalid value "0x10000000000000000" for flag -r: value out of range)"},
      // An overflow is seen before a later malformed character.
      {{"-r", "99999999999999999999x"},
       R"(invalid value "99999999999999999999x" for flag -r: value out of range)"},
      // Booleans after "=".
      {{"-l=yes"}, R"(invalid boolean value "yes" for -l: parse error)"},
      {{"-l="}, R"(invalid boolean value "" for -l: parse error)"},
      {{"-l=tRUE"}, R"(invalid boolean value "tRUE" for -l: parse error)"},
      {{"-s=2"}, R"(invalid boolean value "2" for -s: parse error)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Join(c.args));
    ProgramFlags flags;
    Result<ParseOutcome> outcome = flags.set.Parse(c.args);
    // Every case must fail; the parse outcome and values are not checked.
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error().Message(), c.message);
  }
}

TEST(FlagSetTest, UsageListingOfTheProgramsOptions) {
  ProgramFlags flags("./build/vesk");
  // A one-letter Boolean entry such as "  -l" is four bytes, so its usage follows a tab on the
  // same line. Text and integer entries are longer and put the usage on the next line. -a (empty
  // text) and -p (zero) show no default.
  EXPECT_EQ(flags.set.Usage(),
            "Usage of ./build/vesk:\n"
            "  -a string\n"
            "    \tAdd a task\n"
            "  -c int\n"
            "    \tComplete task by ID (default -1)\n"
            "  -l\tList all tasks\n"
            "  -p int\n"
            "    \tSet priority (1=High, 2=Medium, 3=Low)\n"
            "  -r int\n"
            "    \tRemove task by ID (default -1)\n"
            "  -s\tDisplay summary of task completion\n"
            "  -t\tDisplay tasks in table view\n"
            "  -u int\n"
            "    \tUpdate task priority by ID (default -1)\n"
            "  -v\tView archived tasks\n");
}

TEST(FlagSetTest, UsageListingLayoutRules) {
  FlagSet set("prog");
  bool verbose, upper;
  std::string name, empty;
  int64_t n, big;
  // The registrations are out of order, and the listing comes out sorted anyway. "Z" sorts before
  // the lowercase names because the order is by byte.
  set.BoolVar(&verbose, "verbose", true, "Talk more");
  set.StringVar(&name, "name", "a \"b\"\n", "Your name\nas on the door");
  set.Int64Var(&n, "n", 0, "Count");
  set.StringVar(&empty, "empty", "", "Nothing");
  set.BoolVar(&upper, "Z", false, "Upper case sorts first");
  set.Int64Var(&big, "big", INT64_MIN, "Big");
  // Each newline inside a usage text gets the "    \t" indent after it. The text default goes
  // through Quote, so its quotes and newline appear escaped. true and INT64_MIN are shown as
  // defaults, while 0 and "" are left out.
  EXPECT_EQ(set.Usage(),
            "Usage of prog:\n"
            "  -Z\tUpper case sorts first\n"
            "  -big int\n"
            "    \tBig (default -9223372036854775808)\n"
            "  -empty string\n"
            "    \tNothing\n"
            "  -n int\n"
            "    \tCount\n"
            "  -name string\n"
            "    \tYour name\n"
            "    \tas on the door (default \"a \\\"b\\\"\\n\")\n"
            "  -verbose\n"
            "    \tTalk more (default true)\n");
}

// What does not print is escaped as Quote escapes it; quotes and
// backslashes, which print, stand as they are.
TEST(QuoteTest, ShowUnprintableEscapesOnlyWhatDoesNotPrint) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"buy milk", "buy milk"},
      {"say \"hi\" a\\b", "say \"hi\" a\\b"},
      {"a\nb\x1b[31m", R"(a\nb\x1b[31m)"},
      {"\xc2\x85\xff caf\xc3\xa9", "\\u0085\\xff caf\xc3\xa9"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(ShowUnprintable(text), want);
}

TEST(QuoteTest, Escapes) {
  struct Case {
    std::string_view text;
    std::string_view want;
  };
  // The NUL case needs an explicit length, because a string_view made from a bare "\0" literal
  // stops at the first zero byte and would be empty. In each invalid sequence, every byte is
  // escaped on its own, as "\xe4\xb8" shows with two escapes.
  const Case cases[] = {
      {"", R"("")"},
      {"abc", R"("abc")"},
      {"a b", R"("a b")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"a\\b", R"("a\\b")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string_view("\0", 1), R"("\x00")"},
      {"\x01\x1b\x1f", R"("\x01\x1b\x1f")"},
      {"\x7f", R"("\x7f")"},
      {"\xc2\x85", R"("\u0085")"},                   // NEL, a C1 control
      {"\xc2\xa0", R"("\u00a0")"},                   // no-break space
      {"\xe2\x80\x8b", R"("\u200b")"},               // zero width space
      {"\xef\xbb\xbf", R"("\ufeff")"},               // byte order mark
      {"\xf3\xa0\x80\x81", R"("\U000e0001")"},       // language tag
      {"\xf3\xb0\x80\x80", R"("\U000f0000")"},       // private use
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},            // é
      {"\xe4\xb8\x80", "\"\xe4\xb8\x80\""},          // 一, a wide character
      {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},  // emoji
      {"e\xcc\x81", "\"e\xcc\x81\""},                // combining acute accent
      {"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},  // the replacement character
      // Bytes that are not valid UTF-8, one escape each.
      {"\xff", R"("\xff")"},
      {"a\x80z", R"("a\x80z")"},
      {"\xc3", R"("\xc3")"},    // cut short at the end
      {"\xc3z", R"("\xc3z")"},  // cut short in the middle
      {"\xe4\xb8", R"("\xe4\xb8")"},
      {"\xc0\xaf", R"("\xc0\xaf")"},                  // overlong "/"
      {"\xe0\x80\xaf", R"("\xe0\x80\xaf")"},          // overlong "/"
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},          // surrogate U+D800
      {"\xf4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},  // beyond U+10FFFF
      {"\xf5\x80\x80\x80", R"("\xf5\x80\x80\x80")"},
  };
  // There is no SCOPED_TRACE here; EXPECT_EQ prints both strings when they differ, and that
  // identifies the case.
  for (const Case& c : cases) {
    EXPECT_EQ(Quote(c.text), c.want);
  }
}

}  // namespace
}  // namespace vesk
