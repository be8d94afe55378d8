/*
 * Checks the task list's JSON form through its encoder, decoder, string escaper and splice writer:
 * the exact bytes written, what reads back, failures that leave the output untouched, and that
 * rewriting an old text piece by piece gives the same bytes as a fresh encoding. Cases sit in
 * tables, and SCOPED_TRACE names the input of any failing one.
 */
#include "store/json.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "support/task_lists.h"

namespace vesk::store {
namespace {

using model::Task;
using model::TaskList;
using namespace vesk::test;

// The example file must be exactly what one task encodes to, and decoding it must give an equal
// list, so the format is pinned in both directions.
TEST(JsonTest, ExampleFileBothWays) {
  TaskList list;
  list.Append(BuyMilkTask());
  EXPECT_EQ(Encoded(list), kBuyMilkFile);
  EXPECT_EQ(Decoded(kBuyMilkFile), list);
}

// A null list and an empty one stay distinct: they encode as null and [], and decode with isNull
// set or not; whitespace inside the brackets still reads as empty.
TEST(JsonTest, NullListAndEmptySequence) {
  EXPECT_EQ(Encoded(TaskList::Null()), "null");
  EXPECT_EQ(Encoded(TaskList{}), "[]");
  const TaskList null = Decoded("null");
  EXPECT_TRUE(null.isNull);
  EXPECT_TRUE(null.empty());
  const TaskList empty = Decoded(" [ \n] ");
  EXPECT_FALSE(empty.isNull);
  EXPECT_TRUE(empty.empty());
}

// Encoding appends to `out` rather than replacing it, so the "x" already there stays in front of
// the list.
TEST(JsonTest, EncodeAppendsToWhatIsThere) {
  std::string out = "x";
  ASSERT_TRUE(EncodeTaskList(TaskList{}, out).has_value());
  EXPECT_EQ(out, "x[]");
}

// The first task is valid and the second is not, so a failure must also discard the part already
// encoded for the first.
TEST(JsonTest, EncodeFailsOnUnwritableYearAndLeavesOutput) {
  TaskList list;
  list.Append(BuyMilkTask());
  Task late = BuyMilkTask();
  late.ID = 7;
  // The third field, 3600, is the offset that pushes this time into year 10000 per the trailing
  // comment; the error names the task by its ID, 7.
  late.CreatedAt =
      Timestamp{253402300799, 0, 3600};  // year 10000 in its offset
  list.Append(late);
  std::string out = "before";
  const Status status = EncodeTaskList(list, out);
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(
      status.error().Message(),
      "cannot write created_at of task 7: the year is outside 0000 to 9999");
  // Nothing of either task is left behind after the failure.
  EXPECT_EQ(out, "before");
}

// Names as written and as read back. Bytes that are not UTF-8 come back as
// U+FFFD; everything else comes back as given.
TEST(JsonTest, NameEscapes) {
  struct Case {
    std::string name;
    std::string written;  // the JSON string, quotes included
    std::string readBack;
  };
  // Each byte that belongs to no valid sequence reads back as one U+FFFD, so a broken two-byte run
  // such as "\xE2\x82" gives two of them.
  const std::string fffd = "\xEF\xBF\xBD";
  const Case cases[] = {
      {"Buy milk", R"("Buy milk")", "Buy milk"},
      {"a<b>c&d", R"("a\u003cb\u003ec\u0026d")", "a<b>c&d"},
      {"say \"hi\" \\ now", R"("say \"hi\" \\ now")", "say \"hi\" \\ now"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")", "\b\f\n\r\t"},
      {std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")",
       std::string("\x00\x01\x1f", 3)},
      {"\x7f/", "\"\x7f/\"", "\x7f/"},
      {"line\xE2\x80\xA8para\xE2\x80\xA9", R"("line\u2028para\u2029")",
       "line\xE2\x80\xA8para\xE2\x80\xA9"},
      {"caf\xC3\xA9 \xE6\x97\xA5 \xF0\x9F\x98\x80",
       "\"caf\xC3\xA9 \xE6\x97\xA5 \xF0\x9F\x98\x80\"",
       "caf\xC3\xA9 \xE6\x97\xA5 \xF0\x9F\x98\x80"},
      {"\xEF\xBF\xBD", "\"\xEF\xBF\xBD\"", fffd},
      {"\xE2\x80\xA7\xE2\x80\xAA", "\"\xE2\x80\xA7\xE2\x80\xAA\"",
       "\xE2\x80\xA7\xE2\x80\xAA"},
      // Broken sequences: every byte that is part of no valid sequence.
      {"\xFF", R"("\ufffd")", fffd},
      {"a\xE2\x82"
       "a",
       R"("a\ufffd\ufffda")", "a" + fffd + fffd + "a"},
      {"\xE2\x82", R"("\ufffd\ufffd")", fffd + fffd},
      {"\xC0\xAF", R"("\ufffd\ufffd")", fffd + fffd},  // overlong slash
      {"\xE0\x80\xAF", R"("\ufffd\ufffd\ufffd")",
       fffd + fffd + fffd},  // overlong
      {"\xED\xA0\x80", R"("\ufffd\ufffd\ufffd")",
       fffd + fffd + fffd},  // surrogate
      {"\xF4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")",
       fffd + fffd + fffd + fffd},
      {"\x80"
       "abc\xC3",
       R"("\ufffdabc\ufffd")", fffd + "abc" + fffd},
      {"\xF0\x9F\x98", R"("\ufffd\ufffd\ufffd")", fffd + fffd + fffd},
      // Long enough that the sixteen-byte steps meet each kind of byte.
      {"0123456789abcdef<0123456789\xC3\xA9xyz\xFF"
       "0123456789",
       R"("0123456789abcdef\u003c0123456789)"
       "\xC3\xA9"
       R"(xyz\ufffd0123456789")",
       "0123456789abcdef<0123456789\xC3\xA9xyz" + fffd + "0123456789"},
  };
  // Each case is checked twice: AppendJsonString must give the exact escaped text, and a one-task
  // list with that name must survive a full encode and decode, giving readBack.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.written);
    std::string written;
    AppendJsonString(written, c.name);
    EXPECT_EQ(written, c.written);

    Task task;
    task.Name = c.name;
    TaskList list;
    list.Append(task);
    const TaskList back = Decoded(Encoded(list));
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back.tasks[0].Name, c.readBack);
  }
}

