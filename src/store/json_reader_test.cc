/*
 * Checks how the store reads JSON task lists and counters: missing, null, repeated and differently
 * cased keys, unknown values of any shape, the exact int64 range, time forms, string decoding, and
 * the exact text of each syntax and type error with its zero-based byte offset. Most tests go
 * through the support helpers that encode a list, decode a text or return the decode error
 * message. The canonical tests check the flag that DecodeTaskList sets against the bytes the
 * writer gives back, and check that ScanTaskList agrees with the full decode on success, count,
 * flag and error.
 */
#include "store/json.h"

#include <gtest/gtest.h>

#include <climits>
#include <iterator>
#include <random>

#include "support/task_lists.h"

namespace vesk::store {
namespace {

using model::Task;
using model::TaskList;
using namespace vesk::test;

TEST(JsonTest, ZeroTaskAndMissingFields) {
  // The writer's form of a default Task: every field is written, and the time is the zero
  // Timestamp in RFC 3339 form.
  const std::string zeroTask =
      R"([{"id":0,"name":"","done":false,"priority":0,"created_at":"0001-01-01T00:00:00Z"}])";
  TaskList expected;
  expected.Append(Task{});
  EXPECT_EQ(Encoded(expected), zeroTask);
  EXPECT_EQ(Decoded(zeroTask), expected);
  // An empty object, a null element and all-null members each leave a default Task, so all of them
  // decode equal to the zero task.
  EXPECT_EQ(Decoded("[{}]"), expected);
  EXPECT_EQ(Decoded("[null]"), expected);
  EXPECT_EQ(
      Decoded(OneTask(
          R"("id":null,"name":null,"done":null,"priority":null,"created_at":null)")),
      expected);

  TaskList three;
  three.Append(Task{});
  three.Append(BuyMilkTask());
  three.Append(Task{});
  // Takes 98 bytes of kBuyMilkFile starting after its opening bracket, which the test expects to
  // be its one task object, and places it between a null element and an empty object.
  EXPECT_EQ(Decoded("[null," + std::string(kBuyMilkFile + 1, 98) + ",{}]"),
            three);
}

TEST(JsonTest, KeysIgnoreCaseAndUnknownKeysAreSkipped) {
  // Keys match whatever their case, and unknown members of any shape are skipped. The "}" inside
  // the string under "c" must not end the object. Writing the result gives back kBuyMilkFile, so
  // the time with a fraction and an offset is kept as read.
  const TaskList list = Decoded(
      R"( [ { "ID" : 1 , "Extra" : {"a":[1,2.5e3,{"b":null}],"c":"}"} , "NAME":"Buy milk",)"
      R"("Done":false,"pRiOrItY":2,"tags":[],"Created_At":"2025-03-14T09:26:53.5897+01:00",)"
      "\"more\":[[[[]]]],\"x\":true,\"y\":-0.5E-3 } ]\n");
  TaskList expected;
  expected.Append(BuyMilkTask());
  EXPECT_EQ(list, expected);
  EXPECT_EQ(Encoded(list), kBuyMilkFile);
}

TEST(JsonTest, KeysMayHoldEscapes) {
  const TaskList list = Decoded(OneTask(R"("\u0069\u0044":5,"n\u0061me":"x")"));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list.tasks[0].ID, 5);
  EXPECT_EQ(list.tasks[0].Name, "x");
}

TEST(JsonTest, LaterKeyWinsButNullChangesNothing) {
  // A repeated key overrides the earlier one even when its case differs, but a null value leaves
  // the earlier value in place.
  const TaskList list = Decoded(OneTask(
      R"("id":1,"id":2,"name":"a","Name":"b","name":null,"done":true,"done":null,)"
      R"("priority":3,"PRIORITY":null,"created_at":"2024-06-01T12:00:00Z","created_at":null)"));
  ASSERT_EQ(list.size(), 1u);
  const Task& task = list.tasks[0];
  EXPECT_EQ(task.ID, 2);
  EXPECT_EQ(task.Name, "b");
  EXPECT_TRUE(task.Done);
  EXPECT_EQ(task.Priority, 3);
  // Timestamp holds UTC seconds, nanoseconds and the offset in seconds; 1717243200 is
  // 2024-06-01T12:00:00Z, that is 1717200000 for midnight plus 43200.
  EXPECT_EQ(task.CreatedAt, (Timestamp{1717243200, 0, 0}));
}

