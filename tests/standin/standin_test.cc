// The osascript stand-in as a process: what it hands notify-send (a recording
// fake first on PATH), which session bus it names, how it reports failures,
// how an installed daemon finds it, and, where the packages are there, a
// notification that really reaches a notification server over D-Bus.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "applescript.h"
#include "platform.h"
#include "process.h"
#include "signals.h"
#include "support/files.h"
#include "support/fixture.h"
#include "support/process.h"
#include "support/recorder.h"

namespace vesk::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Paths of the built programs, fixed when the test binary is compiled: kDaemonHelper is installed
// as bin/vesk and kRemind as vesk-remind.
const std::string kStandin = VESK_OSASCRIPT_STANDIN;
const std::string kDaemonHelper = VESK_DAEMON_HELPER;
const std::string kRemind = VESK_REMIND;

// What the stand-in puts before the title and the body.
const Call kOptions = {"-a", "vesk", "-i", "task-past-due", "--"};

// Each test has its own root. It holds a fake directory whose notify-send records its calls, an
// empty directory used as a PATH where nothing is found, and the record file that RecordedCalls
// reads.
class StandinTest : public ProcessTest {
 protected:
  // "standin-test" becomes part of the temporary root's name.
  StandinTest() : ProcessTest("standin-test") {}

  void SetUp() override {
    fake_ = RecordingStandIns({"notify-send"});
    // A PATH of just empty_ makes every executable lookup fail, which the failure cases rely on.
    empty_ = Root() + "/empty";
    ASSERT_EQ(mkdir(empty_.c_str(), 0755), 0);
    // record_ reaches the children through VESK_RECORD_FILE. Tests unlink it before each case, so
    // only that case's calls are read.
    record_ = RecordFile();
  }

  // The environment of the programs under test, with `changes`
  // ("NAME=value" replaces or adds, "NAME" alone removes).
  Env MakeEnv(const Env& changes = {}) const {
    // By default the bus address names a path that does not exist. Nothing reaches a real bus
    // unless a test changes it, and the bus test can check that a named address is kept.
    return WithChanges({"PATH=" + fake_, "HOME=" + Home(), "TMPDIR=" + Tmpdir(),
                        "VESK_RECORD_FILE=" + record_,
                        "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus"},
                       changes);
  }

  // Runs the stand-in on `script` and gives its status.
  int RunStandin(const std::string& script, const Env& changes = {}) {
    return WaitWithin(
        Start({kStandin, "-e", script}, MakeEnv(changes), "standin"));
  }

  // A listening Unix socket at `path`, as a session bus has; closed with the
  // test's process.
  void MakeSocket(const std::string& path) {
    // The socket only has to exist and listen at the path; no connection is ever accepted on it.
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    // FD_CLOEXEC keeps the listening socket from being inherited by programs that Start executes.
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    // sun_path must hold the path plus its terminating NUL, so the check is strict; the memcpy
    // copies size()+1 bytes for that NUL.
    ASSERT_LT(path.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address),
              0);
    ASSERT_EQ(listen(fd, 1), 0);
    // The socket stays open until the destructor, so the bus path keeps a listener for the whole
    // test.
    sockets_.push_back(fd);
  }

  // Closing does not unlink the socket files; they go when the root directory is removed.
  ~StandinTest() override {
    for (int fd : sockets_) close(fd);
  }

  std::string fake_, empty_, record_;
  std::vector<int> sockets_;
};

std::string Script(const std::string& text, const std::string& title) {
  return vesk::NotificationScript({text, title});
}

// --- What notify-send gets
// ----------------------------------------------------

