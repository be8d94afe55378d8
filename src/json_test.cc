/*
 * Exercises the task list's JSON writer and reader, mostly through round trips: a list is encoded
 * and compared with exact expected text, then decoded and compared with the original. A shared
 * example file and task act as fixtures. Small helpers turn unexpected encode or decode outcomes
 * into test failures while letting each case loop run on. Beyond reading, the tests fix the
 * writer's escaping of names and its canonical times. They also fix its all-or-nothing failure on
 * an unwritable year, the appending done by EncodeTaskList, the counter reader, and chunked
 * encoding that must match the whole encoding byte for byte.
 */
#include "json.h"

#include <gtest/gtest.h>

#include <climits>

namespace vesk {
namespace {

using model::Task;
using model::TaskList;

// Exactly 100 bytes, as ExampleFileBothWays asserts; other cases cut this text at 60, 98 and 99
// bytes, so editing it moves those cuts.
constexpr char kExampleFile[] =
    R"([{"id":1,"name":"Buy milk","done":false,"priority":2,"created_at":"2025-03-14T09:26:53.5897+01:00"}])";

// The task kExampleFile holds. 1741940813 is 2025-03-14T08:26:53Z, which with 3600 seconds east is
// 09:26:53 at +01:00; 589700000 nanoseconds are written as .5897 once trailing zeros go.
Task ExampleTask() {
  Task task;
  task.ID = 1;
  task.Name = "Buy milk";
  task.Done = false;
  task.Priority = 2;
  task.CreatedAt = Timestamp{1741940813, 589700000, 3600};
  return task;
}

// gtest builds the streamed message only when the check fails, so error() is read only from a
// failed status; the string is returned as it stands either way.
std::string Encoded(const TaskList& list) {
  std::string out;
  const Status status = EncodeTaskList(list, out);
  EXPECT_TRUE(status.has_value()) << status.error().message();
  return out;
}

// On failure the text and error are reported and an empty list is returned, so the comparison that
// follows fails without stopping the test.
TaskList Decoded(std::string_view text) {
  Result<TaskList> list = DecodeTaskList(text);
  EXPECT_TRUE(list.has_value()) << text << ": " << list.error().message();
  return list.value_or(TaskList{});
}

// Returns an empty string when decoding unexpectedly succeeds, which then mismatches every
// expected message.
std::string DecodeError(std::string_view text) {
  Result<TaskList> list = DecodeTaskList(text);
  EXPECT_FALSE(list.has_value()) << text;
  return list.has_value() ? "" : list.error().message();
}

// A task list holding one task whose members are given as JSON text.
std::string OneTask(std::string_view members) {
  return "[{" + std::string(members) + "}]";
}

// The size check guards the slices other tests take from the example file; the list must write to
// the file byte for byte and the file must read back to the list.
TEST(JsonTest, ExampleFileBothWays) {
  ASSERT_EQ(sizeof kExampleFile - 1, 100u);
  TaskList list;
  list.Append(ExampleTask());
  EXPECT_EQ(Encoded(list), kExampleFile);
  EXPECT_EQ(Decoded(kExampleFile), list);
}

// Null and empty stay distinct both ways: Null() writes null and reading null sets isNull, while
// [] with any whitespace reads as a non-null list with no tasks.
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

// EncodeTaskList appends after existing output instead of replacing it.
TEST(JsonTest, EncodeAppendsToWhatIsThere) {
  std::string out = "x";
  ASSERT_TRUE(EncodeTaskList(TaskList{}, out).has_value());
  EXPECT_EQ(out, "x[]");
}

// A zero task writes every member, with created_at as 0001-01-01T00:00:00Z; an empty object, a
// null element or all-null members read back as that task.
TEST(JsonTest, ZeroTaskAndMissingFields) {
  const std::string zeroTask =
      R"([{"id":0,"name":"","done":false,"priority":0,"created_at":"0001-01-01T00:00:00Z"}])";
  TaskList expected;
  expected.Append(Task{});
  EXPECT_EQ(Encoded(expected), zeroTask);
  EXPECT_EQ(Decoded(zeroTask), expected);
  EXPECT_EQ(Decoded("[{}]"), expected);
  EXPECT_EQ(Decoded("[null]"), expected);
  EXPECT_EQ(Decoded(OneTask(R"("id":null,"name":null,"done":null,"priority":null,"created_at":null)")),
            expected);

  TaskList three;
  three.Append(Task{});
  three.Append(ExampleTask());
  three.Append(Task{});
  // Taking 98 bytes from one past the start drops the example file's brackets, leaving its object
  // between a null element and an empty object.
  EXPECT_EQ(Decoded("[null," + std::string(kExampleFile + 1, 98) + ",{}]"),
            three);
}

// Key case is ignored, whitespace may surround tokens, and unknown keys are skipped with any
// nested value; the "}" inside a string must not end the skip.
TEST(JsonTest, KeysIgnoreCaseAndUnknownKeysAreSkipped) {
  const TaskList list = Decoded(
      R"( [ { "ID" : 1 , "Extra" : {"a":[1,2.5e3,{"b":null}],"c":"}"} , "NAME":"Buy milk",)"
      R"("Done":false,"pRiOrItY":2,"tags":[],"Created_At":"2025-03-14T09:26:53.5897+01:00",)"
      "\"more\":[[[[]]]],\"x\":true,\"y\":-0.5E-3 } ]\n");
  TaskList expected;
  expected.Append(ExampleTask());
  EXPECT_EQ(list, expected);
  EXPECT_EQ(Encoded(list), kExampleFile);
}

TEST(JsonTest, KeysMayHoldEscapes) {
  const TaskList list = Decoded(OneTask(R"("\u0069\u0044":5,"n\u0061me":"x")"));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list.tasks[0].ID, 5);
  EXPECT_EQ(list.tasks[0].Name, "x");
}