TEST(JsonTest, IntegersCoverTheInt64RangeExactly) {
  // Both int64 bounds must read exactly and be written back digit for digit.
  const TaskList list = Decoded(
      OneTask(R"("id":9223372036854775807,"priority":-9223372036854775808)"));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list.tasks[0].ID, INT64_MAX);
  EXPECT_EQ(list.tasks[0].Priority, INT64_MIN);
  EXPECT_EQ(
      Encoded(list),
      R"([{"id":9223372036854775807,"name":"","done":false,"priority":-9223372036854775808,)"
      R"("created_at":"0001-01-01T00:00:00Z"}])");
  // "-0" is accepted and reads as 0.
  EXPECT_EQ(Decoded(OneTask(R"("id":-0)")).tasks[0].ID, 0);
}

TEST(JsonTest, ReadFaults) {
  struct Case {
    std::string text;
    std::string error;
  };
  // Each offset is the zero-based byte index of the offending character: in "[]]" the second "]"
  // is at offset 2. A truncated text always reports unexpected end, wherever it stops.
  const Case cases[] = {
      {"", "unexpected end of JSON input"},
      {"   \n", "unexpected end of JSON input"},
      {"[", "unexpected end of JSON input"},
      {"nul", "unexpected end of JSON input"},
      {std::string(kBuyMilkFile, 60), "unexpected end of JSON input"},
      {std::string(kBuyMilkFile, 99), "unexpected end of JSON input"},
      {R"([{"id":1)", "unexpected end of JSON input"},
      {R"([{"name":"abc)", "unexpected end of JSON input"},
      {R"([{"name":"abc\)", "unexpected end of JSON input"},
      {R"([{"name":"\u12)", "unexpected end of JSON input"},
      {R"([{"id":-)", "unexpected end of JSON input"},
      {"[1.", "unexpected end of JSON input"},
      {"x", "invalid character 'x' at offset 0 looking for beginning of value"},
      {"[]]", "invalid character ']' at offset 2 after top-level value"},
      {"null null", "invalid character 'n' at offset 5 after top-level value"},
      {"[1,]",
       "invalid character ']' at offset 3 looking for beginning of value"},
      {"[{},{}", "unexpected end of JSON input"},
      {"[{} {}]", "invalid character '{' at offset 4 after array element"},
      {R"([{"id" 1}])", "invalid character '1' at offset 7 after object key"},
      {R"([{"id":1 "name":""}])",
       "invalid character '\"' at offset 9 after object key:value pair"},
      {R"([{"id":1,}])",
       "invalid character '}' at offset 9 looking for beginning of object key "
       "string"},
      {R"([{id:1}])",
       "invalid character 'i' at offset 2 looking for beginning of object key "
       "string"},
      {R"([{"id":01}])",
       "invalid character '1' at offset 8 after object key:value pair"},
      {R"([{"id":+1}])",
       "invalid character '+' at offset 7 looking for beginning of value"},
      {R"([{"id":1.}])",
       "invalid character '}' at offset 9 in numeric literal"},
      {R"([{"id":1e}])",
       "invalid character '}' at offset 9 in numeric literal"},
      {R"([{"done":tru}])",
       "invalid character '}' at offset 12 in literal true (expecting 'e')"},
      {R"([{"done":False}])",
       "invalid character 'F' at offset 9 looking for beginning of value"},
      {R"([{"name":"a	b"}])",
       "invalid character '\\x09' at offset 11 in string literal"},
      {R"([{"name":"\x"}])",
       "invalid character 'x' at offset 11 in string escape code"},
      {R"([{"name":"\u12G4"}])",
       "invalid character 'G' at offset 14 in \\u hexadecimal character "
       "escape"},
      {R"([{"x":[1,2}])",
       "invalid character '}' at offset 10 after array element"},
      {R"([{"x":{"a" 1}}])",
       "invalid character '1' at offset 11 after object key"},
      {R"([{"x":{"a":1]}])",
       "invalid character ']' at offset 12 after object key:value pair"},
      {R"([{"x":[{"a":[}]}])",
       "invalid character '}' at offset 13 looking for beginning of value"},
      // The offset of a fault found after a sixteen-byte step of a name.
      {"[{\"name\":\"0123456789abcdef0123\x01\"}]",
       "invalid character '\\x01' at offset 30 in string literal"},
      {"\xEF\xBB\xBF[]",
       "invalid character '\\xef' at offset 0 looking for beginning of value"},
      // A syntax fault is reported even after a type fault.
      {R"([{"id":"1"},{"id":1)", "unexpected end of JSON input"},
      {R"(["x"] ])", "invalid character ']' at offset 6 after top-level value"},
  };
  // Each message is compared in full, and the input is printed when the comparison fails.
  for (const Case& c : cases) {
    EXPECT_EQ(DecodeError(c.text), c.error) << c.text;
  }
}

