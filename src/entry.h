// The process entry of both kinds of process the program makes: the daemon
// (when VESK_DAEMON is exactly "1") and the command process.
#pragma once

#include <cstdint>
#include <string>

#include "error.h"

namespace vesk {

// Runs the process and returns its exit status.
int RunMain(int argc, char** argv);

// Checks the combination of the changing options; the values are those of
// -a, -r, -c, -u and -p. Accepts it, or says which rule it breaks.
Status validateFlags(const std::string& add, int64_t remove, int64_t complete,
                     int64_t updatePriority, int64_t priority);

}  // namespace vesk
