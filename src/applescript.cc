#include "applescript.h"

namespace vesk {

namespace {

constexpr std::string_view kDisplay = "display notification ";
constexpr std::string_view kWithTitle = " with title ";

// `text` as an AppleScript string literal: in double quotes, every backslash
// doubled and every double quote preceded by a backslash. Whatever `text`
// holds, the result is one literal and nothing after it.
std::string AppleScriptString(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (char c : text) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

// Reads one string literal at the start of `text`, as AppleScriptString
// writes it, and removes it from `text`. Accepts only the two escapes that
// writer makes; returns nothing for an unterminated literal, any other
// escape or text that does not begin with a double quote (and then leaves
// `text` unspecified).
std::optional<std::string> ReadAppleScriptString(std::string_view& text) {
  if (text.empty() || text[0] != '"') return std::nullopt;
  std::string value;
  for (size_t i = 1; i < text.size(); ++i) {
    char c = text[i];
    if (c == '"') {
      text.remove_prefix(i + 1);
      return value;
    }
    if (c != '\\') {
      value += c;
      continue;
    }
    if (++i == text.size()) return std::nullopt;
    switch (text[i]) {
      case '"':
        value += '"';
        break;
      case '\\':
        value += '\\';
        break;
      default:
        return std::nullopt;
    }
  }
  return std::nullopt;
}

}  // namespace

std::string NotificationScript(const Notification& notification) {
  std::string line(kDisplay);
  line += AppleScriptString(notification.text);
  line += kWithTitle;
  line += AppleScriptString(notification.title);
  return line;
}

std::optional<Notification> ParseNotificationScript(std::string_view line) {
  if (!line.starts_with(kDisplay)) return std::nullopt;
  line.remove_prefix(kDisplay.size());
  std::optional<std::string> text = ReadAppleScriptString(line);
  if (!text || !line.starts_with(kWithTitle)) return std::nullopt;
  line.remove_prefix(kWithTitle.size());
  std::optional<std::string> title = ReadAppleScriptString(line);
  if (!title || !line.empty()) return std::nullopt;
  return Notification{std::move(*text), std::move(*title)};
}

}  // namespace vesk
