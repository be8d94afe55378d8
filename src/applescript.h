// AppleScript string literals and the one script line the daemon hands to
// osascript. Shared by the notifications and by the osascript stand-in, so
// that what one writes the other reads back exactly.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vesk {

// A notification as the script line shows it.
struct Notification {
  std::string text;
  std::string title;
};

// `display notification "TEXT" with title "TITLE"`, each of the two an
// AppleScript string literal: in double quotes, every backslash doubled and
// every double quote preceded by a backslash, so that whatever the text
// holds it stays one literal.
std::string NotificationScript(const Notification& notification);

// The inverse of NotificationScript: nothing for any line that is not
// exactly of that form. A literal may hold only the two escapes the writer
// makes, a backslash before a quote or before a backslash.
std::optional<Notification> ParseNotificationScript(std::string_view line);

}  // namespace vesk
