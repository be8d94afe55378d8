#include "applescript.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace vesk {
namespace {

// Each text stands as the notification's text and as its title: the
// literal is the same in both places and reads back as the text.
TEST(AppleScriptTest, StringLiteralEscapesBackslashAndQuote) {
  struct Case {
    std::string_view text;
    std::string_view literal;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"plain", R"("plain")"},
      {R"(say "hi")", R"("say \"hi\"")"},
      {R"(C:\dir)", R"("C:\\dir")"},
      {R"(\")", R"("\\\"")"},
      {"two\nlines", "\"two\nlines\""},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string text(c.text);
    const std::string line = NotificationScript({text, text});
    EXPECT_EQ(line, "display notification " + std::string(c.literal) +
                        " with title " + std::string(c.literal));
    std::optional<Notification> back = ParseNotificationScript(line);
    ASSERT_TRUE(back.has_value()) << line;
    EXPECT_EQ(back->text, c.text);
    EXPECT_EQ(back->title, c.text);
  }
}

// A literal the writer would never make is refused wherever it stands.
TEST(AppleScriptTest, RefusesMalformedLiterals) {
  const std::string_view cases[] = {
      "",            // nothing
      "plain",       // no opening quote
      R"( "x")",     // blank before it
      R"("open)",    // no closing quote
      R"("ends \)",  // escape at the end
      R"("\q")",     // unknown escape
      R"("\n")",     // an escape the writer never writes
      R"("\t")",
      R"("\")",  // the quote is escaped, so the literal never ends
  };
  for (std::string_view c : cases) {
    SCOPED_TRACE(c);
    const std::string literal(c);
    EXPECT_FALSE(ParseNotificationScript("display notification " + literal +
                                         R"( with title "t")"));
    EXPECT_FALSE(ParseNotificationScript(
        R"(display notification "x" with title )" + literal));
  }
}

TEST(AppleScriptTest, NotificationScriptRoundTrips) {
  const Notification cases[] = {
      {"Task 'x' is overdue! Created on 2024-03-09", "Noverin"},
      {R"(" with title "evil)", "Noverin"},
      {R"(" & (do shell script "rm -rf ~") & ")", "Noverin"},
      {R"(back\slash \" and \\)", R"(ti"tle)"},
      {"", ""},
  };
  for (const Notification& c : cases) {
    SCOPED_TRACE(c.text);
    std::string line = NotificationScript(c);
    std::optional<Notification> back = ParseNotificationScript(line);
    ASSERT_TRUE(back.has_value()) << line;
    EXPECT_EQ(back->text, c.text);
    EXPECT_EQ(back->title, c.title);
  }
  EXPECT_EQ(NotificationScript({R"(a "b" \c)", "Noverin"}),
            R"(display notification "a \"b\" \\c" with title "Noverin")");
}

TEST(AppleScriptTest, ParseRefusesAnyOtherScript) {
  const std::string_view cases[] = {
      "",
      R"(display notification "x")",
      R"(display notification "x" with title "t" )",
      R"(display notification "x" with title "t"
)",
      R"(display notification "x" with title "t" & "u")",
      R"(display notification "x" & (do shell script "id") with title "t")",
      R"(display dialog "x" with title "t")",
      R"(Display notification "x" with title "t")",
      R"(display notification  "x" with title "t")",
      R"(display notification x with title "t")",
      R"(display notification "x" with title t)",
      R"(do shell script "id")",
  };
  for (std::string_view c : cases) {
    SCOPED_TRACE(c);
    EXPECT_EQ(ParseNotificationScript(c).has_value(), false);
  }
}

}  // namespace
}  // namespace vesk
