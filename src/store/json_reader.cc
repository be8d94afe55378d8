// The reader of the store's JSON files: one pass over the text that
// validates all of it, fills the task list, and notes on the way whether the
// text is exactly what the writer would give for that list.
#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "ascii.h"
#include "files.h"
#include "store/json.h"
#include "store/json_scan.h"
#include "utf8.h"

namespace vesk::store {

namespace {

// --- Errors -----------------------------------------------------------------

constexpr char kEndOfInput[] = "unexpected end of JSON input";

// How a character is shown in an error: 'x' when printable, else '\xNN'.
std::string Quoted(char c) {
  const auto byte = static_cast<unsigned char>(c);
  std::string text = "'";
  if (c == '\'') {
    text += "\\'";
  } else if (byte >= 0x20 && byte < 0x7F) {
    text += c;
  } else {
    text += "\\x";
    text += kHexDigits[byte >> 4];
    text += kHexDigits[byte & 15];
  }
  text += '\'';
  return text;
}

// The JSON type of a value that starts with `c`, or null when no value
// other than `null` starts so.
const char* KindOf(char c) {
  switch (c) {
    case '{':
      return "object";
    case '[':
      return "array";
    case '"':
      return "string";
    case 't':
    case 'f':
      return "bool";
    default:
      return c == '-' || (c >= '0' && c <= '9') ? "number" : nullptr;
  }
}

// --- Keys -------------------------------------------------------------------

enum class Field { kUnknown, kId, kName, kDone, kPriority, kCreatedAt };

// The members of a task in the order the writer puts them.
constexpr std::string_view kWriterKeys[] = {"id", "name", "done", "priority",
                                            "created_at"};
constexpr Field kWriterFields[] = {Field::kId, Field::kName, Field::kDone,
                                   Field::kPriority, Field::kCreatedAt};
constexpr int kMemberCount = 5;

// Compares a key with a field name written in lower case, ASCII letter case
// ignored.
bool KeyIs(std::string_view key, std::string_view name) {
  if (key.size() != name.size()) return false;
  for (size_t i = 0; i < key.size(); ++i) {
    if (AsciiLower(key[i]) != name[i]) return false;
  }
  return true;
}

Field FieldOf(std::string_view key) {
  for (int i = 0; i < kMemberCount; ++i) {
    if (KeyIs(key, kWriterKeys[i])) return kWriterFields[i];
  }
  return Field::kUnknown;
}

// Whether the writer puts `code` into a text as the escape \uXXXX (with
// lowercase hexadecimal digits) rather than as itself or a short escape.
bool WriterEscapesAsHex(uint32_t code) {
  if (code < 0x20) {
    return code != '\b' && code != '\f' && code != '\n' && code != '\r' &&
           code != '\t';
  }
  return code == '<' || code == '>' || code == '&' || code == 0x2028 ||
         code == 0x2029;
}

// A number as scanned: its text and whether it has a fraction or exponent.
struct NumberText {
  std::string_view text;
  bool integral = true;
};

// A one-pass reader over the whole text. Syntax faults end the read at once.
// A value of the wrong type does not: the first such fault is kept and the
// read goes on validating, so that a syntax fault later in the text, which
// says more about a damaged file, is the one reported.
//
// On the way it notes whether the text is canonical: byte for byte what the
// writer gives for the list read. Anything the writer would put otherwise
// (white space, keys out of order, in another case, repeated, unknown or
// missing, `null` members or elements, other escapes, other number or time
// forms) clears the note.
class Reader {
 public:
  explicit Reader(std::string_view text)
      : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()) {}

  // The fault that ends the read, if any; a syntax fault wins over a type
  // fault.
  const std::optional<Error>& SyntaxError() const { return syntaxError_; }
  const std::optional<Error>& TypeError() const { return typeError_; }

  bool Failed() const { return syntaxError_.has_value(); }
  bool Canonical() const { return canonical_; }
  void NotCanonical() { canonical_ = false; }

  void SkipWhitespace() {
    if (p_ == end_ || !IsSpace(*p_)) return;
    canonical_ = false;  // the writer puts none
    do {
      ++p_;
    } while (p_ < end_ && IsSpace(*p_));
  }

  bool AtEnd() const { return p_ == end_; }
  char Peek() const { return *p_; }
  void Advance() { ++p_; }
  size_t Offset() const { return static_cast<size_t>(p_ - begin_); }

