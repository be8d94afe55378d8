/*
 * Binds each one-letter option to its member of Options, with a default and help text, so parsing
 * writes straight into that struct.
 */
#include "options.h"

namespace vesk {

void RegisterOptions(FlagSet& flags, Options& options) {
  flags.StringVar(&options.addFlag, "a", "", "Add a task");
  flags.BoolVar(&options.listFlag, "l", false, "List all tasks");
  flags.BoolVar(&options.tableFlag, "t", false, "Display tasks in table view");
  // The three by-ID options default to -1 and -p defaults to 0.
  flags.Int64Var(&options.removeFlag, "r", -1, "Remove task by ID");
  flags.Int64Var(&options.completeFlag, "c", -1, "Complete task by ID");
  flags.Int64Var(&options.updatePriorityFlag, "u", -1,
                 "Update task priority by ID");
  flags.Int64Var(&options.priorityFlag, "p", 0,
                 "Set priority (1=High, 2=Medium, 3=Low)");
  flags.BoolVar(&options.viewArchivedFlag, "v", false, "View archived tasks");
  flags.BoolVar(&options.summaryFlag, "s", false,
                "Display summary of task completion");
}

}  // namespace vesk
