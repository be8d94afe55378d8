// AppleScript string literals and the one script line the daemon hands to
// osascript. Shared by the notifications and by the osascript stand-in, so
// that what one writes the other reads back exactly.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vesk {

// `text` as an AppleScript string literal: in double quotes, every backslash
// doubled and every double quote preceded by a backslash. Whatever `text`
// holds, the result is one literal and nothing after it.
std::string AppleScriptString(std::string_view text);

// Reads one string literal at the start of `text`, as AppleScriptString
// writes it, and removes it from `text`. Accepts only the two escapes that
// writer makes, a backslash before a quote or before a backslash; returns
// nothing for an unterminated literal, any other escape or text that does
// not begin with a double quote (and then leaves `text` unspecified).
std::optional<std::string> ReadAppleScriptString(std::string_view& text);

// A notification as the script line shows it.
struct Notification {
  std::string text;
  std::string title;
};

// `display notification "TEXT" with title "TITLE"`.
std::string NotificationScript(const Notification& notification);

// The inverse of NotificationScript: nothing for any line that is not
// exactly of that form.
std::optional<Notification> ParseNotificationScript(std::string_view line);

}  // namespace vesk