TEST(JsonTest, TypeFaults) {
  struct Case {
    std::string text;
    std::string error;
  };
  // OneTask wraps members in "[{" and "}]", so a value after "id": starts at offset 7 ("[{\"id\":"
  // is 7 bytes) and one after "priority": starts at 13. A fraction or exponent is refused even
  // when the value is integral (1.0, 1e3), and an out-of-range value is quoted with its digits as
  // read.
  const Case cases[] = {
      {"{}", "cannot read object into task list at offset 0"},
      {"\"tasks\"", "cannot read string into task list at offset 0"},
      {"42", "cannot read number into task list at offset 0"},
      {"true", "cannot read bool into task list at offset 0"},
      {"[1]", "cannot read number into task at offset 1"},
      {"[[]]", "cannot read array into task at offset 1"},
      {"[\"task\"]", "cannot read string into task at offset 1"},
      {"[false]", "cannot read bool into task at offset 1"},
      {OneTask(R"("id":1.0)"),
       "cannot read number 1.0 into task field id at offset 7: not an integer"},
      {OneTask(R"("id":3.5)"),
       "cannot read number 3.5 into task field id at offset 7: not an integer"},
      {OneTask(R"("id":1e3)"),
       "cannot read number 1e3 into task field id at offset 7: not an integer"},
      {OneTask(R"("priority":2E+0)"),
       "cannot read number 2E+0 into task field priority at offset 13: not an "
       "integer"},
      {OneTask(R"("id":9223372036854775808)"),
       "value 9223372036854775808 out of range for task field id at offset 7"},
      {OneTask(R"("priority":-9223372036854775809)"),
       "value -9223372036854775809 out of range for task field priority at "
       "offset 13"},
      {OneTask(R"("id":99999999999999999999)"),
       "value 99999999999999999999 out of range for task field id at offset 7"},
      {OneTask(R"("id":"1")"),
       "cannot read string into task field id at offset 7"},
      {OneTask(R"("id":true)"),
       "cannot read bool into task field id at offset 7"},
      {OneTask(R"("priority":[2])"),
       "cannot read array into task field priority at offset 13"},
      {OneTask(R"("name":5)"),
       "cannot read number into task field name at offset 9"},
      {OneTask(R"("name":{"a":"b"})"),
       "cannot read object into task field name at offset 9"},
      {OneTask(R"("name":false)"),
       "cannot read bool into task field name at offset 9"},
      {OneTask(R"("done":"true")"),
       "cannot read string into task field done at offset 9"},
      {OneTask(R"("done":1)"),
       "cannot read number into task field done at offset 9"},
      {OneTask(R"("created_at":1710000000)"),
       "cannot read number into task field created_at at offset 15"},
      {OneTask(R"("created_at":"2024-13-01")"),
       "cannot read created_at \"2024-13-01\" at offset 15: not a time in RFC "
       "3339 form"},
      {OneTask(R"("created_at":"2024-02-30T12:00:00Z")"),
       "cannot read created_at \"2024-02-30T12:00:00Z\" at offset 15: not a "
       "time in RFC 3339 form"},
      {OneTask(R"("created_at":"")"),
       "cannot read created_at \"\" at offset 15: not a time in RFC 3339 form"},
      // The first type fault is the one reported.
      {R"([{"id":"a"},{"done":1}])",
       "cannot read string into task field id at offset 7"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DecodeError(c.text), c.error) << c.text;
  }
}