// Members apply in order, so a later key wins even in another case, but null leaves the field
// unchanged; 1717243200 is 2024-06-01T12:00:00Z.
TEST(JsonTest, LaterKeyWinsButNullChangesNothing) {
  const TaskList list = Decoded(OneTask(
      R"("id":1,"id":2,"name":"a","Name":"b","name":null,"done":true,"done":null,)"
      R"("priority":3,"PRIORITY":null,"created_at":"2024-06-01T12:00:00Z","created_at":null)"));
  ASSERT_EQ(list.size(), 1u);
  const Task& task = list.tasks[0];
  EXPECT_EQ(task.ID, 2);
  EXPECT_EQ(task.Name, "b");
  EXPECT_TRUE(task.Done);
  EXPECT_EQ(task.Priority, 3);
  EXPECT_EQ(task.CreatedAt, (Timestamp{1717243200, 0, 0}));
}

// INT64_MIN and INT64_MAX both read and write exactly, and -0 reads as 0.
TEST(JsonTest, IntegersCoverTheInt64RangeExactly) {
  const TaskList list = Decoded(
      OneTask(R"("id":9223372036854775807,"priority":-9223372036854775808)"));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list.tasks[0].ID, INT64_MAX);
  EXPECT_EQ(list.tasks[0].Priority, INT64_MIN);
  EXPECT_EQ(Encoded(list),
            R"([{"id":9223372036854775807,"name":"","done":false,"priority":-9223372036854775808,)"
            R"("created_at":"0001-01-01T00:00:00Z"}])");
  EXPECT_EQ(Decoded(OneTask(R"("id":-0)")).tasks[0].ID, 0);
}

