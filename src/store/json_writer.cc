// The writer of the store's JSON files: exact to the byte, so that a list
// written and read back is written again the same.
#include <cstring>

#include "ascii.h"
#include "files.h"
#include "store/json.h"
#include "store/json_scan.h"
#include "utf8.h"

namespace vesk::store {

namespace {

// Writes the decimal form of `value` at `p` and returns its end; at most
// 20 bytes.
char* FormatInt(int64_t value, char* p) {
  uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value)
                                 : static_cast<uint64_t>(value);
  if (value < 0) *p++ = '-';
  char digits[20];
  char* start = digits + sizeof digits;
  while (magnitude >= 100) {
    start -= 2;
    WriteTwoDigits(start, static_cast<int>(magnitude % 100));
    magnitude /= 100;
  }
  if (magnitude >= 10) {
    start -= 2;
    WriteTwoDigits(start, static_cast<int>(magnitude));
  } else {
    *--start = static_cast<char>('0' + magnitude);
  }
  const size_t length = static_cast<size_t>(digits + sizeof digits - start);
  std::memcpy(p, start, length);
  return p + length;
}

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
  const std::string_view done =
      task.Done ? std::string_view(",\"done\":true,\"priority\":")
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

void AppendJsonString(std::string& out, std::string_view text) {
  const char* const begin = text.data();
  const char* const end = begin + text.size();
  const char* p = begin;
  const char* run = p;
  out += '"';
  for (;;) {
    // Bytes that need no escape go sixteen at a time, which makes writing
    // a large store a little faster: names are most of its bytes.
    while (end - p >= 16) {
      const int first = FirstMarkedByte(SpecialBytes(Load16(p)));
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
          buffer[4] = kHexDigits[c >> 4];
          buffer[5] = kHexDigits[c & 15];
          replacement = buffer;
          length = 6;
        } else if (c >= 0x80) {
          size_t next = static_cast<size_t>(p - begin);
          const std::optional<char32_t> code = DecodeUtf8(text, &next);
          if (!code) {
            replacement = "\\ufffd";
            length = 6;
          } else if (*code == 0x2028 || *code == 0x2029) {
            replacement = *code == 0x2028 ? "\\u2028" : "\\u2029";
            length = 6;
            consumed = 3;
          } else {
            p = begin + next;  // copied with the run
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
  platform::ReserveForFilling(out, originalSize + estimate);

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

// In the writer's form a list is "[", its tasks joined by ",", and "]", and
// every task begins with {"id": while that text stands nowhere else: a quote
// inside a name is always escaped, so a quote right after a brace is never
// inside one.
namespace {
constexpr std::string_view kTaskStart = "{\"id\":";
}  // namespace

TaskListSplice::TaskListSplice(std::string_view old) : old_(old) {}

void TaskListSplice::Next() {
  at_ = old_.find(kTaskStart, at_ + 1);
  ++index_;
}

void TaskListSplice::KeepUpTo(size_t end) {
  if (index_ >= end || at_ == std::string_view::npos) return;
  const size_t begin = at_;
  while (index_ < end && at_ != std::string_view::npos) Next();
  // A run ends before the comma that leads to the next task, or before the
  // closing bracket after the last one.
  const size_t stop = at_ == std::string_view::npos ? old_.size() - 1 : at_ - 1;
  parts_.push_back({true, begin, stop});
}

void TaskListSplice::KeepRest() {
  if (at_ == std::string_view::npos) return;
  parts_.push_back({true, at_, old_.size() - 1});
  at_ = std::string_view::npos;
}

void TaskListSplice::Drop() {
  if (at_ != std::string_view::npos) Next();
}

Status TaskListSplice::Put(const model::Task& task) {
  const size_t begin = encoded_.size();
  if (!AppendTask(encoded_, task, true)) {
    encoded_.resize(begin);
    return Fail(UnwritableTime(task));
  }
  parts_.push_back({false, begin, encoded_.size()});
  return {};
}

std::vector<std::string_view> TaskListSplice::Pieces() const {
  std::vector<std::string_view> pieces;
  pieces.reserve(2 * parts_.size() + 1);
  pieces.emplace_back("[");
  for (size_t i = 0; i < parts_.size(); ++i) {
    if (i > 0) pieces.emplace_back(",");
    const Part& part = parts_[i];
    const std::string_view from =
        part.fromOld ? old_ : std::string_view(encoded_);
    pieces.push_back(from.substr(part.begin, part.end - part.begin));
  }
  pieces.emplace_back("]");
  return pieces;
}

}  // namespace vesk::store