TEST(JsonTest, CreatedAtForms) {
  struct Case {
    const char* read;
    Timestamp time;
    const char* written;
  };
  // The -05:30 case traces as follows: 12:00 at -05:30 is 17:30 UTC, so seconds are 1717243200 +
  // 19800 and the offset is -19800. Fraction digits beyond nine are cut, not rounded. A zero
  // offset is written as Z, and trailing zeros of the fraction are dropped. The last case escapes
  // its first digit and is read as if it were plain.
  const Case cases[] = {
      {"2024-06-01T12:00:00Z", {1717243200, 0, 0}, "2024-06-01T12:00:00Z"},
      {"2024-06-01T12:00:00.5Z",
       {1717243200, 500000000, 0},
       "2024-06-01T12:00:00.5Z"},
      {"2024-06-01T12:00:00.123456789123-05:30",
       {1717243200 + 19800, 123456789, -19800},
       "2024-06-01T12:00:00.123456789-05:30"},
      {"2024-06-01T12:00:00+00:00", {1717243200, 0, 0}, "2024-06-01T12:00:00Z"},
      {"2024-06-01T12:00:00.000+02:00",
       {1717243200 - 7200, 0, 7200},
       "2024-06-01T12:00:00+02:00"},
      {"\\u0032024-06-01T12:00:00Z",
       {1717243200, 0, 0},
       "2024-06-01T12:00:00Z"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.read);
    // Only created_at is given, so the other fields keep their defaults, and the expected output
    // starts with the zero task's fields.
    const TaskList list =
        Decoded(OneTask(std::string("\"created_at\":\"") + c.read + "\""));
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list.tasks[0].CreatedAt, c.time);
    EXPECT_EQ(
        Encoded(list),
        std::string(
            R"([{"id":0,"name":"","done":false,"priority":0,"created_at":")") +
            c.written + "\"}]");
  }
}

TEST(JsonTest, ReadingDecodesTexts) {
  struct Case {
    std::string json;  // the value of "name" as it stands in the file
    std::string name;
  };
  // The UTF-8 bytes of U+FFFD, which the reader puts in place of anything it cannot decode.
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
  // The input is spread over lines, with keys in mixed case and out of order. The output has the
  // writer's fixed key order, lower-case keys and no spaces. The "<" stays escaped, ".500" becomes
  // ".5" and "+00:00" becomes "Z".
  const std::string file =
      "[\n  {\n    \"Priority\": 3,\n    \"Name\": \"a\\u003cb\",\n    \"ID\": "
      "12,\n"
      "    \"Done\": true,\n    \"Created_At\": "
      "\"2024-06-01T12:00:00.500+00:00\"\n  }\n]\n";
  EXPECT_EQ(Encoded(Decoded(file)),
            R"([{"id":12,"name":"a\u003cb","done":true,"priority":3,)"
            R"("created_at":"2024-06-01T12:00:00.5Z"}])");
}

TEST(JsonTest, DeepNestingInUnknownValuesDoesNotExhaustTheStack) {
  // A million nested brackets inside an unknown member. Skipping them needs to hold only a depth,
  // not a stack frame per level, or this text would overflow the stack.
  const int depth = 1000000;
  std::string text =
      "[{\"x\":" + std::string(depth, '[') + std::string(depth, ']') + "}]";
  EXPECT_EQ(Decoded(text).size(), 1u);
  // The same nesting left open must fail as a truncated text, not as a crash.
  std::string broken = "[{\"x\":" + std::string(depth, '[');
  EXPECT_EQ(DecodeError(broken), "unexpected end of JSON input");
}

