/*
 * Checks how DecodeTaskList and DecodeCounter read JSON text, where every fault message carries
 * the zero-based byte offset at which reading stopped. Tests cover missing and null members, keys
 * matched regardless of case or written with escapes, and duplicate keys. They also cover the full
 * int64 range, RFC 3339 times, and unescaping of strings with U+FFFD replacement. The rest covers
 * syntax faults, type faults and deep nesting inside skipped values.
 */
#include "json.h"

#include <gtest/gtest.h>

#include <climits>

#include "json_test_util.h"

namespace vesk {
namespace {

using model::Task;
using model::TaskList;
using namespace vesk::testing;

// A task at its zero values writes every member explicitly, with created_at as year one at
// midnight UTC. An empty object, a null element, or members that are all null each read back as
// that same zero task.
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
  // Starting one byte in and taking 98 bytes drops the outer brackets of the one-task example
  // file. This leaves its single object between a null element and an empty object, and the list
  // reads as those three tasks in order.
  EXPECT_EQ(Decoded("[null," + std::string(kExampleFile + 1, 98) + ",{}]"),
            three);
}

// Keys match field names regardless of case, and whitespace may surround any token. Unknown keys
// are skipped together with their values, however nested. The "}" inside a string shows that
// skipping follows strings rather than counting braces.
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

// Members apply in order, so a later key overrides an earlier one even when its case differs,
// while a null value leaves the field as before. The time 1717243200 is 2024-06-01T12:00:00Z in
// Unix seconds, with zero nanoseconds and zero offset.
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

// Both ends of int64 read and write exactly, including the minimum, whose magnitude has no
// positive int64 counterpart; minus zero reads as plain zero.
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

// Input that stops before a value is complete gives the end-of-input message, whatever construct
// was open. Any other bad byte is named with its offset and the context the reader was in.
TEST(JsonTest, ReadFaults) {
  struct Case {
    std::string text;
    std::string error;
  };
  // Worked offsets: in [{"id" 1}] the bytes are [ at 0, { at 1, "id" from 2 to 5 and a space at 6,
  // so the 1 sits at 7. In [{"id":01}] the 0 at 7 is already a complete number, so the 1 at 8
  // counts as trailing a key:value pair.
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
      {"x", "invalid character 'x' at offset 0 looking for beginning of value"},
      {"[]]", "invalid character ']' at offset 2 after top-level value"},
      {"null null", "invalid character 'n' at offset 5 after top-level value"},
      {"[1,]", "invalid character ']' at offset 3 looking for beginning of value"},
      {"[{},{}", "unexpected end of JSON input"},
      {"[{} {}]", "invalid character '{' at offset 4 after array element"},
      {R"([{"id" 1}])", "invalid character '1' at offset 7 after object key"},
      {R"([{"id":1 "name":""}])", "invalid character '\"' at offset 9 after object key:value pair"},
      {R"([{"id":1,}])", "invalid character '}' at offset 9 looking for beginning of object key string"},
      {R"([{id:1}])", "invalid character 'i' at offset 2 looking for beginning of object key string"},
      {R"([{"id":01}])", "invalid character '1' at offset 8 after object key:value pair"},
      {R"([{"id":+1}])", "invalid character '+' at offset 7 looking for beginning of value"},
      {R"([{"id":1.}])", "invalid character '}' at offset 9 in numeric literal"},
      {R"([{"id":1e}])", "invalid character '}' at offset 9 in numeric literal"},
      {R"([{"done":tru}])", "invalid character '}' at offset 12 in literal true (expecting 'e')"},
      {R"([{"done":False}])", "invalid character 'F' at offset 9 looking for beginning of value"},
      {R"([{"name":"a	b"}])", "invalid character '\\x09' at offset 11 in string literal"},
      {R"([{"name":"\x"}])", "invalid character 'x' at offset 11 in string escape code"},
      {R"([{"name":"\u12G4"}])", "invalid character 'G' at offset 14 in \\u hexadecimal character escape"},
      {R"([{"x":[1,2}])", "invalid character '}' at offset 10 after array element"},
      {R"([{"x":{"a" 1}}])", "invalid character '1' at offset 11 after object key"},
      {R"([{"x":{"a":1]}])", "invalid character ']' at offset 12 after object key:value pair"},
      {R"([{"x":[{"a":[}]}])", "invalid character '}' at offset 13 looking for beginning of value"},
      {"\xEF\xBB\xBF[]", "invalid character '\\xef' at offset 0 looking for beginning of value"},
      // A syntax fault is reported even after a type fault.
      {R"([{"id":"1"},{"id":1)", "unexpected end of JSON input"},
      {R"(["x"] ])", "invalid character ']' at offset 6 after top-level value"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DecodeError(c.text), c.error) << c.text;
  }
}

