// The views as the built program prints them: the bytes on standard output
// for the grouped list, the table, the summary and the archive.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"

namespace vesk::e2e {
namespace {

const std::string kEsc = "\033";

class ViewsTest : public VeskTest {
 protected:
  // Done tasks are dated in the future, so that archiving leaves them be.
  void WriteExample() {
    WriteFile(
        TaskFile(),
        "[" + TaskJson(1, "Buy milk", false, 2, "2024-05-01T10:00:00Z") + "," +
            TaskJson(2, "Write report", true, 1, "2999-05-02T10:00:00+02:00") +
            "," +
            TaskJson(3, "Call the plumber", false, 1,
                     "2024-05-03T23:30:00-05:00") +
            "," +
            TaskJson(4, "Water plants", false, 3, "2024-05-04T00:00:00Z") +
            "]");
  }
};

TEST_F(ViewsTest, GroupedListPrintsTheExampleByteForByte) {
  WriteExample();
  RunResult r = Run({"-l"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "\nHigh Priority:\n" + kEsc + "[31m★" + kEsc + "[0m " +
                       kEsc + "[0mCall the plumber [3]\n" + kEsc + "[31m★" +
                       kEsc + "[0m " + kEsc + "[9mWrite report" + kEsc +
                       "[0m [2]\n"
                       "\nMedium Priority:\n" +
                       kEsc + "[33m★" + kEsc + "[0m " + kEsc +
                       "[0mBuy milk [1]\n"
                       "\nLow Priority:\n" +
                       kEsc + "[32m★" + kEsc + "[0m " + kEsc +
                       "[0mWater plants [4]\n");
  EXPECT_EQ(r.err, "");
}

// The select-graphic-rendition sequences of `text` (ESC [ codes m), each
// as its list of codes ("" reads as 0).
std::vector<std::vector<int>> Sequences(const std::string& text) {
  std::vector<std::vector<int>> sequences;
  for (size_t at = text.find(kEsc + "["); at != std::string::npos;
       at = text.find(kEsc + "[", at + 1)) {
    const size_t end = text.find('m', at);
    if (end == std::string::npos) break;
    std::vector<int> codes;
    std::stringstream list(text.substr(at + 2, end - at - 2));
    for (std::string code; std::getline(list, code, ';');) {
      codes.push_back(code.empty() ? 0 : std::stoi(code));
    }
    if (codes.empty()) codes.push_back(0);
    sequences.push_back(codes);
  }
  return sequences;
}

// Whether an SGR code selects a colour: a foreground or background, plain,
// bright or extended.
bool IsColourCode(int code) {
  return (code >= 30 && code <= 49) || (code >= 90 && code <= 107);
}

// The codes of `text` that are neither colours nor resets, in order: the
// text attributes such as bold (1) and strike-through (9).
std::vector<int> Attributes(const std::string& text) {
  std::vector<int> attributes;
  for (const std::vector<int>& codes : Sequences(text)) {
    for (int code : codes) {
      if (code != 0 && !IsColourCode(code)) attributes.push_back(code);
    }
  }
  return attributes;
}

// NO_COLOR set and not empty takes the colours out of the views and nothing
// else: the text and its attributes (the strike-through of a done task, the
// table's bold header) stay. Unset or empty, the views are as coloured as
// ever.
TEST_F(ViewsTest, NoColorTakesOutTheColoursAndNothingElse) {
  WriteExample();
  WriteFile(ArchiveFile(), "[" +
                               TaskJson(5, "File the tax return", true, 2,
                                        "2024-04-01T10:00:00Z") +
                               "]");
  struct View {
    std::vector<std::string> args;
    bool coloured;     // whether the view colours anything at all
    std::string kept;  // a piece of the output under NO_COLOR; "" for none
  };
  const View views[] = {
      {{"-l"}, true, "★ " + kEsc + "[9mWrite report" + kEsc + "[0m [2]\n"},
      {{"-l", "-t"}, true, "│" + kEsc + "[1m  ID  " + kEsc + "[0m│"},
      {{"-s"}, false, ""},
      {{"-v"}, false, ""}};
  for (const View& view : views) {
    const std::string what = view.args.size() == 1 ? view.args[0] : "-l -t";
    const RunResult unset = Run(view.args);
    const RunResult empty = Run(view.args, {.env = {{"NO_COLOR", ""}}});
    // Any value but the empty one turns colour off, "0" too.
    const RunResult one = Run(view.args, {.env = {{"NO_COLOR", "1"}}});
    const RunResult zero = Run(view.args, {.env = {{"NO_COLOR", "0"}}});
    for (const RunResult* r : {&unset, &empty, &one, &zero}) {
      EXPECT_EQ(r->status, 0) << what;
      EXPECT_EQ(r->err, "") << what;
    }
    EXPECT_EQ(unset.out.find(kEsc) != std::string::npos, view.coloured)
        << what << ":\n"
        << unset.out;
    EXPECT_EQ(empty.out, unset.out) << what;
    for (const RunResult* set : {&one, &zero}) {
      for (const std::vector<int>& codes : Sequences(set->out)) {
        for (int code : codes) {
          EXPECT_FALSE(IsColourCode(code)) << what << ": " << code;
        }
      }
      EXPECT_EQ(Attributes(set->out), Attributes(unset.out)) << what;
      EXPECT_EQ(WithoutSequences(set->out), WithoutSequences(unset.out))
          << what;
      if (view.kept.empty()) {
        EXPECT_EQ(set->out.find(kEsc), std::string::npos) << what;
      } else {
        EXPECT_NE(set->out.find(view.kept), std::string::npos) << what << ":\n"
                                                               << set->out;
      }
    }
  }
}

TEST_F(ViewsTest, TableRowsUseTheStoredOffsetsDate) {
  WriteExample();
  RunResult r = Run({"-l", "-t"});
  const std::string bar = kEsc + "[34m│" + kEsc + "[0m";
  // The plumber's time is 04:30 UTC on 4 May, but it was written on 3 May.
  EXPECT_NE(r.out.find(bar + "   3  " + bar + "  " + kEsc + "[31m★★★" + kEsc +
                       "[0m       " + bar + "  " + kEsc + "[33mPending" + kEsc +
                       "[0m    " + bar + "  Call the plumber  " + bar +
                       "  2024-05-03  " + bar + "\n"),
            std::string::npos)
      << r.out;
  EXPECT_TRUE(r.out.ends_with("╯" + kEsc + "[0m\n"));
  EXPECT_EQ(r.err, "");
}

TEST_F(ViewsTest, EastAsianModeNarrowsThePriorityPadding) {
  WriteFile(TaskFile(),
            "[" + TaskJson(1, "a", false, 1, "2024-05-01T00:00:00Z") + "]");
  const std::string stars = kEsc + "[31m★★★" + kEsc + "[0m";
  struct Case {
    const char* what;
    std::map<std::string, std::string> env;
    std::string padding;
  };
  const Case cases[] = {
      {"no locale", {}, "     "},
      {"Japanese UTF-8 locale", {{"LANG", "ja_JP.UTF-8"}}, "  "},
      {"override on", {{"VESK_EAST_ASIAN_WIDTH", "1"}}, "  "},
      {"override off beats the locale",
       {{"LANG", "ja_JP.UTF-8"}, {"VESK_EAST_ASIAN_WIDTH", "0"}},
       "     "},
  };
  for (const Case& c : cases) {
    RunResult r = Run({"-l", "-t"}, {.env = c.env});
    // Eight columns: the stars take three (or six) and padding the rest,
    // then the cell's two spaces.
    EXPECT_NE(r.out.find("  " + stars + c.padding + "  " + kEsc + "[34m│"),
              std::string::npos)
        << c.what << "\n"
        << r.out;
  }
}

TEST_F(ViewsTest, SummaryLines) {
  WriteFile(TaskFile(),
            "[" + TaskJson(1, "a", true, 1, "2999-01-01T00:00:00Z") + "," +
                TaskJson(2, "b", false, 7, "2024-01-01T00:00:00Z") + "," +
                TaskJson(3, "c", false, 2, "2024-01-01T00:00:00Z") + "]");
  EXPECT_EQ(Run({"-s"}).out,
            "Task Summary:\nTotal tasks: 3\nCompleted tasks: 1 (33.33%)\n"
            "Incomplete tasks: 2 (66.67%)\n");
}

// Each archived task is its name and the date of its creation in the
// offset stored with it, whatever the name holds.
TEST_F(ViewsTest, ArchiveLines) {
  struct Case {
    const char* what;
    const char* archive;  // the archive file; none when null
    std::string out;
  };
  const Case cases[] = {
      {"no file", nullptr, "No archived tasks available!\n"},
      {"null", "null", "No archived tasks available!\n"},
      {"empty", "[]", "No archived tasks available!\n"},
      {"names and dates",
       // Midnight UTC on 1 May is still 30 April at -01:00; 23:00 UTC on
       // 30 April is already 1 May at +02:00.
       R"([{"id":5,"name":"Buy milk","done":true,"priority":2,)"
       R"("created_at":"2024-04-30T23:00:00-01:00"},)"
       R"({"id":6,"name":"Pay rent","done":true,"priority":9,)"
       R"("created_at":"2024-05-01T01:00:00+02:00"},)"
       R"({"name":""},)"
       R"({"id":8,"name":"two\nlines","done":false,"priority":1,)"
       R"("created_at":"2024-05-04T10:00:00Z"}])",
       "Archived Tasks:\nBuy milk - 2024-04-30\nPay rent - 2024-05-01\n"
       " - 0001-01-01\ntwo\nlines - 2024-05-04\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.archive != nullptr) WriteFile(ArchiveFile(), c.archive);
    const RunResult r = Run({"-v"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
  }
}

TEST_F(ViewsTest, EmptyStoreMessages) {
  EXPECT_EQ(Run({"-l"}).out, "No tasks available!\n");
  EXPECT_EQ(Run({"-l", "-t"}).out, "No tasks available!\n");
  EXPECT_EQ(Run({"-s"}).out, "No tasks available to summarize!\n");
  EXPECT_EQ(Run({"-v"}).out, "No archived tasks available!\n");
  EXPECT_FALSE(Exists(ArchiveFile()));
  // Only priorities outside 1 to 3: nothing at all from the list.
  WriteFile(TaskFile(),
            "[" + TaskJson(1, "x", false, 0, "2024-01-01T00:00:00Z") + "]");
  EXPECT_EQ(Run({"-l"}).out, "");
}

TEST_F(ViewsTest, TheTableEndsAtTheFirstFailedWrite) {
  // A table of some megabytes, far more than a pipe holds.
  std::string json = "[";
  for (int i = 1; i <= 10000; ++i) {
    if (i > 1) json += ",";
    json += TaskJson(i, "task " + std::to_string(i) + " of a long list", false,
                     1 + i % 3, "2024-05-01T00:00:00Z");
  }
  WriteFile(TaskFile(), json + "]");
  const std::string table = Run({"-l", "-t"}).out;

  // Writes to the pipe fail at once while it is full, instead of waiting.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  for (int fd : fds) {
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    fcntl(fd, F_SETFL, O_NONBLOCK);
  }
  auto view = std::async(std::launch::async, [this, &fds] {
    return Run({"-l", "-t"}, {.stdoutFd = fds[1]});
  });
  std::string got;
  const auto drain = [&] {
    char buffer[65536];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) {
      got.append(buffer, static_cast<size_t>(n));
    }
  };
  // The pipe is read a little at a time while the program runs. A block
  // that does not fit makes a write fail; a program that went on writing
  // after that would get later text through once there is room again,
  // leaving a gap.
  while (view.wait_for(std::chrono::milliseconds(2)) !=
         std::future_status::ready) {
    drain();
  }
  const RunResult r = view.get();
  drain();
  close(fds[0]);
  close(fds[1]);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  ASSERT_FALSE(got.empty());
  EXPECT_LT(got.size(), table.size());
  EXPECT_TRUE(table.starts_with(got))
      << "the " << got.size() << " bytes written are not the table's start";
}

}  // namespace
}  // namespace vesk::e2e