  // Fails with "unexpected end" at the end of the text; else true.
  bool NotAtEnd() {
    if (p_ < end_) return true;
    SyntaxFault(kEndOfInput);
    return false;
  }

  void SyntaxFault(std::string message) {
    if (!syntaxError_) syntaxError_.emplace(std::move(message));
  }
  // The byte at the cursor cannot stand there; `context` says what was
  // being read.
  void InvalidCharacter(std::string_view context) {
    SyntaxFault("invalid character " + Quoted(*p_) + " at offset " +
                std::to_string(Offset()) + " " + std::string(context));
  }
  void TypeFault(std::string message) {
    if (!typeError_) typeError_.emplace(std::move(message));
  }

  // Skips a value at the cursor that `target` cannot take, keeping the type
  // fault; a byte that starts no value is left for SkipValue to report.
  bool SkipWrongType(std::string_view target) {
    if (const char* kind = KindOf(*p_)) {
      TypeFault(std::string("cannot read ") + kind + " into " +
                std::string(target) + " at offset " + std::to_string(Offset()));
    }
    return SkipValue();
  }

  // Expects the literal `word` (true, false or null) at the cursor.
  template <size_t kN>
  bool Literal(const char (&word)[kN]) {
    for (size_t i = 0; i < kN - 1; ++i, ++p_) {
      if (p_ == end_) {
        SyntaxFault(kEndOfInput);
        return false;
      }
      if (*p_ != word[i]) {
        InvalidCharacter("in literal " + std::string(word) + " (expecting " +
                         Quoted(word[i]) + ")");
        return false;
      }
    }
    return true;
  }

  // Scans a number at the cursor (which holds '-' or a digit).
  bool Number(NumberText* number) {
    const char* start = p_;
    number->integral = true;
    if (*p_ == '-') ++p_;
    if (!Digits(true)) return false;
    if (p_ < end_ && *p_ == '.') {
      ++p_;
      number->integral = false;
      if (!Digits(false)) return false;
    }
    if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
      ++p_;
      number->integral = false;
      if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (!Digits(false)) return false;
    }
    number->text = std::string_view(start, p_ - start);
    return true;
  }

