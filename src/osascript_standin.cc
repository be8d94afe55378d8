// osascript for systems that have none: it understands the one script line
// the daemon sends, `display notification "TEXT" with title "TITLE"`, and
// shows that notification through notify-send (libnotify). An install puts it
// at PREFIX/libexec/vesk/osascript, where the daemon looks when PATH holds no
// osascript.
//
// Whatever a task's name holds must reach the screen as it is, so the text
// is prepared for the two ways notify-send and the notification server would
// otherwise read it: notify-send expands backslash escapes in the body ("\t"
// becomes a tab), and the server reads the body as markup ("<b>" turns bold,
// and a bare "&" or "<" makes some servers drop the whole message).
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "applescript.h"
#include "ascii.h"
#include "platform.h"
#include "process.h"
#include "utf8.h"

namespace {

// `text` as valid UTF-8: each byte that begins no well-formed sequence
// becomes U+FFFD. notify-send aborts on anything else, and the notification
// would be lost for the sake of one bad byte.
std::string ValidUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t pos = 0; pos < text.size();) {
    const size_t start = pos;
    if (vesk::DecodeUtf8(text, &pos)) {
      out.append(text.substr(start, pos - start));
    } else {
      out += vesk::kReplacementCharacter;
    }
  }
  return out;
}

// The notification's body as notify-send passes it on: markup in which the
// text stands for itself, with every backslash doubled because notify-send
// reads "\\" back as one. Control characters that markup cannot hold at all
// (everything below a space but tab and line ends, and DEL) are shown as
// U+FFFD rather than making the server refuse the body.
std::string BodyArgument(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  for (char c : ValidUtf8(text)) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\t':
      case '\n':
      case '\r':
        out += c;
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
          out += vesk::kReplacementCharacter;
        } else {
          out += c;
        }
    }
  }
  return out;
}

// A D-Bus address for the socket at `path`: bytes other than letters,
// digits and "-_/.\*" are written as %XX.
std::string UnixBusAddress(std::string_view path) {
  std::string out = "unix:path=";
  for (char c : path) {
    unsigned char b = static_cast<unsigned char>(c);
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                 (c >= '0' && c <= '9') ||
                 std::string_view("-_/.\\*").find(c) != std::string_view::npos;
    if (plain) {
      out += c;
    } else {
      out += '%';
      out += vesk::kHexDigits[b >> 4];
      out += vesk::kHexDigits[b & 0xF];
    }
  }
  return out;
}

// This process's environment for notify-send. A daemon started from ssh, a
// console or cron has no DBUS_SESSION_BUS_ADDRESS, and notify-send would
// find no bus; the user's session bus is then named where one is running.
std::vector<std::string> NotifySendEnvironment() {
  std::vector<std::string> env = vesk::platform::Environment();
  std::optional<std::string> address =
      vesk::platform::GetEnv("DBUS_SESSION_BUS_ADDRESS");
  if (address && !address->empty()) return env;
  std::optional<std::string> socket = vesk::platform::UserSessionBusSocket();
  if (!socket) return env;
  std::erase_if(env, [](const std::string& entry) {
    return entry.starts_with("DBUS_SESSION_BUS_ADDRESS=");
  });
  env.push_back("DBUS_SESSION_BUS_ADDRESS=" + UnixBusAddress(*socket));
  return env;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || std::string_view(argv[1]) != "-e") {
    std::fprintf(stderr,
                 "usage: osascript -e 'display notification \"TEXT\" with "
                 "title \"TITLE\"'\n");
    return 2;
  }
  std::optional<vesk::Notification> notification =
      vesk::ParseNotificationScript(argv[2]);
  if (!notification) {
    std::fprintf(stderr,
                 "osascript: unsupported script (only display notification "
                 "\"TEXT\" with title \"TITLE\" is understood): %s\n",
                 argv[2]);
    return 1;
  }
  // The title is plain text to the server and notify-send passes it on as it
  // is. "--" keeps a title or body that begins with "-" from being read as
  // an option; task-past-due is the freedesktop theme's icon for just this.
  vesk::Result<int> run = vesk::platform::RunAndWait(
      "notify-send",
      {"notify-send", "-a", "vesk", "-i", "task-past-due", "--",
       ValidUtf8(notification->title), BodyArgument(notification->text)},
      NotifySendEnvironment());
  if (!run) {
    std::fprintf(stderr, "osascript: notify-send failed: %s\n",
                 run.error().Message().c_str());
    return 1;
  }
  return 0;
}