// Input ending mid-value gives the end-of-input message; any other bad byte is named with the
// context the reader was in.
TEST(JsonTest, ReadFaults) {
  struct Case {
    std::string text;
    std::string error;
  };
  // In [{"id":01}] the 0 is already a complete number, so the 1 counts as trailing a key:value
  // pair, and a leading UTF-8 byte order mark is rejected as the start of a value.
  const Case cases[] = {
      {"", "unexpected end of JSON input"},
      {"   \n", "unexpected end of JSON input"},
      {"[", "unexpected end of JSON input"},
      {"nul", "unexpected end of JSON input"},
      {std::string(kExampleFile, 60), "unexpected end of JSON input"},
      {std::string(kExampleFile, 99), "unexpected end of JSON input"},
      {R"([{"id":1)", "unexpected end of JSON input"},
      {R"([{"name":"abc)", "unexpected end of JSON input"},
      {R"([{"name":"abc\)", "unexpected end of JSON input"},
      {R"([{"name":"\u12)", "unexpected end of JSON input"},
      {R"([{"id":-)", "unexpected end of JSON input"},
      {"[1.", "unexpected end of JSON input"},
      {"x", "invalid character 'x' looking for beginning of value"},
      {"[]]", "invalid character ']' after top-level value"},
      {"null null", "invalid character 'n' after top-level value"},
      {"[1,]", "invalid character ']' looking for beginning of value"},
      {"[{},{}", "unexpected end of JSON input"},
      {"[{} {}]", "invalid character '{' after array element"},
      {R"([{"id" 1}])", "invalid character '1' after object key"},
      {R"([{"id":1 "name":""}])", "invalid character '\"' after object key:value pair"},
      {R"([{"id":1,}])", "invalid character '}' looking for beginning of object key string"},
      {R"([{id:1}])", "invalid character 'i' looking for beginning of object key string"},
      {R"([{"id":01}])", "invalid character '1' after object key:value pair"},
      {R"([{"id":+1}])", "invalid character '+' looking for beginning of value"},
      {R"([{"id":1.}])", "invalid character '}' in numeric literal"},
      {R"([{"id":1e}])", "invalid character '}' in numeric literal"},
      {R"([{"done":tru}])", "invalid character '}' in literal true (expecting 'e')"},
      {R"([{"done":False}])", "invalid character 'F' looking for beginning of value"},
      {R"([{"name":"a	b"}])", "invalid character '\\x09' in string literal"},
      {R"([{"name":"\x"}])", "invalid character 'x' in string escape code"},
      {R"([{"name":"\u12G4"}])", "invalid character 'G' in \\u hexadecimal character escape"},
      {R"([{"x":[1,2}])", "invalid character '}' after array element"},
      {R"([{"x":{"a" 1}}])", "invalid character '1' after object key"},
      {R"([{"x":{"a":1]}])", "invalid character ']' after object key:value pair"},
      {R"([{"x":[{"a":[}]}])", "invalid character '}' looking for beginning of value"},
      {"\xEF\xBB\xBF[]", "invalid character '\\xef' looking for beginning of value"},
      // A syntax fault is reported even after a type fault.
      {R"([{"id":"1"},{"id":1)", "unexpected end of JSON input"},
      {R"(["x"] ])", "invalid character ']' after top-level value"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DecodeError(c.text), c.error) << c.text;
  }
}

