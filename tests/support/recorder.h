// What the recording stand-in (recorder_main.cc) was called with. It is put
// first on PATH as osascript or notify-send; each call appends one record to
// the file named by VESK_RECORD_FILE: every argument followed by a NUL byte,
// then, when VESK_RECORD_ENV names a variable, "NAME=value" (or "NAME" alone
// when it is unset) and a NUL byte, then a line end.
#pragma once

#include <string>
#include <vector>

namespace vesk::test {

// One call's fields: its arguments, then the recorded variable, if any.
using Call = std::vector<std::string>;

// The calls recorded in the file at `path`, in order; a record still being
// written (no line end yet) is left out.
std::vector<Call> RecordedCalls(const std::string& path);

// The recording stand-in's program file.
std::string RecorderProgram();

// `head` followed by `tail`, for writing expected calls.
Call Concat(Call head, const Call& tail);

}  // namespace vesk::test