TEST_F(StandinTest, TextReachesNotifySendExactly) {
  // notify-send reads backslash escapes in the body, and the server reads
  // the body as markup; the title is plain text on both counts.
  struct Case {
    const char* what;
    std::string text;
    std::string body;  // what notify-send must be given
  };
  // Worked examples: C:\temp becomes C:\\temp, otherwise notify-send would read \t as a tab; <b>
  // becomes &lt;b&gt; so the server shows it as text. BEL, ESC and DEL become U+FFFD, while
  // newline, carriage return and tab pass unchanged. In these cases each byte of invalid UTF-8
  // gets its own U+FFFD: \xed\xa0\x80 gives three and \xc0\xaf gives two.
  const Case cases[] = {
      {"a message", "Task 'Pay rent' is overdue! Created on 2024-03-09",
       "Task 'Pay rent' is overdue! Created on 2024-03-09"},
      {"backslashes", R"(C:\temp\new \\server\ end\)",
       R"(C:\\temp\\new \\\\server\\ end\\)"},
      {"escapes notify-send knows", R"(\n \t \101 \x)", R"(\\n \\t \\101 \\x)"},
      {"markup", "<b>bold</b> <i>x</i>",
       "&lt;b&gt;bold&lt;/b&gt; &lt;i&gt;x&lt;/i&gt;"},
      {"a bare ampersand and less-than", "Tom & Jerry < 3",
       "Tom &amp; Jerry &lt; 3"},
      {"an entity as text", "&amp; &lt;", "&amp;amp; &amp;lt;"},
      {"quotes", R"(say "hi" and 'bye')", R"(say "hi" and 'bye')"},
      {"leading dashes", "-u critical --help", "-u critical --help"},
      {"non-ASCII", "Café, 日本語, 🎉", "Café, 日本語, 🎉"},
      {"line ends and tabs", "one\ntwo\r\n\tthree", "one\ntwo\r\n\tthree"},
      {"control characters", "bell\a esc\x1b[1m del\x7f",
       "bell\uFFFD esc\uFFFD[1m del\uFFFD"},
      {"invalid UTF-8", "a\xff b\xc3 c\xed\xa0\x80 d\xf4\x90\x80\x80 e\xc0\xaf",
       "a\uFFFD b\uFFFD c\uFFFD\uFFFD\uFFFD d\uFFFD\uFFFD\uFFFD\uFFFD "
       "e\uFFFD\uFFFD"},
      {"everything at once", R"(-<a href="x">\ & é)",
       R"(-&lt;a href="x"&gt;\\ &amp; é)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Clearing the record makes the one expected call the only one compared.
    unlink(record_.c_str());
    EXPECT_EQ(RunStandin(Script(c.text, "Noverin")), 0) << Errors("standin");
    EXPECT_EQ(Errors("standin"), "");
    // The recorded call is kOptions, then the title, then the escaped body, and exactly one call
    // is expected per run.
    EXPECT_EQ(RecordedCalls(record_),
              std::vector<Call>{Concat(kOptions, {"Noverin", c.body})});
  }
}

TEST_F(StandinTest, TitleIsPlainText) {
  // A leading dash, a backslash, an ampersand, markup and quotes must all arrive byte for byte.
  // The title follows the -- that ends kOptions, and none of the body's escaping applies to it.
  const std::string title = R"(-A\B & <c> "d")";
  ASSERT_EQ(RunStandin(Script("x", title)), 0) << Errors("standin");
  EXPECT_EQ(RecordedCalls(record_),
            std::vector<Call>{Concat(kOptions, {title, "x"})});
}

// --- Which bus --------------------------------------------------------------

TEST_F(StandinTest, FindsTheUserSessionBusWhenNoneIsNamed) {
  // runtime and odd get real listening sockets named bus, plain gets a regular file named bus, and
  // bare gets nothing.
  const std::string runtime = Root() + "/run";
  // A space, comma, equals sign, percent sign, semicolon and a non-ASCII letter must each be
  // percent-encoded in the address. é becomes its two UTF-8 bytes, %c3%a9, in lower-case hex.
  const std::string odd = Root() + "/run dir,=%;é";
  const std::string plain = Root() + "/plain";
  const std::string bare = Root() + "/bare";
  for (const std::string& dir : {runtime, odd, plain, bare}) {
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  }
  MakeSocket(runtime + "/bus");
  MakeSocket(odd + "/bus");
  WriteFile(plain + "/bus", "");
  // Without XDG_RUNTIME_DIR the system's own place is looked at; whether a
  // bus is there depends on the machine.
  std::string systemBus = "/run/user/" + std::to_string(getuid()) + "/bus";
  struct stat info;
  // Only a socket counts, matching the plain case where a regular file named bus is passed over.
  bool systemHasBus =
      stat(systemBus.c_str(), &info) == 0 && S_ISSOCK(info.st_mode);

  const std::string kName = "DBUS_SESSION_BUS_ADDRESS";
  struct Case {
    const char* what;
    Env changes;
    std::string seen;  // the variable as notify-send sees it
  };
  // An empty address is handled like an unset one, and an empty runtime directory like a missing
  // one. Where no usable socket is found, seen is kName alone, the same bare-name form Env uses
  // for an unset variable.
  const Case cases[] = {
      {"a named bus is kept",
       {"XDG_RUNTIME_DIR=" + runtime},
       kName + "=unix:path=/nonexistent/bus"},
      {"unset",
       {kName, "XDG_RUNTIME_DIR=" + runtime},
       kName + "=unix:path=" + runtime + "/bus"},
      {"empty",
       {kName + "=", "XDG_RUNTIME_DIR=" + runtime},
       kName + "=unix:path=" + runtime + "/bus"},
      {"a path that needs escapes",
       {kName, "XDG_RUNTIME_DIR=" + odd},
       kName + "=unix:path=" + Root() + "/run%20dir%2c%3d%25%3b%c3%a9/bus"},
      {"a file that is no socket", {kName, "XDG_RUNTIME_DIR=" + plain}, kName},
      {"no bus there", {kName, "XDG_RUNTIME_DIR=" + bare}, kName},
      {"no runtime directory",
       {kName, "XDG_RUNTIME_DIR"},
       systemHasBus ? kName + "=unix:path=" + systemBus : kName},
      {"an empty runtime directory",
       {kName, "XDG_RUNTIME_DIR="},
       systemHasBus ? kName + "=unix:path=" + systemBus : kName},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    unlink(record_.c_str());
    Env changes = c.changes;
    // VESK_RECORD_ENV makes the recorder add the variable to what it records, which is why each
    // expected call has a third entry after the title and body.
    changes.push_back("VESK_RECORD_ENV=" + kName);
    ASSERT_EQ(RunStandin(Script("x", "t"), changes), 0) << Errors("standin");
    EXPECT_EQ(RecordedCalls(record_),
              std::vector<Call>{Concat(kOptions, {"t", "x", c.seen})});
  }
}

// --- Failures ---------------------------------------------------------------

TEST_F(StandinTest, FailsWithItsReason) {
  const std::string good = Script("x", "t");
  struct Case {
    const char* what;
    std::vector<std::string> argv;
    Env changes;
    int status;
    std::string error;  // the beginning of its standard error
  };
  // Status 2 means a wrong command line and prints the usage text. Status 1 means the script is
  // not understood or notify-send cannot run or fails. A good script with anything appended is
  // rejected. Of notify-send's own standard error, only the "Cannot autolaunch" line is quoted,
  // without the blank line or GLib warning before it.
  const Case cases[] = {
      {"no arguments", {kStandin}, {}, 2, "usage: osascript -e "},
      {"no -e", {kStandin, good}, {}, 2, "usage: osascript -e "},
      {"another option", {kStandin, "-l", good}, {}, 2, "usage: osascript -e "},
      {"two scripts",
       {kStandin, "-e", good, "-e", good},
       {},
       2,
       "usage: osascript -e "},
      {"another script",
       {kStandin, "-e", R"(do shell script "id")"},
       {},
       1,
       "osascript: unsupported script"},
      {"more after the line",
       {kStandin, "-e", good + R"( & "x")"},
       {},
       1,
       "osascript: unsupported script"},
      {"no notify-send",
       {kStandin, "-e", good},
       {"PATH=" + empty_},
       1,
       "osascript: notify-send failed: exec: \"notify-send\": executable "
       "file not found in $PATH\n"},
      {"notify-send fails silently",
       {kStandin, "-e", good},
       {"VESK_RECORD_EXIT=1"},
       1,
       "osascript: notify-send failed: exit status 1\n"},
      {"notify-send says why",
       {kStandin, "-e", good},
       {"VESK_RECORD_EXIT=1",
        "VESK_RECORD_STDERR=\n(notify-send:1): GLib-WARNING **: noise\n"
        "Cannot autolaunch D-Bus without X11 $DISPLAY\n"},
       1,
       "osascript: notify-send failed: exit status 1: Cannot autolaunch D-Bus "
       "without X11 $DISPLAY\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Start is called directly, not through RunStandin, because each case has its own argv.
    int status = WaitWithin(Start(c.argv, MakeEnv(c.changes), "standin"));
    EXPECT_EQ(status, c.status) << status;
    EXPECT_TRUE(Errors("standin").starts_with(c.error)) << Errors("standin");
    // Failures write only to standard error.
    EXPECT_EQ(Output("standin"), "");
  }
}

// --- How an installed daemon finds it
// ------------------------------------------

// macOS has an osascript of its own, and the daemon never looks elsewhere
// there.
#if !defined(__APPLE__)
TEST_F(StandinTest, DaemonUsesTheStandinBesideItWhenPathHasNoOsascript) {
  // The install layout: PREFIX/bin/vesk and PREFIX/libexec/vesk/osascript.
  const std::string prefix = Root() + "/prefix";
  const std::string vesk = prefix + "/bin/vesk";
  const std::string installed = prefix + "/libexec/vesk/osascript";
  fs::create_directories(prefix + "/bin");
  fs::create_directories(prefix + "/libexec/vesk");
  fs::copy_file(kDaemonHelper, vesk);
  const std::string withOsascript = Root() + "/with-osascript";
  ASSERT_EQ(mkdir(withOsascript.c_str(), 0755), 0);
  ASSERT_EQ(symlink(RecorderProgram().c_str(),
                    (withOsascript + "/osascript").c_str()),
            0);
  ASSERT_EQ(mkdir((Home() + "/.vesk").c_str(), 0755), 0);
  // The JSON "\\" is a single backslash. The stored name thus holds a backslash, an ampersand and
  // markup, and the daemon's text differs from the body notify-send receives.
  WriteFile(Home() + "/.vesk/tasks.json",
            R"([{"id":1,"name":"C:\\temp & <b>","done":false,"priority":1,)"
            R"("created_at":"2024-03-09T10:00:00Z"}])");
  const std::string text =
      R"(Task 'C:\temp & <b>' is overdue! Created on 2024-03-09)";
  // The backslash is doubled, and & < > are turned into entities, as in
  // TextReachesNotifySendExactly.
  const std::string body =
      R"(Task 'C:\\temp &amp; &lt;b&gt;' is overdue! Created on 2024-03-09)";

  struct Case {
    const char* what;
    bool install;
    std::string path;
    Call call;         // what the recorder saw, if anything
    std::string line;  // what the daemon printed, if anything
  };
  const Case cases[] = {
      {"osascript on PATH comes first",
       true,
       withOsascript,
       {"-e", Script(text, "Noverin")},
       ""},
      {"the stand-in beside it", true, fake_,
       Concat(kOptions, {"Noverin", body}), ""},
      {"the stand-in finds no notify-send",
       true,
       empty_,
       {},
       "Failed to send notification on macOS: exit status 1: osascript: "
       "notify-send failed: exec: \"notify-send\": executable file not found "
       "in $PATH\n"},
      {"nothing installed",
       false,
       empty_,
       {},
       "Failed to send notification on macOS: exec: \"osascript\": "
       "executable file not found in $PATH\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    unlink(record_.c_str());
    unlink(installed.c_str());
    if (c.install) fs::copy_file(kStandin, installed);
    // The PATH given here replaces MakeEnv's fake_ PATH, following MakeEnv's rule that
    // "NAME=value" replaces.
    pid_t daemon = Start(
        {vesk},
        MakeEnv({"VESK_DAEMON=1", "VESK_TEST_PERIOD_MS=100", "PATH=" + c.path}),
        "daemon");
    // When no call is expected, the test waits until the daemon has printed at least as many bytes
    // as the expected line, then compares only the start.
    if (c.call.empty()) {
      EXPECT_TRUE(
          Eventually([&] { return Output("daemon").size() >= c.line.size(); }));
      EXPECT_TRUE(Output("daemon").starts_with(c.line)) << Output("daemon");
    } else {
      // The test waits for the first recorded call and checks only that one; the daemon must have
      // printed nothing.
      EXPECT_TRUE(Eventually([&] { return !RecordedCalls(record_).empty(); }));
      std::vector<Call> calls = RecordedCalls(record_);
      ASSERT_FALSE(calls.empty());
      EXPECT_EQ(calls[0], c.call);
      EXPECT_EQ(Output("daemon"), "");
    }
    // On SIGTERM the daemon must exit with status 0.
    kill(daemon, SIGTERM);
    EXPECT_EQ(WaitWithin(daemon), 0);
  }
}

// vesk-remind shows a task's reminder at once through the same stand-in and
// with the same call as the daemon's check; its status says whether it
// arrived.
TEST_F(StandinTest, RemindShowsOneTasksReminderNowAsTheDaemonWould) {
  const std::string libexec = Root() + "/prefix/libexec/vesk";
  fs::create_directories(libexec);
  fs::copy_file(kRemind, libexec + "/vesk-remind");
  fs::copy_file(kStandin, libexec + "/osascript");
  ASSERT_EQ(mkdir((Home() + "/.vesk").c_str(), 0755), 0);
  // Task 2 is neither old nor pending: the reminder is shown all the same.
  WriteFile(Home() + "/.vesk/tasks.json",
            R"([{"id":1,"name":"Renew passport","done":false,"priority":1,)"
            R"("created_at":"2024-03-09T10:00:00Z"},)"
            R"({"id":2,"name":"Say \"hi\" & <b>","done":true,"priority":3,)"
            R"("created_at":"2099-01-02T23:30:00-05:00"},)"
            R"({"id":3,"name":"nul\u0000here","done":false,"priority":3,)"
            R"("created_at":"2024-03-09T10:00:00Z"}])");

  struct Case {
    const char* what;
    std::string id;
    std::string path;
    int status;
    Call call;          // what notify-send got, if it ran
    std::string error;  // what vesk-remind wrote to standard error
  };
  // "0x1" is taken as ID 1, while "1x" is a usage error with status 2. A missing ID gives status 1
  // and sends nothing. Task 2 is done and task 3 has a NUL byte in its name, yet both are shown,
  // the NUL as U+FFFD.
  const Case cases[] = {
      {"an overdue task", "1", fake_, 0,
       Concat(kOptions, {"Noverin",
                         "Task 'Renew passport' is overdue! Created on "
                         "2024-03-09"}),
       ""},
      {"any task, quotes and markup kept", "2", fake_, 0,
       Concat(kOptions, {"Noverin",
                         "Task 'Say \"hi\" &amp; &lt;b&gt;' is "
                         "overdue! Created on 2099-01-02"}),
       ""},
      {"a NUL byte in the name, shown as other control characters are", "3",
       fake_, 0,
       Concat(kOptions, {"Noverin",
                         "Task 'nul\uFFFDhere' is overdue! "
                         "Created on 2024-03-09"}),
       ""},
      {"a number written as vesk's options take it", "0x1", fake_, 0,
       Concat(kOptions, {"Noverin",
                         "Task 'Renew passport' is overdue! Created on "
                         "2024-03-09"}),
       ""},
      {"no such task", "9", fake_, 1, {}, "task with ID 9 not found\n"},
      {"not a number", "1x", fake_, 2, {}, "Usage: vesk-remind ID\n"},
      {"no notify-send",
       "1",
       empty_,
       1,
       {},
       "Failed to send notification on macOS: exit status 1: osascript: "
       "notify-send failed: exec: \"notify-send\": executable file not found "
       "in $PATH\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    unlink(record_.c_str());
    // vesk-remind is run by its full path, and PATH alone decides whether notify-send is found.
    int status = WaitWithin(Start({libexec + "/vesk-remind", c.id},
                                  MakeEnv({"PATH=" + c.path}), "remind"));
    EXPECT_EQ(status, c.status) << status;
    EXPECT_TRUE(Errors("remind").starts_with(c.error)) << Errors("remind");
    EXPECT_EQ(Output("remind"), "");
    std::vector<Call> calls = RecordedCalls(record_);
    // When a call is expected it must be the only one; otherwise notify-send must not have run at
    // all.
    if (c.call.empty()) {
      EXPECT_TRUE(calls.empty());
    } else {
      ASSERT_EQ(calls.size(), 1u);
      EXPECT_EQ(calls[0], c.call);
    }
  }
}
#endif  // !__APPLE__

// --- A real notification server
// ------------------------------------------------

TEST_F(StandinTest, NotificationReachesARealServer) {
  // The test is skipped unless all six programs are found with FindInPath.
  for (const char* program : {"dbus-daemon", "dbus-monitor", "dbus-send",
                              "notify-send", "Xvfb", "dunst"}) {
    std::string name = program;
    if (!vesk::platform::FindInPath(name)) {
      GTEST_SKIP() << name << " is not installed";
    }
  }
  // The session bus in a runtime directory of our own, where the stand-in
  // is to find it with DBUS_SESSION_BUS_ADDRESS unset; an X server of its own
  // for the notification server to draw on.
  const std::string runtime = Root() + "/run";
  ASSERT_EQ(mkdir(runtime.c_str(), 0700), 0);
  const std::string address = "unix:path=" + runtime + "/bus";
  // A plain system PATH without the fake directory, so the real notify-send runs.
  const std::string system = "/usr/bin:/bin";
  auto program = [](const char* name) {
    return *vesk::platform::FindInPath(name);
  };
  Env session = {"PATH=" + system, "HOME=" + Home(),
                 "DBUS_SESSION_BUS_ADDRESS=" + address,
                 "XDG_RUNTIME_DIR=" + runtime};
  // With --print-address=1 the bus writes its address to standard output once it listens. Waiting
  // for that output means the socket exists before any client connects.
  Start({program("dbus-daemon"), "--session", "--nofork", "--nopidfile",
         "--address=" + address, "--print-address=1"},
        session, "bus");
  ASSERT_TRUE(Eventually([&] { return !Output("bus").empty(); }))
      << Errors("bus");
  // -displayfd 1 makes Xvfb write its display number and a newline when it is ready; the newline
  // is then cut off and a colon put in front, so "99\n" gives ":99".
  Start({program("Xvfb"), "-displayfd", "1", "-screen", "0", "640x480x24",
         "-nolisten", "tcp"},
        session, "x");
  ASSERT_TRUE(Eventually([&] { return Output("x").ends_with("\n"); }))
      << Errors("x");
  std::string display = ":" + Output("x").substr(0, Output("x").size() - 1);
  const std::string config = Root() + "/dunstrc";
  WriteFile(config, "[global]\n");
  Env withDisplay = session;
  withDisplay.push_back("DISPLAY=" + display);
  Start({program("dunst"), "-config", config}, withDisplay, "server");
  ASSERT_TRUE(Eventually(
      [&] {
        WaitWithin(
            Start({program("dbus-send"), "--session", "--print-reply",
                   "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                   "org.freedesktop.DBus.NameHasOwner",
                   "string:org.freedesktop.Notifications"},
                  session, "owner"));
        return Output("owner").find("boolean true") != std::string::npos;
      },
      15s))
      << Errors("server");
  // The monitor only shows Notify method calls on the Notifications interface.
  Start({program("dbus-monitor"), "--session",
         "interface='org.freedesktop.Notifications',member='Notify'"},
        session, "monitor");
  // The monitor's own connection shows first, once it is listening.
  ASSERT_TRUE(Eventually([&] {
    return Output("monitor").find("NameLost") != std::string::npos;
  })) << Errors("monitor");

  const std::string text =
      R"(Task 'C:\temp <b>&' is overdue! Created on 2024-03-09)";
  Env changes = {"DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR=" + runtime,
                 "PATH=" + system};
  ASSERT_EQ(RunStandin(Script(text, "Noverin"), changes), 0)
      << Errors("standin");
  // What went over the bus: the application, the icon, the title and the
  // body as markup that shows the name exactly (one backslash, as typed).
  const std::string expected =
      "   string \"vesk\"\n"
      "   uint32 0\n"
      "   string \"task-past-due\"\n"
      "   string \"Noverin\"\n"
      "   string \"Task 'C:\\temp &lt;b&gt;&amp;' is overdue! Created on "
      "2024-03-09\"\n";
  EXPECT_TRUE(Eventually([&] {
    return Output("monitor").find(expected) != std::string::npos;
  })) << Output("monitor");
}

}  // namespace
}  // namespace vesk::test