// Texts are scanned sixteen bytes at a time; a byte that needs attention
// must be found wherever it falls in such a step, in writing and in reading.
TEST(JsonTest, SpecialBytesAtEveryPositionOfALongName) {
  // Each entry pairs a special byte sequence with its escaped form and what reads back, including
  // an invalid byte that becomes U+FFFD.
  struct Case {
    std::string raw;
    std::string written;
    std::string readBack;
  };
  const Case cases[] = {
      {"<", "\\u003c", "<"},
      {"\"", "\\\"", "\""},
      {"\\", "\\\\", "\\"},
      {"\n", "\\n", "\n"},
      {"\x01", "\\u0001", "\x01"},
      {"\xC3\xA9", "\xC3\xA9", "\xC3\xA9"},
      {"\xE2\x80\xA8", "\\u2028", "\xE2\x80\xA8"},
      {"\xFF", "\\ufffd", "\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) {
    // The padding stays 40 bytes in total while the special text moves from the first byte to the
    // last, so it meets every offset within the sixteen-byte steps.
    for (int position = 0; position <= 40; ++position) {
      SCOPED_TRACE(c.written + " at " + std::to_string(position));
      const std::string before(position, 'a');
      const std::string after(40 - position, 'b');
      std::string written;
      AppendJsonString(written, before + c.raw + after);
      EXPECT_EQ(written, "\"" + before + c.written + after + "\"");
      // The written string is decoded directly as a task's name field, so the reader also meets
      // the escape at every position.
      const TaskList list = Decoded(OneTask("\"name\":" + written));
      ASSERT_EQ(list.size(), 1u);
      EXPECT_EQ(list.tasks[0].Name, before + c.readBack + after);
    }
  }
}

TEST(JsonTest, ManyTasksRoundTrip) {
  // Enough tasks for a text of some megabytes, so that reading and writing
  // take their paths for large lists (the heap reserved for the names, the
  // buffers advised for huge pages).
  TaskList list;
  // IDs run from -100000 upward in steps of 7919, names are 0 to 69 bytes, every fifth name gains
  // bytes that need escaping, and offsets range from -3600 to 3600 in steps of 1800.
  for (int i = 0; i < 40000; ++i) {
    Task task;
    task.ID = i * 7919 - 100000;
    task.Name = std::string(i % 70, static_cast<char>('a' + i % 26));
    if (i % 5 == 0) task.Name += "{\"<\xC3\xA9\n";
    task.Done = i % 2 == 0;
    task.Priority = i % 4;
    task.CreatedAt = Timestamp{1700000000 + i * 3601, (i % 3) * 123400000,
                               (i % 5 - 2) * 1800};
    list.Append(task);
  }
  // The whole list must come back equal after one encode and decode.
  EXPECT_EQ(Decoded(Encoded(list)), list);
}

// A list rewritten from its old text must be byte for byte what encoding
// the changed list gives, whatever the names hold: text that looks like a
// task's start, brackets and commas.
TEST(JsonTest, SpliceGivesWhatEncodingGives) {
  // Each name looks like JSON syntax, so the output is right only if the splice's task boundaries
  // do not depend on what a name contains.
  const std::vector<std::string> names = {R"({"id":9,"name":"x"})", "a, b]",
                                          "[{", "plain"};
  TaskList old;
  for (size_t i = 0; i < names.size(); ++i) {
    Task task = BuyMilkTask();
    // IDs 1 to 4, with the other fields copied from BuyMilkTask, so only the ID and name differ
    // between old tasks.
    task.ID = static_cast<int64_t>(i + 1);
    task.Name = names[i];
    old.Append(task);
  }
  Task changed = BuyMilkTask();
  changed.ID = 42;
  // The replacement's name also holds a brace and a quote.
  changed.Name = R"(new {"id": one)";

  struct Case {
    std::string what;
    std::vector<size_t> dropped;  // ascending positions in the old list
    std::optional<size_t> replaced;
    bool appended;
  };
  // The cases cover the first, middle and last task, every task dropped, and an append after a
  // drop.
  const std::vector<Case> cases = {
      {"nothing", {}, std::nullopt, false},
      {"first replaced", {}, 0, false},
      {"middle replaced", {}, 2, false},
      {"last replaced", {}, 3, false},
      {"first dropped", {0}, std::nullopt, false},
      {"last dropped", {3}, std::nullopt, false},
      {"two in the middle dropped", {1, 2}, std::nullopt, false},
      {"first and last dropped", {0, 3}, std::nullopt, false},
      {"all dropped", {0, 1, 2, 3}, std::nullopt, false},
      {"appended", {}, std::nullopt, true},
      {"dropped and appended", {1}, std::nullopt, true},
  };
  const std::string oldText = Encoded(old);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TaskList expected;
    // The splice walks the old text in order: KeepUpTo(i) keeps the old tasks before i not yet
    // taken, Drop skips task i, and Put inserts an encoded task at that point; a replacement is a
    // Drop followed by a Put. Untouched tasks are kept later by KeepRest, while `expected` is
    // built alongside.
    TaskListSplice splice(oldText);
    for (size_t i = 0; i < old.size(); ++i) {
      const bool drop =
          std::find(c.dropped.begin(), c.dropped.end(), i) != c.dropped.end();
      if (drop) {
        splice.KeepUpTo(i);
        splice.Drop();
      } else if (c.replaced == i) {
        splice.KeepUpTo(i);
        splice.Drop();
        ASSERT_TRUE(splice.Put(changed).has_value());
        expected.Append(changed);
      } else {
        expected.Append(old.tasks[i]);
      }
    }
    // KeepRest comes before the append so the new task lands after every kept old task.
    splice.KeepRest();
    if (c.appended) {
      ASSERT_TRUE(splice.Put(changed).has_value());
      expected.Append(changed);
    }
    std::string written;
    for (std::string_view piece : splice.Pieces()) written += piece;
    // The joined pieces must match a fresh encoding of the expected list byte for byte.
    EXPECT_EQ(written, Encoded(expected));
  }
}

// Put must refuse a time whose year cannot be written, with the same message that EncodeTaskList
// gives.
TEST(JsonTest, SpliceRefusesAnUnwritableYearAsEncodingDoes) {
  TaskList old;
  old.Append(BuyMilkTask());
  const std::string oldText = Encoded(old);
  Task late = BuyMilkTask();
  late.ID = 7;
  late.CreatedAt = Timestamp{253402300799, 0, 3600};
  TaskListSplice splice(oldText);
  splice.KeepRest();
  const Status status = splice.Put(late);
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(
      status.error().Message(),
      "cannot write created_at of task 7: the year is outside 0000 to 9999");
  std::string written;
  for (std::string_view piece : splice.Pieces()) written += piece;
  // The failed Put adds nothing: the pieces still join to the old text.
  EXPECT_EQ(written, oldText);
}

}  // namespace
}  // namespace vesk::store