// Type faults are well-formed JSON of the wrong kind for its place. The list must be an array or
// null, tasks objects or null, id and priority int64 integers, name a string, done a bool, and
// created_at an RFC 3339 string.
TEST(JsonTest, TypeFaults) {
  struct Case {
    std::string text;
    std::string error;
  };
  // A whole-valued 1.0 is still refused for having a fraction, while 99999999999999999999 is
  // reported as out of range rather than as not an integer.
  const Case cases[] = {
      {"{}", "cannot read object into task list"},
      {"\"tasks\"", "cannot read string into task list"},
      {"42", "cannot read number into task list"},
      {"true", "cannot read bool into task list"},
      {"[1]", "cannot read number into task"},
      {"[[]]", "cannot read array into task"},
      {"[\"task\"]", "cannot read string into task"},
      {"[false]", "cannot read bool into task"},
      {OneTask(R"("id":1.0)"), "cannot read number 1.0 into task field id: not an integer"},
      {OneTask(R"("id":3.5)"), "cannot read number 3.5 into task field id: not an integer"},
      {OneTask(R"("id":1e3)"), "cannot read number 1e3 into task field id: not an integer"},
      {OneTask(R"("priority":2E+0)"),
       "cannot read number 2E+0 into task field priority: not an integer"},
      {OneTask(R"("id":9223372036854775808)"),
       "value 9223372036854775808 out of range for task field id"},
      {OneTask(R"("priority":-9223372036854775809)"),
       "value -9223372036854775809 out of range for task field priority"},
      {OneTask(R"("id":99999999999999999999)"),
       "value 99999999999999999999 out of range for task field id"},
      {OneTask(R"("id":"1")"), "cannot read string into task field id"},
      {OneTask(R"("id":true)"), "cannot read bool into task field id"},
      {OneTask(R"("priority":[2])"), "cannot read array into task field priority"},
      {OneTask(R"("name":5)"), "cannot read number into task field name"},
      {OneTask(R"("name":{"a":"b"})"), "cannot read object into task field name"},
      {OneTask(R"("name":false)"), "cannot read bool into task field name"},
      {OneTask(R"("done":"true")"), "cannot read string into task field done"},
      {OneTask(R"("done":1)"), "cannot read number into task field done"},
      {OneTask(R"("created_at":1710000000)"), "cannot read number into task field created_at"},
      {OneTask(R"("created_at":"2024-13-01")"),
       "cannot read created_at \"2024-13-01\": not a time in RFC 3339 form"},
      {OneTask(R"("created_at":"2024-02-30T12:00:00Z")"),
       "cannot read created_at \"2024-02-30T12:00:00Z\": not a time in RFC 3339 form"},
      {OneTask(R"("created_at":"")"), "cannot read created_at \"\": not a time in RFC 3339 form"},
      // The first type fault is the one reported.
      {R"([{"id":"a"},{"done":1}])", "cannot read string into task field id"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DecodeError(c.text), c.error) << c.text;
  }
}

// Times read as UTC seconds, nanoseconds and seconds east, then write canonically with trailing
// fraction zeros dropped, digits past nine lost, and +00:00 as Z. Example: 12:00 at +02:00 is
// 10:00 UTC, so seconds are 1717243200 - 7200.
TEST(JsonTest, CreatedAtForms) {
  struct Case {
    const char* read;
    Timestamp time;
    const char* written;
  };
  const Case cases[] = {
      {"2024-06-01T12:00:00Z", {1717243200, 0, 0}, "2024-06-01T12:00:00Z"},
      {"2024-06-01T12:00:00.5Z", {1717243200, 500000000, 0}, "2024-06-01T12:00:00.5Z"},
      {"2024-06-01T12:00:00.123456789123-05:30",
       {1717243200 + 19800, 123456789, -19800},
       "2024-06-01T12:00:00.123456789-05:30"},
      {"2024-06-01T12:00:00+00:00", {1717243200, 0, 0}, "2024-06-01T12:00:00Z"},
      {"2024-06-01T12:00:00.000+02:00", {1717243200 - 7200, 0, 7200}, "2024-06-01T12:00:00+02:00"},
      {"\\u0032024-06-01T12:00:00Z", {1717243200, 0, 0}, "2024-06-01T12:00:00Z"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.read);
    const TaskList list = Decoded(OneTask(std::string("\"created_at\":\"") + c.read + "\""));
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list.tasks[0].CreatedAt, c.time);
    EXPECT_EQ(Encoded(list),
              std::string(R"([{"id":0,"name":"","done":false,"priority":0,"created_at":")") +
                  c.written + "\"}]");
  }
}