  // Reads a string at the cursor (which holds the opening quote) and sets
  // `value` to its decoded text: a view of the input itself when nothing
  // needed decoding, else a view of `scratch`.
  bool String(std::string_view* value, std::string& scratch) {
    ++p_;  // the opening quote
    const char* run = p_;
    bool decoded = false;
    auto startDecoding = [&] {
      if (!decoded) {
        scratch.clear();
        decoded = true;
      }
      scratch.append(run, p_);
    };
    for (;;) {
      // Plain runs go sixteen bytes at a time, which makes reading a large
      // store markedly faster: names are most of its bytes.
      while (end_ - p_ >= 16) {
        const int first = FirstMarkedByte(SpecialBytes(Load16(p_)));
        p_ += first;
        if (first < 16) break;
      }
      if (p_ == end_) {
        SyntaxFault(kEndOfInput);
        return false;
      }
      const auto c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        if (decoded) {
          scratch.append(run, p_);
          *value = scratch;
        } else {
          *value = std::string_view(run, p_ - run);
        }
        ++p_;
        return true;
      }
      if (c == '\\') {
        startDecoding();
        if (!Escape(scratch)) return false;
        run = p_;
      } else if (c < 0x20) {
        InvalidCharacter("in string literal");
        return false;
      } else if (c >= 0x80) {
        size_t length = 0;
        const std::optional<char32_t> code =
            DecodeUtf8(std::string_view(p_, end_ - p_), &length);
        if (code) {
          // The writer escapes the line and paragraph separators.
          if (*code == 0x2028 || *code == 0x2029) canonical_ = false;
          p_ += length;
        } else {
          // A byte that is no part of a valid sequence reads as U+FFFD,
          // which the writer then puts as its three bytes.
          canonical_ = false;
          startDecoding();
          scratch.append(kReplacementCharacter);
          ++p_;
          run = p_;
        }
      } else {
        // Plain bytes, and <, > and &, which the writer escapes.
        if (c == '<' || c == '>' || c == '&') canonical_ = false;
        ++p_;
      }
    }
  }

  // Validates one value of any kind at the cursor, nested ones included,
  // without keeping it. Nesting is tracked on the heap, so no depth of
  // brackets can exhaust the stack.
  bool SkipValue() {
    std::vector<char> open;  // '[' or '{' for each container entered
    for (;;) {
      // A value is expected here.
      SkipWhitespace();
      if (!NotAtEnd()) return false;
      switch (*p_) {
        case '{':
          ++p_;
          SkipWhitespace();
          if (!NotAtEnd()) return false;
          if (*p_ == '}') {
            ++p_;
            break;
          }
          if (!KeyAndColon()) return false;
          open.push_back('{');
          continue;
        case '[':
          ++p_;
          SkipWhitespace();
          if (!NotAtEnd()) return false;
          if (*p_ == ']') {
            ++p_;
            break;
          }
          open.push_back('[');
          continue;
        default:
          if (!ScalarValue()) return false;
      }
      // After a value: close containers or move to the next member.
      for (;;) {
        if (open.empty()) return true;
        SkipWhitespace();
        if (!NotAtEnd()) return false;
        if (*p_ == ',') {
          ++p_;
          if (open.back() == '{') {
            SkipWhitespace();
            if (!NotAtEnd() || !KeyAndColon()) return false;
          }
          break;
        }
        if (open.back() == '[' ? *p_ == ']' : *p_ == '}') {
          ++p_;
          open.pop_back();
          continue;
        }
        InvalidCharacter(open.back() == '[' ? "after array element"
                                            : "after object key:value pair");
        return false;
      }
    }
  }

  // Consumes the key of the task member `index` (0 for "id") as the writer
  // puts it, in quotes, when the cursor holds exactly that.
  bool TryWriterKey(int index) {
    switch (index) {
      case 0:
        return TryWriterKeyAt<0>();
      case 1:
        return TryWriterKeyAt<1>();
      case 2:
        return TryWriterKeyAt<2>();
      case 3:
        return TryWriterKeyAt<3>();
      case 4:
        return TryWriterKeyAt<4>();
      default:
        return false;
    }
  }

  // Expects an object key and its colon at the cursor (not at the end).
  bool KeyAndColon() {
    if (*p_ != '"') {
      InvalidCharacter("looking for beginning of object key string");
      return false;
    }
    std::string_view key;
    if (!String(&key, scratch_)) return false;
    return Colon();
  }

  bool Colon() {
    SkipWhitespace();
    if (!NotAtEnd()) return false;
    if (*p_ != ':') {
      InvalidCharacter("after object key");
      return false;
    }
    ++p_;
    SkipWhitespace();
    return NotAtEnd();
  }

  std::string& Scratch() { return scratch_; }

 private:
  // One or more digits; with `leading`, the integer part of a number, where a
  // leading zero stands alone.
  bool Digits(bool leading) {
    if (p_ == end_) {
      SyntaxFault(kEndOfInput);
      return false;
    }
    if (*p_ < '0' || *p_ > '9') {
      InvalidCharacter("in numeric literal");
      return false;
    }
    if (leading && *p_ == '0') {
      ++p_;
      return true;
    }
    while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    return true;
  }

  // A scalar value at the cursor (not at the end).
  bool ScalarValue() {
    switch (*p_) {
      case '"': {
        std::string_view ignored;
        return String(&ignored, scratch_);
      }
      case 't':
        return Literal("true");
      case 'f':
        return Literal("false");
      case 'n':
        return Literal("null");
      default:
        if (*p_ == '-' || (*p_ >= '0' && *p_ <= '9')) {
          NumberText number;
          return Number(&number);
        }
        InvalidCharacter("looking for beginning of value");
        return false;
    }
  }

  // TryWriterKey for one member. The key's length is known when compiling,
  // so the comparison is a few loads.
  template <int kIndex>
  bool TryWriterKeyAt() {
    constexpr std::string_view kKey = kWriterKeys[kIndex];
    if (static_cast<size_t>(end_ - p_) < kKey.size() + 2 ||
        p_[kKey.size() + 1] != '"' ||
        std::memcmp(p_ + 1, kKey.data(), kKey.size()) != 0) {
      return false;
    }
    p_ += kKey.size() + 2;
    return true;
  }

  // Four hexadecimal digits after "\u"; `lowercase` tells whether none of
  // them was a capital letter.
  bool Hex4(uint32_t* code, bool* lowercase) {
    uint32_t value = 0;
    *lowercase = true;
    for (int i = 0; i < 4; ++i, ++p_) {
      if (p_ == end_) {
        SyntaxFault(kEndOfInput);
        return false;
      }
      const char c = *p_;
      uint32_t digit;
      if (c >= '0' && c <= '9') {
        digit = c - '0';
      } else if (c >= 'a' && c <= 'f') {
        digit = c - 'a' + 10;
      } else if (c >= 'A' && c <= 'F') {
        digit = c - 'A' + 10;
        *lowercase = false;
      } else {
        InvalidCharacter("in \\u hexadecimal character escape");
        return false;
      }
      value = value * 16 + digit;
    }
    *code = value;
    return true;
  }

  // Decodes the escape at the cursor (a backslash) onto `out`.
  bool Escape(std::string& out) {
    ++p_;
    if (p_ == end_) {
      SyntaxFault(kEndOfInput);
      return false;
    }
    const char c = *p_++;
    switch (c) {
      case '"':
      case '\\':
        out += c;
        return true;
      case '/':
        canonical_ = false;  // the writer leaves a slash bare
        out += c;
        return true;
      case 'b':
        out += '\b';
        return true;
      case 'f':
        out += '\f';
        return true;
      case 'n':
        out += '\n';
        return true;
      case 'r':
        out += '\r';
        return true;
      case 't':
        out += '\t';
        return true;
      case 'u':
        break;
      default:
        --p_;
        InvalidCharacter("in string escape code");
        return false;
    }
    uint32_t code;
    bool lowercase;
    if (!Hex4(&code, &lowercase)) return false;
    if (!lowercase || !WriterEscapesAsHex(code)) canonical_ = false;
    if (code >= 0xD800 && code <= 0xDBFF) {
      // A high surrogate joins a directly following low one; alone it is
      // not a character. The escape after it, if not its partner, is read
      // on its own.
      if (end_ - p_ >= 6 && p_[0] == '\\' && p_[1] == 'u') {
        const char* save = p_;
        p_ += 2;
        uint32_t low;
        if (!Hex4(&low, &lowercase)) return false;
        if (low >= 0xDC00 && low <= 0xDFFF) {
          AppendUtf8(out, 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00));
          return true;
        }
        p_ = save;
      }
      out.append(kReplacementCharacter);
      return true;
    }
    if (code >= 0xDC00 && code <= 0xDFFF) {
      out.append(kReplacementCharacter);
      return true;
    }
    AppendUtf8(out, code);
    return true;
  }

  static bool IsSpace(char c) {
    return c == ' ' || c == '\n' || c == '\r' || c == '\t';
  }

  const char* const begin_;
  const char* p_;
  const char* const end_;
  std::string scratch_;
  std::optional<Error> syntaxError_;
  std::optional<Error> typeError_;
  bool canonical_ = true;
};

