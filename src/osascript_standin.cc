// osascript for systems that have none: it understands the one script the
// daemon sends, `display notification "TEXT" with title "TITLE"`, and shows
// the notification through notify-send. Installed beside vesk only where the
// configure step finds no osascript.
#include <cstdio>
#include <string>
#include <string_view>

#include "applescript.h"
#include "platform.h"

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
  // "--" keeps a title or text that begins with "-" from being read as an
  // option of notify-send.
  vesk::Result<int> run = vesk::platform::RunAndWait(
      "notify-send",
      {"notify-send", "--", notification->title, notification->text});
  if (!run) {
    std::fprintf(stderr, "osascript: cannot deliver the notification: %s\n",
                 run.error().message().c_str());
    return 1;
  }
  return 0;
}