// Encoding is all or nothing: the first task could be written, yet out keeps only its earlier
// text. The message names the task by its ID, 7, not by its position.
TEST(JsonTest, EncodeFailsOnUnwritableYearAndLeavesOutput) {
  TaskList list;
  list.Append(ExampleTask());
  Task late = ExampleTask();
  late.ID = 7;
  // 253402300799 is 9999-12-31T23:59:59Z, and adding 3600 seconds east makes the local time
  // 10000-01-01T00:59:59.
  late.CreatedAt = Timestamp{253402300799, 0, 3600};  // year 10000 in its offset
  list.Append(late);
  std::string out = "before";
  const Status status = EncodeTaskList(list, out);
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().message(),
            "cannot write created_at of task 7: the year is outside 0000 to 9999");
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
  const std::string fffd = "\xEF\xBF\xBD";
  // In the last case the < is byte 16, which opens the second sixteen-byte step; é fills bytes 27
  // and 28, and the stray FF opens the third step at byte 32.
  const Case cases[] = {
      {"Buy milk", R"("Buy milk")", "Buy milk"},
      {"a<b>c&d", R"("a\u003cb\u003ec\u0026d")", "a<b>c&d"},
      {"say \"hi\" \\ now", R"("say \"hi\" \\ now")", "say \"hi\" \\ now"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")", "\b\f\n\r\t"},
      {std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")", std::string("\x00\x01\x1f", 3)},
      {"\x7f/", "\"\x7f/\"", "\x7f/"},
      {"line\xE2\x80\xA8para\xE2\x80\xA9", R"("line\u2028para\u2029")",
       "line\xE2\x80\xA8para\xE2\x80\xA9"},
      {"caf\xC3\xA9 \xE6\x97\xA5 \xF0\x9F\x98\x80", "\"caf\xC3\xA9 \xE6\x97\xA5 \xF0\x9F\x98\x80\"",
       "caf\xC3\xA9 \xE6\x97\xA5 \xF0\x9F\x98\x80"},
      {"\xEF\xBF\xBD", "\"\xEF\xBF\xBD\"", fffd},
      {"\xE2\x80\xA7\xE2\x80\xAA", "\"\xE2\x80\xA7\xE2\x80\xAA\"", "\xE2\x80\xA7\xE2\x80\xAA"},
      // Broken sequences: every byte that is part of no valid sequence.
      {"\xFF", R"("\ufffd")", fffd},
      {"a\xE2\x82" "a", R"("a\ufffd\ufffda")", "a" + fffd + fffd + "a"},
      {"\xE2\x82", R"("\ufffd\ufffd")", fffd + fffd},
      {"\xC0\xAF", R"("\ufffd\ufffd")", fffd + fffd},              // overlong slash
      {"\xE0\x80\xAF", R"("\ufffd\ufffd\ufffd")", fffd + fffd + fffd},  // overlong
      {"\xED\xA0\x80", R"("\ufffd\ufffd\ufffd")", fffd + fffd + fffd},  // surrogate
      {"\xF4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")", fffd + fffd + fffd + fffd},
      {"\x80" "abc\xC3", R"("\ufffdabc\ufffd")", fffd + "abc" + fffd},
      {"\xF0\x9F\x98", R"("\ufffd\ufffd\ufffd")", fffd + fffd + fffd},
      // Long enough that the sixteen-byte steps meet each kind of byte.
      {"0123456789abcdef<0123456789\xC3\xA9xyz\xFF" "0123456789",
       R"("0123456789abcdef\u003c0123456789)" "\xC3\xA9" R"(xyz\ufffd0123456789")",
       "0123456789abcdef<0123456789\xC3\xA9xyz" + fffd + "0123456789"},
  };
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
    // With 40 filler bytes in all and 0 to 40 before the special text, it lands on every offset of
    // a sixteen-byte step and in the short tail after the last full step. For example, é at
    // position 15 straddles bytes 15 and 16.
    for (int position = 0; position <= 40; ++position) {
      SCOPED_TRACE(c.written + " at " + std::to_string(position));
      const std::string before(position, 'a');
      const std::string after(40 - position, 'b');
      std::string written;
      AppendJsonString(written, before + c.raw + after);
      EXPECT_EQ(written, "\"" + before + c.written + after + "\"");
      const TaskList list = Decoded(OneTask("\"name\":" + written));
      ASSERT_EQ(list.size(), 1u);
      EXPECT_EQ(list.tasks[0].Name, before + c.readBack + after);
    }
  }
}