TEST(JsonTest, Counter) {
  struct Case {
    const char* text;
    std::optional<int64_t> value;
    const char* error;
  };
  // A top-level null counter reads as 0, and white space around the number is allowed. In "041"
  // the number ends at the leading 0, so '4' at offset 1 comes after the top-level value. In
  // "forty" the 'f' starts the literal false, so 'o' fails at offset 1.
  const Case cases[] = {
      {"41", 41, ""},
      {"1", 1, ""},
      {"null", 0, ""},
      {" 7 ", 7, ""},
      {"\n\t7\r\n", 7, ""},
      {"-3", -3, ""},
      {"9223372036854775807", INT64_MAX, ""},
      {"-9223372036854775808", INT64_MIN, ""},
      {"3.5", std::nullopt,
       "cannot read number 3.5 into counter at offset 0: not an integer"},
      {"1e3", std::nullopt,
       "cannot read number 1e3 into counter at offset 0: not an integer"},
      {"9223372036854775808", std::nullopt,
       "value 9223372036854775808 out of range for counter at offset 0"},
      {"\"41\"", std::nullopt, "cannot read string into counter at offset 0"},
      {"[41]", std::nullopt, "cannot read array into counter at offset 0"},
      {"true", std::nullopt, "cannot read bool into counter at offset 0"},
      {"", std::nullopt, "unexpected end of JSON input"},
      {"  ", std::nullopt, "unexpected end of JSON input"},
      {"4 1", std::nullopt,
       "invalid character '1' at offset 2 after top-level value"},
      {"041", std::nullopt,
       "invalid character '4' at offset 1 after top-level value"},
      {"forty", std::nullopt,
       "invalid character 'o' at offset 1 in literal false (expecting 'a')"},
      {"\"41", std::nullopt, "unexpected end of JSON input"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Result is read like an expected value: has_value, then either the value or error().
    const Result<int64_t> counter = DecodeCounter(c.text);
    if (c.value) {
      ASSERT_TRUE(counter.has_value()) << counter.error().Message();
      EXPECT_EQ(*counter, *c.value);
    } else {
      ASSERT_FALSE(counter.has_value());
      EXPECT_EQ(counter.error().Message(), c.error);
    }
  }
}

// The reader's canonical flag must be exactly "writing the list read gives
// back the same bytes"; a text that fails to decode is never canonical. The
// scan that keeps no tasks must say the same, with the same count and the
// same error. Returns the flag.
bool CheckCanonicalFlag(std::string_view text) {
  // Set to true first, so that a failing decode has to clear the flag for the check below to pass.
  bool canonical = true;
  const Result<TaskList> list = DecodeTaskList(text, &canonical);
  // The scan reads the same text without keeping tasks; its answers are compared with the full
  // decode.
  const Result<TaskListShape> shape = ScanTaskList(text);
  EXPECT_EQ(shape.has_value(), list.has_value()) << text;
  if (!list) {
    EXPECT_FALSE(canonical) << text;
    // Messages are compared only when both fail; a mismatch in success was already reported above.
    if (!shape) {
      EXPECT_EQ(shape.error().Message(), list.error().Message());
    }
    return false;
  }
  if (shape) {
    EXPECT_EQ(shape->count, list->size()) << text;
    EXPECT_EQ(shape->canonical, canonical) << text;
  }
  std::string again;
  // Writing the decoded list again and comparing the bytes is what defines canonical here.
  EXPECT_TRUE(EncodeTaskList(*list, again).has_value());
  EXPECT_EQ(canonical, again == text) << text << "\nwritten again as\n"
                                      << again;
  return canonical;
}

// A task file in the writer's form; `name` and `createdAt` are given as
// they stand in the file, quotes included.
std::string File(std::string_view name,
                 std::string_view createdAt = R"("2024-06-01T12:00:00Z")") {
  // For example, File(R"("a")") gives the canonicalTask object below, wrapped in brackets.
  return R"([{"id":3,"name":)" + std::string(name) +
         R"(,"done":true,"priority":2,"created_at":)" + std::string(createdAt) +
         "}]";
}

TEST(CanonicalTest, HandWrittenTexts) {
  const std::string canonicalTask =
      R"({"id":3,"name":"a","done":true,"priority":2,"created_at":"2024-06-01T12:00:00Z"})";
  struct Case {
    std::string text;
    bool canonical;
  };
  const Case cases[] = {
      {kBuyMilkFile, true},
      {"null", true},
      {"[]", true},
      {"[" + canonicalTask + "," + canonicalTask + "]", true},
      // White space anywhere.
      {" null", false},
      {"[] ", false},
      {"[ ]", false},
      {"[" + canonicalTask + ", " + canonicalTask + "]", false},
      {R"([{"id": 3,"name":"a","done":true,"priority":2,"created_at":"2024-06-01T12:00:00Z"}])",
       false},
      {R"([{"id":3,"name":"a","done":true,"priority":2,"created_at":"2024-06-01T12:00:00Z" }])",
       false},
      // Keys: case, order, repeats, unknown and missing ones.
      {R"([{"ID":3,"name":"a","done":true,"priority":2,"created_at":"2024-06-01T12:00:00Z"}])",
       false},
      {R"([{"name":"a","id":3,"done":true,"priority":2,"created_at":"2024-06-01T12:00:00Z"}])",
       false},
      {R"([{"id":3,"id":3,"name":"a","done":true,"priority":2,"created_at":"2024-06-01T12:00:00Z"}])",
       false},
      {R"([{"id":3,"name":"a","done":true,"priority":2,"created_at":"2024-06-01T12:00:00Z","id":3}])",
       false},
      {R"([{"id":3,"name":"a","done":true,"priority":2,"created_at":"2024-06-01T12:00:00Z","x":1}])",
       false},
      {R"([{"id":3,"name":"a","done":true,"priority":2}])", false},
      {R"([{"i\u0064":3,"name":"a","done":true,"priority":2,"created_at":"2024-06-01T12:00:00Z"}])",
       false},
      {"[{}]", false},
      // Null members and elements.
      {"[null]", false},
      {R"([{"id":3,"name":null,"done":true,"priority":2,"created_at":"2024-06-01T12:00:00Z"}])",
       false},
      {R"([{"id":null,"name":"a","done":true,"priority":2,"created_at":"2024-06-01T12:00:00Z"}])",
       false},
      // Numbers.
      {R"([{"id":-0,"name":"a","done":true,"priority":2,"created_at":"2024-06-01T12:00:00Z"}])",
       false},
      {R"([{"id":0,"name":"a","done":true,"priority":-2,"created_at":"2024-06-01T12:00:00Z"}])",
       true},
      // Texts: the writer's escapes and bytes, and others for the same
      // characters.
      {File(R"("a\"b\\c\b\f\n\r\t")"), true},
      {File(R"("\u0000\u001f\u007f")"), false},
      {File(std::string("\"\\u0000\\u001f\x7f\"")), true},
      {File(R"("\u001F")"), false},
      {File(R"("\u0008")"), false},
      {File(R"("\/")"), false},
      {File(R"("/")"), true},
      {File(R"("\u0041")"), false},
      {File(R"("\u003c\u003e\u0026")"), true},
      {File(R"("\u003C")"), false},
      {File(R"("<")"), false},
      {File(R"(">")"), false},
      {File(R"("&")"), false},
      {File(R"("\u2028\u2029")"), true},
      {File("\"\xE2\x80\xA8\""), false},
      {File("\"caf\xC3\xA9 \xF0\x9F\x98\x80\""), true},
      {File(R"("\ud83d\ude00")"), false},
      {File(R"("\ud800")"), false},
      {File(R"("\ufffd")"), false},
      {File("\"\xEF\xBF\xBD\""), true},
      {File("\"\xFF\""), false},
      {File("\"\xC0\xAF\""), false},
      {File("\"\xED\xA0\x80\""), false},
      // Times.
      {File(R"("a")", R"("2024-06-01T12:00:00.5+01:00")"), true},
      {File(R"("a")", R"("2024-06-01T12:00:00.123456789-05:30")"), true},
      {File(R"("a")", R"("2024-06-01T12:00:00.50Z")"), false},
      {File(R"("a")", R"("2024-06-01T12:00:00.0Z")"), false},
      {File(R"("a")", R"("2024-06-01T12:00:00.1234567891Z")"), false},
      {File(R"("a")", R"("2024-06-01T12:00:00+00:00")"), false},
      {File(R"("a")", R"("2024-06-01T12:00:00-00:00")"), false},
      {File(R"("a")", R"("\u0032024-06-01T12:00:00Z")"), false},
      {File(R"("a")", "null"), false},
      // Texts that do not decode at all.
      {File(R"("a")", R"("2024-06-01t12:00:00Z")"), false},
      {File(R"("a")", R"("2024-06-01T12:00:00z")"), false},
      {File(R"("a")", R"("2024-06-01T12:00:00+01:00:30")"), false},
      {"", false},
      {"[", false},
  };
  for (const Case& c : cases) {
    // The helper's own checks run as well, so each case also compares the scan and the
    // re-encoding.
    EXPECT_EQ(CheckCanonicalFlag(c.text), c.canonical) << c.text;
  }
}

// Small random edits of a file in the writer's form: most make a text that
// either fails to decode or is written back differently, some leave one the
// writer would give (a space inside a name, a digit added to a number).
TEST(CanonicalTest, RandomEditsOfAWrittenFile) {
  // Six tasks with names that cover escapes, multi-byte text, U+2028, control bytes and the empty
  // name.
  TaskList list;
  const char* names[] = {"Buy milk",
                         "a<b>&c",
                         "tab\there \"quoted\" \\ back",
                         "caf\xC3\xA9 \xE6\x97\xA5\xE2\x80\xA8",
                         "\x01\x7f/",
                         ""};
  for (int i = 0; i < 6; ++i) {
    Task task;
    // IDs run -5, 32, 69, 106, 143 and 180, so a negative number is included.
    task.ID = i * 37 - 5;
    task.Name = names[i];
    task.Done = i % 2 == 0;
    task.Priority = i % 4;
    task.CreatedAt =
        Timestamp{1717243200 + i * 86401, i * 120000000, (i - 3) * 3600};
    list.Append(task);
  }
  const std::string written = Encoded(list);
  // The unedited file must itself be canonical, or the edits would prove nothing.
  ASSERT_TRUE(CheckCanonicalFlag(written));

  // Each piece spells something the writer writes another way, or breaks the syntax, or changes a
  // number or a key.
  const std::string_view pieces[] = {
      " ",
      "\n",
      "\\/",
      "\\u0041",
      "\\u003c",
      "\\u003C",
      "<",
      "&",
      "\xE2\x80\xA8",
      "\xFF",
      "\xEF\xBF\xBD",
      "\\ufffd",
      "\\ud800",
      "-",
      "0",
      "5",
      ".",
      "e",
      "Z",
      "+00:00",
      "null",
      ",",
      "\"",
      "\\\\",
      "\\b",
      "\\u0008",
      "\x7f",
      "{}",
      "\"x\":1,",
      "I",
  };
  // A fixed seed gives the same rounds on a given standard library; the distribution's output may
  // differ between libraries.
  std::mt19937 random(20240601);
  // Returns an index from 0 to size - 1, chosen uniformly.
  auto pick = [&random](size_t size) {
    return std::uniform_int_distribution<size_t>(0, size - 1)(random);
  };
  bool sawCanonical = false;
  bool sawOther = false;
  for (int round = 0; round < 20000; ++round) {
    std::string text = written;
    // One or two edits per round.
    const int edits = 1 + static_cast<int>(pick(2));
    for (int e = 0; e < edits; ++e) {
      // The index is below the text's size, so replace, erase and the index below stay in range.
      const size_t at = pick(text.size());
      switch (pick(4)) {
        case 0:
          text.insert(at, pieces[pick(std::size(pieces))]);
          break;
        case 1:
          text.replace(at, 1, pieces[pick(std::size(pieces))]);
          break;
        case 2:
          text.erase(at, 1);
          break;
        default:
          // XOR with 0x20 also changes non-letters: '{' (0x7B) becomes '[' (0x5B), and ':' becomes
          // the control byte 0x1A.
          text[at] =
              static_cast<char>(text[at] ^ 0x20);  // flips a letter's case
          break;
      }
    }
    SCOPED_TRACE(text);
    const bool canonical = CheckCanonicalFlag(text);
    // The unedited text does not count, only an edit that still gives the writer's form.
    if (canonical && text != written) sawCanonical = true;
    // The flag says nothing about texts that fail, so reading is checked separately to find texts
    // that decode in a non-canonical form.
    bool decodes = DecodeTaskList(text).has_value();
    if (decodes && !canonical) sawOther = true;
    // Stops at the first failure, so one fault does not print thousands of messages.
    if (::testing::Test::HasFailure()) break;
  }
  // Both kinds must have turned up, or the edits did not test both outcomes of the flag.
  EXPECT_TRUE(sawCanonical) << "no edit gave another text in the writer's form";
  EXPECT_TRUE(sawOther) << "no edit gave a readable text in another form";
}

}  // namespace
}  // namespace vesk::store
