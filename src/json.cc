#include "json.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <optional>
#include <vector>

#include "platform.h"

namespace vesk {

namespace {

// --- Bytes ------------------------------------------------------------------

// Sixteen bytes compared at once. The vector type is a compiler extension
// that GCC and Clang map onto SSE2 on x86 and NEON on ARM. A comparison gives
// -1 in each lane where it holds.
using Bytes16 = signed char __attribute__((vector_size(16)));

inline Bytes16 Load16(const char* p) {
  Bytes16 chunk;
  std::memcpy(&chunk, p, 16);
  return chunk;
}

// The index of the first lane (in memory order) that `mask` marks, or 16
// when it marks none. On a big-endian machine any marked chunk reports lane
// 0, and the caller then goes on byte by byte.
inline int FirstMarkedByte(Bytes16 mask) {
  uint64_t low;
  uint64_t high;
  std::memcpy(&low, &mask, 8);
  std::memcpy(&high, reinterpret_cast<const char*>(&mask) + 8, 8);
  if ((low | high) == 0) return 16;
  if constexpr (std::endian::native == std::endian::little) {
    return low != 0 ? __builtin_ctzll(low) / 8 : 8 + __builtin_ctzll(high) / 8;
  } else {
    return 0;
  }
}

// Lanes that hold a control character (below 0x20) or a byte of a multi-byte
// sequence (0x80 and up, negative as a signed char).
inline Bytes16 ControlOrHigh(Bytes16 chunk) { return chunk < 0x20; }

// The length of the valid UTF-8 sequence that starts at the byte p[0] (at or
// above 0x80), or 0 when that byte starts none. Valid is what a strict
// decoder accepts: no overlong forms, no surrogates, nothing above U+10FFFF.
inline int Utf8SequenceLength(const unsigned char* p, const unsigned char* end) {
  const unsigned char lead = p[0];
  const ptrdiff_t left = end - p;
  auto continuation = [](unsigned char c) { return (c & 0xC0) == 0x80; };
  if (lead >= 0xC2 && lead <= 0xDF) {
    return left >= 2 && continuation(p[1]) ? 2 : 0;
  }
  if (lead >= 0xE0 && lead <= 0xEF) {
    if (left < 3) return 0;
    const unsigned char low = lead == 0xE0 ? 0xA0 : 0x80;
    const unsigned char high = lead == 0xED ? 0x9F : 0xBF;
    return p[1] >= low && p[1] <= high && continuation(p[2]) ? 3 : 0;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    if (left < 4) return 0;
    const unsigned char low = lead == 0xF0 ? 0x90 : 0x80;
    const unsigned char high = lead == 0xF4 ? 0x8F : 0xBF;
    return p[1] >= low && p[1] <= high && continuation(p[2]) && continuation(p[3]) ? 4 : 0;
  }
  return 0;
}

constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD

void AppendUtf8(std::string& out, uint32_t code) {
  char bytes[4];
  int length;
  if (code < 0x80) {
    bytes[0] = static_cast<char>(code);
    length = 1;
  } else if (code < 0x800) {
    bytes[0] = static_cast<char>(0xC0 | (code >> 6));
    bytes[1] = static_cast<char>(0x80 | (code & 0x3F));
    length = 2;
  } else if (code < 0x10000) {
    bytes[0] = static_cast<char>(0xE0 | (code >> 12));
    bytes[1] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    bytes[2] = static_cast<char>(0x80 | (code & 0x3F));
    length = 3;
  } else {
    bytes[0] = static_cast<char>(0xF0 | (code >> 18));
    bytes[1] = static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    bytes[2] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    bytes[3] = static_cast<char>(0x80 | (code & 0x3F));
    length = 4;
  }
  out.append(bytes, length);
}

constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Writes the decimal form of `value` at `p` and returns its end; at most
// 20 bytes.
char* FormatInt(int64_t value, char* p) {
  uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  if (value < 0) *p++ = '-';
  char digits[20];
  char* start = digits + sizeof digits;
  while (magnitude >= 100) {
    start -= 2;
    std::memcpy(start, kDigitPairs + 2 * (magnitude % 100), 2);
    magnitude /= 100;
  }
  if (magnitude >= 10) {
    start -= 2;
    std::memcpy(start, kDigitPairs + 2 * magnitude, 2);
  } else {
    *--start = static_cast<char>('0' + magnitude);
  }
  const size_t length = static_cast<size_t>(digits + sizeof digits - start);
  std::memcpy(p, start, length);
  return p + length;
}

// Asks for huge pages behind a large buffer about to be filled, so that
// filling it does not take a page fault for every 4 KiB. Only whole pages
// inside the buffer are advised.
void AdviseLargeBuffer(const void* data, size_t size) {
  constexpr uintptr_t kPage = 4096;
  if (size < (uintptr_t{4} << 20)) return;
  const auto address = reinterpret_cast<uintptr_t>(data);
  const uintptr_t start = (address + kPage - 1) & ~(kPage - 1);
  const uintptr_t end = (address + size) & ~(kPage - 1);
  if (end > start) platform::AdviseHugePages(reinterpret_cast<void*>(start), end - start);
}

// --- Reading ----------------------------------------------------------------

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
    static constexpr char kHex[] = "0123456789abcdef";
    text += "\\x";
    text += kHex[byte >> 4];
    text += kHex[byte & 15];
  }
  text += '\'';
  return text;
}