TEST(JsonTest, ReadingDecodesTexts) {
  struct Case {
    std::string json;  // the value of "name" as it stands in the file
    std::string name;
  };
  const std::string fffd = "\xEF\xBF\xBD";
  const Case cases[] = {
      {R"("a\/b\"c\\d")", "a/b\"c\\d"},
      {R"("\u0041\u00e9\u65E5")", "A\xC3\xA9\xE6\x97\xA5"},
      {R"("\uD83D\uDE00")", "\xF0\x9F\x98\x80"},
      {R"("\ud83d\ude00!")", "\xF0\x9F\x98\x80!"},
      {R"("\uD83D")", fffd},
      {R"("\uDE00")", fffd},
      {R"("x\uD83Dy")", "x" + fffd + "y"},
      {R"("\uD83D\u0041")", fffd + "A"},
      {R"("\uD83D\uD83D\uDE00")", fffd + "\xF0\x9F\x98\x80"},
      {R"("\uDE00\uD83D")", fffd + fffd},
      {R"("\u0000")", std::string(1, '\0')},
      {"\"\xFF\xFE\"", fffd + fffd},
      {"\"caf\xC3\xA9\"", "caf\xC3\xA9"},
      {"\"\x7f\"", "\x7f"},
      {"\"ab\xE2\x82\"", "ab" + fffd + fffd},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    const TaskList list = Decoded(OneTask("\"name\":" + c.json));
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list.tasks[0].Name, c.name);
  }
}

// Reading then writing gives lower-case keys in the fixed order id, name, done, priority,
// created_at, with whitespace dropped. The < comes out escaped again, and .500+00:00 becomes .5Z.
TEST(JsonTest, ReadWriteNormalises) {
  const std::string file =
      "[\n  {\n    \"Priority\": 3,\n    \"Name\": \"a\\u003cb\",\n    \"ID\": 12,\n"
      "    \"Done\": true,\n    \"Created_At\": \"2024-06-01T12:00:00.500+00:00\"\n  }\n]\n";
  EXPECT_EQ(Encoded(Decoded(file)),
            R"([{"id":12,"name":"a\u003cb","done":true,"priority":3,)"
            R"("created_at":"2024-06-01T12:00:00.5Z"}])");
}

// A million brackets nested inside an unknown member are skipped and the task is still read; left
// unclosed, they give the end-of-input message.
TEST(JsonTest, DeepNestingInUnknownValuesDoesNotExhaustTheStack) {
  const int depth = 1000000;
  std::string text = "[{\"x\":" + std::string(depth, '[') + std::string(depth, ']') + "}]";
  EXPECT_EQ(Decoded(text).size(), 1u);
  std::string broken = "[{\"x\":" + std::string(depth, '[');
  EXPECT_EQ(DecodeError(broken), "unexpected end of JSON input");
}

// IDs run from -100000 up to 23649081 and names from 0 to 69 bytes. Every fifth name also carries
// a brace, quote, <, é and newline. Offsets step through -3600, -1800, 0, 1800 and 3600 seconds,
// and nanoseconds through 0, 123400000 and 246800000.
TEST(JsonTest, ManyTasksRoundTrip) {
  TaskList list;
  for (int i = 0; i < 3000; ++i) {
    Task task;
    task.ID = i * 7919 - 100000;
    task.Name = std::string(i % 70, static_cast<char>('a' + i % 26));
    if (i % 5 == 0) task.Name += "{\"<\xC3\xA9\n";
    task.Done = i % 2 == 0;
    task.Priority = i % 4;
    task.CreatedAt = Timestamp{1700000000 + i * 3601, (i % 3) * 123400000, (i % 5 - 2) * 1800};
    list.Append(task);
  }
  EXPECT_EQ(Decoded(Encoded(list)), list);
}

