// The program's nine one-letter options: where their values are kept and
// how they are registered on the option parser.
#pragma once

#include <cstdint>
#include <string>

#include "flags.h"

namespace vesk {

// The option values, set once by the parser and only read afterwards.
struct Options {
  std::string addFlag;
  bool listFlag = false;
  bool tableFlag = false;
  int64_t removeFlag = -1;
  int64_t completeFlag = -1;
  int64_t updatePriorityFlag = -1;
  int64_t priorityFlag = 0;
  bool viewArchivedFlag = false;
  bool summaryFlag = false;
};

// Registers the nine options on `flags`, each storing into its member of
// `options`, which must outlive the parsing.
void RegisterOptions(FlagSet& flags, Options& options);

}  // namespace vesk
