// The process entry of both kinds of process the program makes: the daemon
// (when VESK_DAEMON is exactly "1") and the command process.
#pragma once

#include <cstdint>
#include <string>

#include "error.h"

namespace vesk {

// Runs the process and returns its exit status.
int RunMain(int argc, char** argv);

}  // namespace vesk