// The JSON type a value starting with `c` has, for type errors.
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
      return "number";
  }
}

enum class Field { kUnknown, kId, kName, kDone, kPriority, kCreatedAt };

inline char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// Compares a key with a field name written in lower case, ASCII letter case
// ignored.
inline bool KeyIs(std::string_view key, std::string_view name) {
  if (key.size() != name.size()) return false;
  for (size_t i = 0; i < key.size(); ++i) {
    if (LowerAscii(key[i]) != name[i]) return false;
  }
  return true;
}

Field FieldOf(std::string_view key) {
  switch (key.size()) {
    case 2:
      return KeyIs(key, "id") ? Field::kId : Field::kUnknown;
    case 4:
      if (KeyIs(key, "name")) return Field::kName;
      return KeyIs(key, "done") ? Field::kDone : Field::kUnknown;
    case 8:
      return KeyIs(key, "priority") ? Field::kPriority : Field::kUnknown;
    case 10:
      return KeyIs(key, "created_at") ? Field::kCreatedAt : Field::kUnknown;
    default:
      return Field::kUnknown;
  }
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
class Reader {
 public:
  explicit Reader(std::string_view text)
      : p_(text.data()), end_(text.data() + text.size()) {}

  // The fault that ends the read, if any; a syntax fault wins over a type
  // fault.
  const std::optional<Error>& syntaxError() const { return syntaxError_; }
  const std::optional<Error>& typeError() const { return typeError_; }

  bool Failed() const { return syntaxError_.has_value(); }

  void SkipWhitespace() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }

  bool AtEnd() const { return p_ == end_; }
  char Peek() const { return *p_; }
  void Advance() { ++p_; }

  // Fails with "unexpected end" at the end of the text; else true.
  bool NotAtEnd() {
    if (p_ < end_) return true;
    SyntaxFault(kEndOfInput);
    return false;
  }

  void SyntaxFault(std::string message) {
    if (!syntaxError_) syntaxError_.emplace(std::move(message));
  }
  void InvalidCharacter(const char* context) {
    SyntaxFault("invalid character " + Quoted(*p_) + " " + context);
  }
  void TypeFault(std::string message) {
    if (!typeError_) typeError_.emplace(std::move(message));
  }

  // Expects the literal `word` (true, false or null) at the cursor.
  template <size_t N>
  bool Literal(const char (&word)[N]) {
    for (size_t i = 0; i < N - 1; ++i, ++p_) {
      if (p_ == end_) {
        SyntaxFault(kEndOfInput);
        return false;
      }
      if (*p_ != word[i]) {
        SyntaxFault("invalid character " + Quoted(*p_) + " in literal " + std::string(word) +
                    " (expecting " + Quoted(word[i]) + ")");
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
    for (;;) {
      // Plain ASCII runs go sixteen bytes at a time.
      while (end_ - p_ >= 16) {
        const Bytes16 chunk = Load16(p_);
        const int first =
            FirstMarkedByte((chunk == '"') | (chunk == '\\') | ControlOrHigh(chunk));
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
        if (!decoded) {
          scratch.clear();
          decoded = true;
        }
        scratch.append(run, p_);
        if (!Escape(scratch)) return false;
        run = p_;
      } else if (c < 0x20) {
        InvalidCharacter("in string literal");
        return false;
      } else if (c >= 0x80) {
        const int length = Utf8SequenceLength(reinterpret_cast<const unsigned char*>(p_),
                                              reinterpret_cast<const unsigned char*>(end_));
        if (length > 0) {
          p_ += length;
        } else {
          if (!decoded) {
            scratch.clear();
            decoded = true;
          }
          scratch.append(run, p_);
          scratch.append(kReplacement, 3);
          ++p_;
          run = p_;
        }
      } else {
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

  // Consumes the string `"key"` at the cursor when it is exactly that; a
  // shortcut for keys as the writer puts them.
  template <size_t N>
  bool TryExactKey(const char (&key)[N]) {
    constexpr size_t kLength = N - 1;
    if (static_cast<size_t>(end_ - p_) < kLength + 2 || p_[kLength + 1] != '"' ||
        std::memcmp(p_ + 1, key, kLength) != 0) {
      return false;
    }
    p_ += kLength + 2;
    return true;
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

  std::string& scratch() { return scratch_; }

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

  // Four hexadecimal digits after "\u".
  bool Hex4(uint32_t* code) {
    uint32_t value = 0;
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
      case '/':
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
    if (!Hex4(&code)) return false;
    if (code >= 0xD800 && code <= 0xDBFF) {
      // A high surrogate joins a directly following low one; alone it is
      // not a character. The escape after it, if not its partner, is read
      // on its own.
      if (end_ - p_ >= 6 && p_[0] == '\\' && p_[1] == 'u') {
        const char* save = p_;
        p_ += 2;
        uint32_t low;
        if (!Hex4(&low)) return false;
        if (low >= 0xDC00 && low <= 0xDFFF) {
          AppendUtf8(out, 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00));
          return true;
        }
        p_ = save;
      }
      out.append(kReplacement, 3);
      return true;
    }
    if (code >= 0xDC00 && code <= 0xDFFF) {
      out.append(kReplacement, 3);
      return true;
    }
    AppendUtf8(out, code);
    return true;
  }

  const char* p_;
  const char* end_;
  std::string scratch_;
  std::optional<Error> syntaxError_;
  std::optional<Error> typeError_;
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
  const uint64_t limit = negative ? (uint64_t{1} << 63) : (uint64_t{1} << 63) - 1;
  uint64_t value = 0;
  for (; i < text.size(); ++i) {
    const uint64_t digit = static_cast<uint64_t>(text[i] - '0');
    if (value > (limit - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return negative ? static_cast<int64_t>(0 - value) : static_cast<int64_t>(value);
}

// Reads an integer value for `what` ("task field id", "counter") at the
// cursor into `target`; null leaves it alone. Wrong types are kept as type
// faults and skipped.
bool ReadInteger(Reader& reader, const char* what, int64_t* target) {
  const char c = reader.Peek();
  if (c == 'n') return reader.Literal("null");
  if (c == '-' || (c >= '0' && c <= '9')) {
    NumberText number;
    if (!reader.Number(&number)) return false;
    if (!number.integral) {
      reader.TypeFault("cannot read number " + std::string(number.text) + " into " + what +
                       ": not an integer");
      return true;
    }
    const std::optional<int64_t> value = IntegerValue(number.text);
    if (!value) {
      reader.TypeFault("value " + std::string(number.text) + " out of range for " + what);
      return true;
    }
    *target = *value;
    return true;
  }
  if (c == '"' || c == '{' || c == '[' || c == 't' || c == 'f') {
    reader.TypeFault(std::string("cannot read ") + KindOf(c) + " into " + what);
  }
  return reader.SkipValue();
}

// Reads one task object at the cursor (an opening brace).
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

bool ReadTask(Reader& reader, model::Task& task) {
  reader.Advance();
  reader.SkipWhitespace();
  if (!reader.NotAtEnd()) return false;
  if (reader.Peek() == '}') {
    reader.Advance();
    return true;
  }
  // The keys are first tried in the order the writer puts them, so that a
  // file this program wrote has its keys matched without decoding or
  // folding them.
  auto writerKey = [&reader](int index) {
    switch (index) {
      case 0:
        return reader.TryExactKey("id") ? Field::kId : Field::kUnknown;
      case 1:
        return reader.TryExactKey("name") ? Field::kName : Field::kUnknown;
      case 2:
        return reader.TryExactKey("done") ? Field::kDone : Field::kUnknown;
      case 3:
        return reader.TryExactKey("priority") ? Field::kPriority : Field::kUnknown;
      case 4:
        return reader.TryExactKey("created_at") ? Field::kCreatedAt : Field::kUnknown;
      default:
        return Field::kUnknown;
    }
  };
  int expected = 0;
  std::string keyScratch;
  for (;;) {
    if (reader.Peek() != '"') {
      reader.InvalidCharacter("looking for beginning of object key string");
      return false;
    }
    Field field = writerKey(expected);
    if (field != Field::kUnknown) {
      ++expected;
    } else {
      std::string_view key;
      if (!reader.String(&key, keyScratch)) return false;
      field = FieldOf(key);
    }
    if (!reader.Colon()) return false;

    const char c = reader.Peek();
    switch (field) {
      case Field::kId:
        if (!ReadInteger(reader, "task field id", &task.ID)) return false;
        break;
      case Field::kPriority:
        if (!ReadInteger(reader, "task field priority", &task.Priority)) return false;
        break;
      case Field::kName:
        if (c == '"') {
          std::string_view name;
          if (!reader.String(&name, reader.scratch())) return false;
          task.Name.assign(name);
        } else if (c == 'n') {
          if (!reader.Literal("null")) return false;
        } else {
          if (c == '-' || (c >= '0' && c <= '9') || c == '{' || c == '[' || c == 't' ||
              c == 'f') {
            reader.TypeFault(std::string("cannot read ") + KindOf(c) + " into task field name");
          }
          if (!reader.SkipValue()) return false;
        }
        break;
      case Field::kDone:
        if (c == 't') {
          if (!reader.Literal("true")) return false;
          task.Done = true;
        } else if (c == 'f') {
          if (!reader.Literal("false")) return false;
          task.Done = false;
        } else if (c == 'n') {
          if (!reader.Literal("null")) return false;
        } else {
          if (c == '-' || (c >= '0' && c <= '9') || c == '{' || c == '[' || c == '"') {
            reader.TypeFault(std::string("cannot read ") + KindOf(c) + " into task field done");
          }
          if (!reader.SkipValue()) return false;
        }
        break;
      case Field::kCreatedAt:
        if (c == '"') {
          std::string_view text;
          if (!reader.String(&text, reader.scratch())) return false;
          if (std::optional<Timestamp> time = ParseRfc3339(text)) {
            task.CreatedAt = *time;
          } else {
            std::string message = "cannot read created_at ";
            AppendJsonString(message, text);
            message += ": not a time in RFC 3339 form";
            reader.TypeFault(std::move(message));
          }
        } else if (c == 'n') {
          if (!reader.Literal("null")) return false;
        } else {
          if (c == '-' || (c >= '0' && c <= '9') || c == '{' || c == '[' || c == 't' ||
              c == 'f') {
            reader.TypeFault(std::string("cannot read ") + KindOf(c) +
                             " into task field created_at");
          }
          if (!reader.SkipValue()) return false;
        }
        break;
      case Field::kUnknown:
        if (!reader.SkipValue()) return false;
        break;
    }

    switch (AfterItem(reader, '}', "after object key:value pair")) {
      case Next::kMore:
        continue;
      case Next::kClosed:
        return true;
      case Next::kFault:
        return false;
    }
  }
}

// How often `byte` occurs in `text`, sixteen bytes at a time. The vector
// type is a compiler extension that GCC and Clang map onto SSE2 or NEON; the
// counts per lane are bytes, so they are summed every 255 steps.
size_t CountByte(std::string_view text, char byte) {
  using Bytes16 = signed char __attribute__((vector_size(16)));
  const char* p = text.data();
  const char* const end = p + text.size();
  Bytes16 wanted;
  for (int i = 0; i < 16; ++i) wanted[i] = static_cast<signed char>(byte);
  size_t total = 0;
  while (end - p >= 16) {
    Bytes16 counts = {};
    for (int step = 0; step < 255 && end - p >= 16; ++step, p += 16) {
      Bytes16 chunk;
      std::memcpy(&chunk, p, 16);
      counts -= (chunk == wanted);  // a match is -1 in its lane
    }
    for (int i = 0; i < 16; ++i) total += static_cast<unsigned char>(counts[i]);
  }
  for (; p < end; ++p) total += *p == byte;
  return total;
}

// A cheap guess at the number of tasks, to size the list once: the count of
// opening braces, which is exact for files whose names hold no braces. It is
// capped by what the text could hold if each task took 64 bytes, so that a
// text full of braces inside strings cannot make the guess run away; a list
// longer than the guess grows as usual.
size_t GuessTaskCount(std::string_view text) {
  return std::min(CountByte(text, '{'), text.size() / 64 + 16);
}

// Reads the elements of the top-level array (the cursor is past '[').
bool ReadTaskArray(Reader& reader, std::vector<model::Task>& tasks) {
  reader.SkipWhitespace();
  if (!reader.NotAtEnd()) return false;
  if (reader.Peek() == ']') {
    reader.Advance();
    return true;
  }
  for (;;) {
    const char c = reader.Peek();
    if (c == '{') {
      model::Task& task = tasks.emplace_back();
      if (!ReadTask(reader, task)) return false;
    } else if (c == 'n') {
      if (!reader.Literal("null")) return false;
      tasks.emplace_back();
    } else {
      if (c == '"' || c == '[' || c == 't' || c == 'f' || c == '-' || (c >= '0' && c <= '9')) {
        reader.TypeFault(std::string("cannot read ") + KindOf(c) + " into task");
      }
      if (!reader.SkipValue()) return false;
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

// --- Writing ----------------------------------------------------------------

// Lanes whose byte needs more than copying: a quote, a backslash, a
// control, <, >, &, or a byte of a multi-byte sequence.
inline Bytes16 NeedsAttention(Bytes16 chunk) {
  return (chunk == '"') | (chunk == '\\') | (chunk == '<') | (chunk == '>') | (chunk == '&') |
         ControlOrHigh(chunk);
}

}  // namespace

Result<model::TaskList> DecodeTaskList(std::string_view text) {
  Reader reader(text);
  model::TaskList list;
  reader.SkipWhitespace();
  if (reader.NotAtEnd()) {
    const char c = reader.Peek();
    if (c == 'n') {
      if (reader.Literal("null")) list.isNull = true;
    } else if (c == '[') {
      reader.Advance();
      list.tasks.reserve(GuessTaskCount(text));
      AdviseLargeBuffer(list.tasks.data(), list.tasks.capacity() * sizeof(model::Task));
      ReadTaskArray(reader, list.tasks);
    } else {
      if (c == '"' || c == '{' || c == 't' || c == 'f' || c == '-' || (c >= '0' && c <= '9')) {
        reader.TypeFault(std::string("cannot read ") + KindOf(c) + " into task list");
      }
      reader.SkipValue();
    }
  }
  if (!reader.Failed()) ReadEnd(reader);
  if (reader.syntaxError()) return Fail(*reader.syntaxError());
  if (reader.typeError()) return Fail(*reader.typeError());
  return list;
}

Result<int64_t> DecodeCounter(std::string_view text) {
  Reader reader(text);
  int64_t counter = 0;
  reader.SkipWhitespace();
  if (reader.NotAtEnd() && ReadInteger(reader, "counter", &counter)) ReadEnd(reader);
  if (reader.syntaxError()) return Fail(*reader.syntaxError());
  if (reader.typeError()) return Fail(*reader.typeError());
  return counter;
}

void AppendJsonString(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  const char* p = text.data();
  const char* const end = p + text.size();
  const char* run = p;
  out += '"';
  for (;;) {
    while (end - p >= 16) {
      const int first = FirstMarkedByte(NeedsAttention(Load16(p)));
      p += first;
      if (first < 16) break;
    }
    if (p == end) break;
    const auto c = static_cast<unsigned char>(*p);
    const char* replacement = nullptr;
    char buffer[6];
    size_t length = 2;
    size_t consumed = 1;
    switch (c) {
      case '"':
        replacement = "\\\"";
        break;
      case '\\':
        replacement = "\\\\";
        break;
      case '\b':
        replacement = "\\b";
        break;
      case '\f':
        replacement = "\\f";
        break;
      case '\n':
        replacement = "\\n";
        break;
      case '\r':
        replacement = "\\r";
        break;
      case '\t':
        replacement = "\\t";
        break;
      case '<':
        replacement = "\\u003c";
        length = 6;
        break;
      case '>':
        replacement = "\\u003e";
        length = 6;
        break;
      case '&':
        replacement = "\\u0026";
        length = 6;
        break;
      default:
        if (c < 0x20) {
          std::memcpy(buffer, "\\u00", 4);
          buffer[4] = kHex[c >> 4];
          buffer[5] = kHex[c & 15];
          replacement = buffer;
          length = 6;
        } else if (c >= 0x80) {
          const int sequence = Utf8SequenceLength(reinterpret_cast<const unsigned char*>(p),
                                                  reinterpret_cast<const unsigned char*>(end));
          if (sequence == 0) {
            replacement = "\\ufffd";
            length = 6;
          } else if (sequence == 3 && c == 0xE2 && static_cast<unsigned char>(p[1]) == 0x80 &&
                     (static_cast<unsigned char>(p[2]) & 0xFE) == 0xA8) {
            replacement = static_cast<unsigned char>(p[2]) == 0xA8 ? "\\u2028" : "\\u2029";
            length = 6;
            consumed = 3;
          } else {
            p += sequence;  // copied with the run
            continue;
          }
        } else {
          ++p;  // plain byte in a chunk that held something else
          continue;
        }
    }
    out.append(run, p);
    out.append(replacement, length);
    p += consumed;
    run = p;
  }
  out.append(run, end);
  out += '"';
}

namespace {

// Appends one task, after a comma unless it is the first. Returns false when
// its time cannot be written; what was appended is then to be cut off.
bool AppendTask(std::string& out, const model::Task& task, bool first) {
  // The fixed parts around the name go out in two pieces, each built in a
  // buffer first.
  char head[48];
  char* p = head;
  if (!first) *p++ = ',';
  static constexpr std::string_view kId = "{\"id\":";
  static constexpr std::string_view kName = ",\"name\":";
  std::memcpy(p, kId.data(), kId.size());
  p += kId.size();
  p = FormatInt(task.ID, p);
  std::memcpy(p, kName.data(), kName.size());
  p += kName.size();
  out.append(head, p);

  AppendJsonString(out, task.Name);

  char tail[128];
  p = tail;
  const std::string_view done = task.Done ? std::string_view(",\"done\":true,\"priority\":")
                                          : std::string_view(",\"done\":false,\"priority\":");
  static constexpr std::string_view kCreatedAt = ",\"created_at\":\"";
  std::memcpy(p, done.data(), done.size());
  p += done.size();
  p = FormatInt(task.Priority, p);
  std::memcpy(p, kCreatedAt.data(), kCreatedAt.size());
  p += kCreatedAt.size();
  p = WriteRfc3339(p, task.CreatedAt);
  if (p == nullptr) return false;
  *p++ = '"';
  *p++ = '}';
  out.append(tail, p);
  return true;
}

Error UnwritableTime(const model::Task& task) {
  return Error("cannot write created_at of task " + std::to_string(task.ID) +
               ": the year is outside 0000 to 9999");
}

}  // namespace

Status EncodeTaskList(const model::TaskList& list, std::string& out) {
  if (list.isNull && list.tasks.empty()) {
    out += "null";
    return {};
  }
  const size_t originalSize = out.size();
  // Most names need no escapes, so the fixed parts plus the names' bytes are
  // a close estimate of the size.
  size_t estimate = 2;
  for (const model::Task& task : list.tasks) estimate += 140 + task.Name.size();
  out.reserve(originalSize + estimate);
  AdviseLargeBuffer(out.data() + originalSize, out.capacity() - originalSize);

  out += '[';
  bool first = true;
  for (const model::Task& task : list.tasks) {
    if (!AppendTask(out, task, first)) {
      out.resize(originalSize);
      return Fail(UnwritableTime(task));
    }
    first = false;
  }
  out += ']';
  return {};
}

Status EncodeTaskListInChunks(
    const model::TaskList& list, size_t chunkSize,
    const std::function<bool(std::string_view)>& sink) {
  if (list.isNull && list.tasks.empty()) {
    sink("null");
    return {};
  }
  std::string chunk;
  chunk.reserve(chunkSize + 256);
  chunk += '[';
  bool first = true;
  for (const model::Task& task : list.tasks) {
    if (!AppendTask(chunk, task, first)) return Fail(UnwritableTime(task));
    first = false;
    if (chunk.size() >= chunkSize) {
      if (!sink(chunk)) return {};
      chunk.clear();
    }
  }
  chunk += ']';
  sink(chunk);
  return {};
}

}  // namespace vesk
