// The read-only commands that print tasks: the grouped list, the table, the
// summary and the archive listing.
//
// Each command takes the active list from the store (as archiving left it)
// and prints one block of text; the text is
// made by a function that takes the list, so that it can be checked without
// files.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "model/task.h"
#include "store/store.h"
#include "table.h"

namespace vesk {

// --- Colour -----------------------------------------------------------------

// Whether the views colour their text. Off, they write no colour code but
// keep the other text attributes: a done task's name stays struck through
// in the grouped list, which is its only done mark there, and the table's
// header stays bold. The commands below take it from NO_COLOR: off when it
// is set and not empty, the convention many command-line programs follow
// (no-color.org), which asks that colour alone be left out.
enum class Colour : bool { kOff, kOn };

// --- Grouped list -----------------------------------------------------------

// What ListTasks prints for `list`: the High, Medium and Low groups, or
// "No tasks available!" for an empty list.
std::string RenderTaskList(const model::TaskList& list, Colour colour);

// The same, appended to `out` and handed to `drain` in blocks as it is made.
void RenderTaskList(const model::TaskList& list, Colour colour,
                    std::string& out, const Drain& drain);

// Prints the active tasks grouped by priority (-l).
void ListTasks(const store::Store& store);

// --- Table ------------------------------------------------------------------

// What ListTasksInTableView prints for `list`: the boxed table of the tasks
// of priority 1 to 3, or "No tasks available!" for an empty list.
// `eastAsian` says whether ambiguous characters take two columns.
std::string RenderTaskTable(const model::TaskList& list, bool eastAsian,
                            Colour colour);

// The same, appended to `out`; a large table is handed to `drain` in blocks
// as it is drawn (see Table::Render).
void RenderTaskTable(const model::TaskList& list, bool eastAsian, Colour colour,
                     std::string& out, const Drain& drain);

// Prints the active tasks as a table (-l -t).
void ListTasksInTableView(const store::Store& store);

// --- Summary and archive ----------------------------------------------------

// What DisplaySummary prints for `list`: the counts of done and not-done
// tasks with their shares, or "No tasks available to summarize!".
std::string RenderSummary(const model::TaskList& list);

// Prints the completion summary of the active tasks (-s).
void DisplaySummary(const store::Store& store);

// Prints the archived tasks (-v): the name and creation date of each, or
// "No archived tasks available!".
void ViewArchivedTasks(const store::Store& store);

}  // namespace vesk