// null reads as 0 and whitespace may surround the number. In 041 the 0 is complete, so the 4 is
// trailing text; forty starts the literal false and fails at the o.
TEST(JsonTest, Counter) {
  struct Case {
    const char* text;
    std::optional<int64_t> value;
    const char* error;
  };
  const Case cases[] = {
      {"41", 41, ""},
      {"1", 1, ""},
      {"null", 0, ""},
      {" 7 ", 7, ""},
      {"\n\t7\r\n", 7, ""},
      {"-3", -3, ""},
      {"9223372036854775807", INT64_MAX, ""},
      {"-9223372036854775808", INT64_MIN, ""},
      {"3.5", std::nullopt, "cannot read number 3.5 into counter: not an integer"},
      {"1e3", std::nullopt, "cannot read number 1e3 into counter: not an integer"},
      {"9223372036854775808", std::nullopt, "value 9223372036854775808 out of range for counter"},
      {"\"41\"", std::nullopt, "cannot read string into counter"},
      {"[41]", std::nullopt, "cannot read array into counter"},
      {"true", std::nullopt, "cannot read bool into counter"},
      {"", std::nullopt, "unexpected end of JSON input"},
      {"  ", std::nullopt, "unexpected end of JSON input"},
      {"4 1", std::nullopt, "invalid character '1' after top-level value"},
      {"041", std::nullopt, "invalid character '4' after top-level value"},
      {"forty", std::nullopt, "invalid character 'o' in literal false (expecting 'a')"},
      {"\"41", std::nullopt, "unexpected end of JSON input"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const Result<int64_t> counter = DecodeCounter(c.text);
    if (c.value) {
      ASSERT_TRUE(counter.has_value()) << counter.error().message();
      EXPECT_EQ(*counter, *c.value);
    } else {
      ASSERT_FALSE(counter.has_value());
      EXPECT_EQ(counter.error().message(), c.error);
    }
  }
}

}  // namespace
}  // namespace vesk

namespace vesk {
namespace {

// EncodeTaskListInChunks hands output to the sink in pieces. Whatever the chunk size, the joined
// pieces must equal the whole encoding for a null list, an empty list and 300 tasks whose names
// need escaping.
TEST(EncodeTaskListInChunksTest, GivesTheSameBytesAsTheWholeEncoding) {
  TaskList many;
  for (int i = 0; i < 300; ++i) {
    Task task = ExampleTask();
    task.ID = i;
    task.Name = "task <" + std::to_string(i) + ">";
    many.Append(task);
  }
  for (const TaskList& list : {TaskList::Null(), TaskList{}, many}) {
    for (size_t chunkSize : {size_t{1}, size_t{100}, size_t{1} << 16}) {
      std::string joined;
      size_t pieces = 0;
      auto status = EncodeTaskListInChunks(list, chunkSize,
                                           [&](std::string_view piece) {
                                             joined += piece;
                                             ++pieces;
                                             return true;
                                           });
      ASSERT_TRUE(status.has_value());
      EXPECT_EQ(joined, Encoded(list)) << "chunk size " << chunkSize;
      // With 100-byte chunks, 300 tasks must arrive as more than 100 pieces, showing the output
      // really is split.
      if (chunkSize == 100 && list.size() == 300) {
        EXPECT_GT(pieces, 100u);
      }
    }
  }
}

TEST(EncodeTaskListInChunksTest, StopsWhenTheSinkSaysSoAndFailsOnAnUnwritableTime) {
  TaskList list;
  for (int i = 0; i < 10; ++i) list.Append(ExampleTask());
  size_t pieces = 0;
  // A sink that returns false ends the encoding after that piece, and the call still returns
  // success.
  ASSERT_TRUE(EncodeTaskListInChunks(list, 1, [&](std::string_view) {
                ++pieces;
                return false;
              }).has_value());
  EXPECT_EQ(pieces, 1u);

  // 253402300800 is 10000-01-01T00:00:00Z. The message names task 1 because ExampleTask's ID is 1,
  // which the ten earlier tasks share.
  Task far = ExampleTask();
  far.CreatedAt.seconds = 253402300800;  // 10000-01-01T00:00:00Z
  list.Append(far);
  auto status = EncodeTaskListInChunks(list, 1 << 16,
                                       [](std::string_view) { return true; });
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().message(),
            "cannot write created_at of task 1: the year is outside 0000 to 9999");
}

}  // namespace
}  // namespace vesk