// The top level must be an array or null, and each element an object or null. id and priority must
// be whole numbers with no fraction or exponent that fit int64; name must be a string, done a
// bool, and created_at an RFC 3339 string.
TEST(JsonTest, TypeFaults) {
  struct Case {
    std::string text;
    std::string error;
  };
  // The reported offset is where the offending value begins: after [{"priority": it is 13, after
  // [{"name": or [{"done": it is 9, and after [{"created_at": it is 15. Note that 1.0 is refused
  // although whole.
  const Case cases[] = {
      {"{}", "cannot read object into task list at offset 0"},
      {"\"tasks\"", "cannot read string into task list at offset 0"},
      {"42", "cannot read number into task list at offset 0"},
      {"true", "cannot read bool into task list at offset 0"},
      {"[1]", "cannot read number into task at offset 1"},
      {"[[]]", "cannot read array into task at offset 1"},
      {"[\"task\"]", "cannot read string into task at offset 1"},
      {"[false]", "cannot read bool into task at offset 1"},
      {OneTask(R"("id":1.0)"), "cannot read number 1.0 into task field id at offset 7: not an integer"},
      {OneTask(R"("id":3.5)"), "cannot read number 3.5 into task field id at offset 7: not an integer"},
      {OneTask(R"("id":1e3)"), "cannot read number 1e3 into task field id at offset 7: not an integer"},
      {OneTask(R"("priority":2E+0)"),
       "cannot read number 2E+0 into task field priority at offset 13: not an integer"},
      {OneTask(R"("id":9223372036854775808)"),
       "value 9223372036854775808 out of range for task field id at offset 7"},
      {OneTask(R"("priority":-9223372036854775809)"),
       "value -9223372036854775809 out of range for task field priority at offset 13"},
      {OneTask(R"("id":99999999999999999999)"),
       "value 99999999999999999999 out of range for task field id at offset 7"},
      {OneTask(R"("id":"1")"), "cannot read string into task field id at offset 7"},
      {OneTask(R"("id":true)"), "cannot read bool into task field id at offset 7"},
      {OneTask(R"("priority":[2])"), "cannot read array into task field priority at offset 13"},
      {OneTask(R"("name":5)"), "cannot read number into task field name at offset 9"},
      {OneTask(R"("name":{"a":"b"})"), "cannot read object into task field name at offset 9"},
      {OneTask(R"("name":false)"), "cannot read bool into task field name at offset 9"},
      {OneTask(R"("done":"true")"), "cannot read string into task field done at offset 9"},
      {OneTask(R"("done":1)"), "cannot read number into task field done at offset 9"},
      {OneTask(R"("created_at":1710000000)"), "cannot read number into task field created_at at offset 15"},
      {OneTask(R"("created_at":"2024-13-01")"),
       "cannot read created_at \"2024-13-01\" at offset 15: not a time in RFC 3339 form"},
      {OneTask(R"("created_at":"2024-02-30T12:00:00Z")"),
       "cannot read created_at \"2024-02-30T12:00:00Z\" at offset 15: not a time in RFC 3339 form"},
      {OneTask(R"("created_at":"")"), "cannot read created_at \"\" at offset 15: not a time in RFC 3339 form"},
      // The first type fault is the one reported.
      {R"([{"id":"a"},{"done":1}])", "cannot read string into task field id at offset 7"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DecodeError(c.text), c.error) << c.text;
  }
}

// Each form is read as UTC seconds, nanoseconds and an offset in seconds east, then written
// canonically. Trailing fraction zeros are dropped, digits past the ninth are lost, and +00:00
// becomes Z. Example: 12:00 at -05:30 is 17:30 UTC, so seconds are 1717243200 + 19800.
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

// A surrogate pair joins into one four-byte character. A lone or mismatched surrogate becomes
// U+FFFD, and the escape after it is decoded on its own. Each raw byte outside a valid UTF-8
// sequence becomes U+FFFD, so the truncated E2 82 gives two.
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

TEST(JsonTest, ReadWriteNormalises) {
  const std::string file =
      "[\n  {\n    \"Priority\": 3,\n    \"Name\": \"a\\u003cb\",\n    \"ID\": 12,\n"
      "    \"Done\": true,\n    \"Created_At\": \"2024-06-01T12:00:00.500+00:00\"\n  }\n]\n";
  EXPECT_EQ(Encoded(Decoded(file)),
            R"([{"id":12,"name":"a\u003cb","done":true,"priority":3,)"
            R"("created_at":"2024-06-01T12:00:00.5Z"}])");
}

// A million nested brackets inside an unknown member are skipped and the single task is still
// read. The same brackets left unclosed give the end-of-input message.
TEST(JsonTest, DeepNestingInUnknownValuesDoesNotExhaustTheStack) {
  const int depth = 1000000;
  std::string text = "[{\"x\":" + std::string(depth, '[') + std::string(depth, ']') + "}]";
  EXPECT_EQ(Decoded(text).size(), 1u);
  std::string broken = "[{\"x\":" + std::string(depth, '[');
  EXPECT_EQ(DecodeError(broken), "unexpected end of JSON input");
}

// DecodeCounter reads one top-level integer, and null gives 0. In 041 the 0 is a complete value,
// so the 4 at offset 1 is trailing text. forty begins the literal false and fails at the o in
// offset 1.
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
      {"3.5", std::nullopt, "cannot read number 3.5 into counter at offset 0: not an integer"},
      {"1e3", std::nullopt, "cannot read number 1e3 into counter at offset 0: not an integer"},
      {"9223372036854775808", std::nullopt, "value 9223372036854775808 out of range for counter at offset 0"},
      {"\"41\"", std::nullopt, "cannot read string into counter at offset 0"},
      {"[41]", std::nullopt, "cannot read array into counter at offset 0"},
      {"true", std::nullopt, "cannot read bool into counter at offset 0"},
      {"", std::nullopt, "unexpected end of JSON input"},
      {"  ", std::nullopt, "unexpected end of JSON input"},
      {"4 1", std::nullopt, "invalid character '1' at offset 2 after top-level value"},
      {"041", std::nullopt, "invalid character '4' at offset 1 after top-level value"},
      {"forty", std::nullopt, "invalid character 'o' at offset 1 in literal false (expecting 'a')"},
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