// The value of an integer's text (no fraction, no exponent), or nothing when
// it lies outside the int64 range.
std::optional<int64_t> IntegerValue(std::string_view text) {
  bool negative = false;
  size_t i = 0;
  if (text[0] == '-') {
    negative = true;
    i = 1;
  }
  const uint64_t limit =
      negative ? (uint64_t{1} << 63) : (uint64_t{1} << 63) - 1;
  uint64_t value = 0;
  for (; i < text.size(); ++i) {
    const uint64_t digit = static_cast<uint64_t>(text[i] - '0');
    if (value > (limit - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return negative ? static_cast<int64_t>(0 - value)
                  : static_cast<int64_t>(value);
}

// Reads an integer value for `what` ("task field id", "counter") at the
// cursor into `target`; null leaves it alone. Wrong types are kept as type
// faults and skipped.
bool ReadInteger(Reader& reader, const char* what, int64_t* target) {
  const char c = reader.Peek();
  if (c == 'n') {
    reader.NotCanonical();
    return reader.Literal("null");
  }
  if (c != '-' && (c < '0' || c > '9')) return reader.SkipWrongType(what);
  const size_t offset = reader.Offset();
  NumberText number;
  if (!reader.Number(&number)) return false;
  if (!number.integral) {
    reader.TypeFault("cannot read number " + std::string(number.text) +
                     " into " + what + " at offset " + std::to_string(offset) +
                     ": not an integer");
    return true;
  }
  const std::optional<int64_t> value = IntegerValue(number.text);
  if (!value) {
    reader.TypeFault("value " + std::string(number.text) +
                     " out of range for " + what + " at offset " +
                     std::to_string(offset));
    return true;
  }
  if (number.text == "-0") reader.NotCanonical();  // written "0"
  *target = *value;
  return true;
}

// What follows a member of an object or an element of an array.
enum class Next { kMore, kClosed, kFault };

// Reads the separator after a member or element: a ',' with the next item
// after it, or the closing bracket `close`; anything else is a fault, worded
// with `context`.
Next AfterItem(Reader& reader, char close, const char* context) {
  reader.SkipWhitespace();
  if (!reader.NotAtEnd()) return Next::kFault;
  if (reader.Peek() == ',') {
    reader.Advance();
    reader.SkipWhitespace();
    return reader.NotAtEnd() ? Next::kMore : Next::kFault;
  }
  if (reader.Peek() == close) {
    reader.Advance();
    return Next::kClosed;
  }
  reader.InvalidCharacter(context);
  return Next::kFault;
}

// Reads the value of one member of a task into its field.
bool ReadMember(Reader& reader, Field field, model::Task& task) {
  const char c = reader.Peek();
  if (c == 'n') {
    // A null member changes nothing; the writer puts every member's value.
    reader.NotCanonical();
    return field == Field::kUnknown ? reader.SkipValue()
                                    : reader.Literal("null");
  }
  switch (field) {
    case Field::kId:
      return ReadInteger(reader, "task field id", &task.ID);
    case Field::kPriority:
      return ReadInteger(reader, "task field priority", &task.Priority);
    case Field::kName: {
      if (c != '"') return reader.SkipWrongType("task field name");
      std::string_view name;
      if (!reader.String(&name, reader.Scratch())) return false;
      task.Name.assign(name);
      return true;
    }
    case Field::kDone:
      if (c == 't') {
        task.Done = true;
        return reader.Literal("true");
      }
      if (c == 'f') {
        task.Done = false;
        return reader.Literal("false");
      }
      return reader.SkipWrongType("task field done");
    case Field::kCreatedAt: {
      if (c != '"') return reader.SkipWrongType("task field created_at");
      const size_t offset = reader.Offset();
      std::string_view text;
      if (!reader.String(&text, reader.Scratch())) return false;
      bool exact = false;
      if (std::optional<Timestamp> time = ParseRfc3339(text, &exact)) {
        task.CreatedAt = *time;
        if (!exact) reader.NotCanonical();
      } else {
        std::string message = "cannot read created_at ";
        AppendJsonString(message, text);
        message += " at offset " + std::to_string(offset) +
                   ": not a time in RFC 3339 form";
        reader.TypeFault(std::move(message));
      }
      return true;
    }
    case Field::kUnknown:
      break;
  }
  reader.NotCanonical();  // the writer puts no other members
  return reader.SkipValue();
}

// Reads one task object at the cursor (an opening brace).
bool ReadTask(Reader& reader, model::Task& task) {
  reader.Advance();
  reader.SkipWhitespace();
  if (!reader.NotAtEnd()) return false;
  if (reader.Peek() == '}') {
    reader.NotCanonical();
    reader.Advance();
    return true;
  }
  // Keys are first tried as the writer puts them, in its order, so that a
  // file this program wrote has its keys matched without decoding or
  // folding them; any other key makes the text one the writer would not
  // give.
  int expected = 0;
  std::string keyScratch;
  for (;;) {
    if (reader.Peek() != '"') {
      reader.InvalidCharacter("looking for beginning of object key string");
      return false;
    }
    Field field;
    if (reader.TryWriterKey(expected)) {
      field = kWriterFields[expected++];
    } else {
      reader.NotCanonical();
      std::string_view key;
      if (!reader.String(&key, keyScratch)) return false;
      field = FieldOf(key);
    }
    if (!reader.Colon() || !ReadMember(reader, field, task)) return false;

    switch (AfterItem(reader, '}', "after object key:value pair")) {
      case Next::kMore:
        continue;
      case Next::kClosed:
        if (expected != kMemberCount) reader.NotCanonical();
        return true;
      case Next::kFault:
        return false;
    }
  }
}

// How often `byte` occurs in `text`, sixteen bytes at a time, so that
// counting costs little next to the read it saves copies in; the counts per
// lane are bytes, so they are summed every 255 steps.
size_t CountByte(std::string_view text, char byte) {
  const char* p = text.data();
  const char* const end = p + text.size();
  Bytes16 wanted;
  for (int i = 0; i < 16; ++i) wanted[i] = static_cast<signed char>(byte);
  size_t total = 0;
  while (end - p >= 16) {
    Bytes16 counts = {};
    for (int step = 0; step < 255 && end - p >= 16; ++step, p += 16) {
      counts -= (Load16(p) == wanted);  // a match is -1 in its lane
    }
    for (int i = 0; i < 16; ++i) total += static_cast<unsigned char>(counts[i]);
  }
  for (; p < end; ++p) total += *p == byte;
  return total;
}

// Room reserved beyond the guess, for the tasks a command adds.
constexpr size_t kSpareTasks = 16;

// A cheap guess at the number of tasks, to size the list once: the count of
// opening braces, which is exact for files whose names hold no braces. It is
// capped by what the text could hold if each task took 64 bytes, so that a
// text full of braces inside strings cannot make the guess run away; a list
// longer than the guess grows as usual.
size_t GuessTaskCount(std::string_view text) {
  return std::min(CountByte(text, '{'), text.size() / 64 + 16);
}

// Reads the elements of the top-level array (the cursor is past '['); each
// goes into the task `next()` gives.
template <typename NextTask>
bool ReadTaskArray(Reader& reader, NextTask next) {
  reader.SkipWhitespace();
  if (!reader.NotAtEnd()) return false;
  if (reader.Peek() == ']') {
    reader.Advance();
    return true;
  }
  for (;;) {
    const char c = reader.Peek();
    if (c == '{') {
      if (!ReadTask(reader, next())) return false;
    } else if (c == 'n') {
      reader.NotCanonical();  // written as a task with every member
      if (!reader.Literal("null")) return false;
      next() = model::Task();
    } else if (!reader.SkipWrongType("task")) {
      return false;
    }
    switch (AfterItem(reader, ']', "after array element")) {
      case Next::kMore:
        continue;
      case Next::kClosed:
        return true;
      case Next::kFault:
        return false;
    }
  }
}

// Checks that nothing but whitespace follows the top value.
bool ReadEnd(Reader& reader) {
  reader.SkipWhitespace();
  if (!reader.AtEnd()) {
    reader.InvalidCharacter("after top-level value");
    return false;
  }
  return true;
}

}  // namespace

Result<model::TaskList> DecodeTaskList(std::string_view text, bool* canonical) {
  if (canonical != nullptr) *canonical = false;
  Reader reader(text);
  model::TaskList list;
  reader.SkipWhitespace();
  if (reader.NotAtEnd()) {
    const char c = reader.Peek();
    if (c == 'n') {
      if (reader.Literal("null")) list.isNull = true;
    } else if (c == '[') {
      reader.Advance();
      // Sized once, so that no task is copied while the list grows, and
      // backed by huge pages when large, which saves most of the page faults
      // of filling it. The room for a few more tasks lets a command add one
      // to the list it read without moving the whole list to a larger one.
      platform::ReserveForFilling(list.tasks,
                                  GuessTaskCount(text) + kSpareTasks);
      // The names come from the heap, one block each, and filling those
      // blocks is most of the page faults left; the text bounds their
      // total size.
      const platform::HugePageHeap names(text.size());
      ReadTaskArray(
          reader, [&]() -> model::Task& { return list.tasks.emplace_back(); });
    } else {
      reader.SkipWrongType("task list");
    }
  }
  if (!reader.Failed()) ReadEnd(reader);
  if (reader.SyntaxError()) return Fail(*reader.SyntaxError());
  if (reader.TypeError()) return Fail(*reader.TypeError());
  if (canonical != nullptr) *canonical = reader.Canonical();
  return list;
}

Result<TaskListShape> ScanTaskList(std::string_view text) {
  Reader reader(text);
  TaskListShape shape;
  reader.SkipWhitespace();
  if (reader.NotAtEnd()) {
    const char c = reader.Peek();
    if (c == 'n') {
      reader.Literal("null");
    } else if (c == '[') {
      reader.Advance();
      // Every task is read into the same record, whose name keeps its
      // buffer: checking a large list takes no memory that grows with it.
      model::Task scratch;
      ReadTaskArray(reader, [&]() -> model::Task& {
        ++shape.count;
        return scratch;
      });
    } else {
      reader.SkipWrongType("task list");
    }
  }
  if (!reader.Failed()) ReadEnd(reader);
  if (reader.SyntaxError()) return Fail(*reader.SyntaxError());
  if (reader.TypeError()) return Fail(*reader.TypeError());
  shape.canonical = reader.Canonical();
  return shape;
}

Result<int64_t> DecodeCounter(std::string_view text) {
  Reader reader(text);
  int64_t counter = 0;
  reader.SkipWhitespace();
  if (reader.NotAtEnd() && ReadInteger(reader, "counter", &counter))
    ReadEnd(reader);
  if (reader.SyntaxError()) return Fail(*reader.SyntaxError());
  if (reader.TypeError()) return Fail(*reader.TypeError());
  return counter;
}

}  // namespace vesk::store
