#include "task_display.h"

#include <charconv>
#include <cstdio>
#include <optional>
#include <vector>

#include "display_width.h"
#include "files.h"
#include "output.h"
#include "platform.h"
#include "timestamp.h"

namespace vesk {

namespace {

constexpr std::string_view kNoTasks = "No tasks available!\n";

// The coloured texts of the views, and what each is without colour.
constexpr std::string_view kRedStar = "\033[31m★\033[0m";
constexpr std::string_view kYellowStar = "\033[33m★\033[0m";
constexpr std::string_view kGreenStar = "\033[32m★\033[0m";
constexpr std::string_view kThreeRedStars = "\033[31m★★★\033[0m";
constexpr std::string_view kTwoYellowStars = "\033[33m★★\033[0m";
constexpr std::string_view kOneCyanStar = "\033[36m★\033[0m";
constexpr std::string_view kPending = "\033[33mPending\033[0m";
constexpr std::string_view kCompleted = "\033[32mCompleted\033[0m";
constexpr std::string_view kPlainStar = "★";
constexpr std::string_view kPlainThreeStars = "★★★";
constexpr std::string_view kPlainTwoStars = "★★";
constexpr std::string_view kPlainPending = "Pending";
constexpr std::string_view kPlainCompleted = "Completed";

// The tasks of priority 1, 2 and 3 in file order. Pointers, not copies:
// a list of a million tasks is not worth copying to print it.
struct PriorityGroups {
  std::vector<const model::Task*> highPriorityTasks;
  std::vector<const model::Task*> mediumPriorityTasks;
  std::vector<const model::Task*> lowPriorityTasks;
};

PriorityGroups GroupByPriority(const model::TaskList& list) {
  size_t counts[3] = {0, 0, 0};
  for (const model::Task& task : list.tasks) {
    if (task.Priority >= 1 && task.Priority <= 3) ++counts[task.Priority - 1];
  }
  PriorityGroups groups;
  platform::ReserveForFilling(groups.highPriorityTasks, counts[0]);
  platform::ReserveForFilling(groups.mediumPriorityTasks, counts[1]);
  platform::ReserveForFilling(groups.lowPriorityTasks, counts[2]);
  for (const model::Task& task : list.tasks) {
    switch (task.Priority) {
      case 1:
        groups.highPriorityTasks.push_back(&task);
        break;
      case 2:
        groups.mediumPriorityTasks.push_back(&task);
        break;
      case 3:
        groups.lowPriorityTasks.push_back(&task);
        break;
      default:
        break;  // shown in no group
    }
  }
  return groups;
}

void AppendInt(std::string& out, int64_t value) {
  char buffer[24];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, end);
}

// The date form of a creation time. Consecutive tasks are mostly created
// on the same day, so the last day's text is kept and reused.
class DateCache {
 public:
  std::string_view Get(const Timestamp& time) {
    int64_t local;
    if (__builtin_add_overflow(time.seconds, time.offset, &local)) {
      text_ = DateForm(time);
      valid_ = false;
      return text_;
    }
    int64_t day = EpochDay(local);
    if (!valid_ || day != day_) {
      text_ = DateForm(time);
      day_ = day;
      valid_ = true;
    }
    return text_;
  }

 private:
  std::string text_;
  int64_t day_ = 0;
  bool valid_ = false;
};

}  // namespace

// --- Grouped list -----------------------------------------------------------

namespace {

// The mode for this process, read from NO_COLOR once: off when it is set
// and not empty.
Colour ColourMode() {
  static const Colour kMode = [] {
    const std::optional<std::string> noColor = platform::GetEnv("NO_COLOR");
    return !noColor || noColor->empty() ? Colour::kOn : Colour::kOff;
  }();
  return kMode;
}

// The star before a task in the grouped list, coloured red for priority 1,
// yellow for 2, green for 3 (plain without colour); empty for any other
// value.
std::string_view getPriorityStar(int64_t priority, Colour colour) {
  const bool on = colour == Colour::kOn;
  switch (priority) {
    case 1:
      return on ? kRedStar : kPlainStar;
    case 2:
      return on ? kYellowStar : kPlainStar;
    case 3:
      return on ? kGreenStar : kPlainStar;
    default:
      return {};
  }
}

// Appends the line of one task: star, name (struck through when done) and
// number. A name not done follows a reset in colour; without colour there
// is nothing for it to end, and it is left out with the colours.
void displayTask(std::string& out, const model::Task& task, Colour colour) {
  out += getPriorityStar(task.Priority, colour);
  out += ' ';
  if (task.Done) {
    out += "\033[9m";
    out += task.Name;
    out += "\033[0m";
  } else {
    if (colour == Colour::kOn) out += "\033[0m";
    out += task.Name;
  }
  out += " [";
  AppendInt(out, task.ID);
  out += "]\n";
}

}  // namespace

namespace {

// Appends the heading "\n<title>:\n" and the lines of one priority group,
// the tasks not done first; nothing for an empty group. Past
// kDrainBlockSize the text is handed to `drain`, when given; false when
// drain said to stop.
bool displayGroupedTasks(std::string& out, std::string_view title,
                         std::span<const model::Task* const> tasks,
                         Colour colour, const Drain& drain) {
  if (tasks.empty()) return true;
  out += '\n';
  out += title;
  out += ":\n";
  // Two passes over the group keep file order within the tasks not done
  // and within the done ones, without building the two lists.
  for (bool done : {false, true}) {
    for (const model::Task* task : tasks) {
      if (task->Done != done) continue;
      displayTask(out, *task, colour);
      if (drain && out.size() >= kDrainBlockSize && !drain(out)) return false;
    }
  }
  return true;
}

}  // namespace

void RenderTaskList(const model::TaskList& list, Colour colour,
                    std::string& out, const Drain& drain) {
  if (list.empty()) {
    out += kNoTasks;
    return;
  }
  const PriorityGroups groups = GroupByPriority(list);
  if (displayGroupedTasks(out, "High Priority", groups.highPriorityTasks,
                          colour, drain) &&
      displayGroupedTasks(out, "Medium Priority", groups.mediumPriorityTasks,
                          colour, drain)) {
    displayGroupedTasks(out, "Low Priority", groups.lowPriorityTasks, colour,
                        drain);
  }
}

std::string RenderTaskList(const model::TaskList& list, Colour colour) {
  std::string out;
  RenderTaskList(list, colour, out, {});
  return out;
}

void ListTasks(const store::Store& store) {
  const Result<model::TaskList>& tasks = store.Tasks();
  if (!tasks) {
    Out(ErrorLine("Error reading tasks:", tasks.error()));
    return;
  }
  // A large list goes out in blocks as it is made, as the table does,
  // instead of being held whole beside the tasks.
  std::string out;
  RenderTaskList(*tasks, ColourMode(), out, [](std::string& block) {
    Out(block);
    block.clear();
    return !OutEnded();
  });
  Out(out);
}

// --- Table ------------------------------------------------------------------

namespace {

// The stars of the table's Priority column: three, red, for 1; two,
// yellow, for 2; one, cyan, for any other value.
std::string_view getPriorityDisplay(int64_t priority, Colour colour) {
  const bool on = colour == Colour::kOn;
  switch (priority) {
    case 1:
      return on ? kThreeRedStars : kPlainThreeStars;
    case 2:
      return on ? kTwoYellowStars : kPlainTwoStars;
    default:
      return on ? kOneCyanStar : kPlainStar;
  }
}

// The rows of the task table, in table order. Each row keeps what the table
// shows of one task in a small record: the table reads every row twice, and
// reading these in order is much cheaper than going back to the task
// records scattered through the list.
class TaskRows : public RowSource {
 public:
  static constexpr size_t kPrefetchRows = 16;

  explicit TaskRows(Colour colour) : colour_(colour) {}

  // Sizes the rows once.
  void Reserve(size_t count) { platform::ReserveForFilling(rows_, count); }

  void Add(const model::Task& task) {
    const std::string_view date = dates_.Get(task.CreatedAt);
    if (dateText_.empty() ||
        std::string_view(dateText_).substr(lastDateOffset_) != date) {
      lastDateOffset_ = dateText_.size();
      dateText_ += date;
    }
    rows_.push_back(Row{task.ID, task.Name.data(), task.Name.size(),
                        lastDateOffset_, date.size(), task.Priority,
                        task.Done});
  }

  size_t RowCount() const override { return rows_.size(); }

  std::string_view Cell(size_t row, size_t column,
                        std::string& scratch) const override {
    const Row& shown = rows_[row];
    switch (column) {
      case 0:
        // The names live apart, one allocation each; ask for them some rows
        // ahead of the table.
        if (row + kPrefetchRows < rows_.size()) {
          platform::Prefetch(rows_[row + kPrefetchRows].name);
        }
        scratch.clear();
        AppendInt(scratch, shown.id);
        return scratch;
      case 1:
        return getPriorityDisplay(shown.priority, colour_);
      case 2:
        if (colour_ == Colour::kOff) {
          return shown.done ? kPlainCompleted : kPlainPending;
        }
        return shown.done ? kCompleted : kPending;
      case 3:
        return std::string_view(shown.name, shown.nameLength);
      default:
        return std::string_view(dateText_).substr(shown.dateOffset,
                                                  shown.dateLength);
    }
  }

 private:
  struct Row {
    int64_t id;
    const char* name;
    size_t nameLength;
    size_t dateOffset;  // in dateText_
    size_t dateLength;
    int64_t priority;
    bool done;
  };
  Colour colour_;
  std::vector<Row> rows_;
  // The dates of the rows; consecutive rows of the same day share one.
  std::string dateText_;
  size_t lastDateOffset_ = 0;  // where the last date in dateText_ starts
  DateCache dates_;
};

}  // namespace

void RenderTaskTable(const model::TaskList& list, bool eastAsian, Colour colour,
                     std::string& out, const Drain& drain) {
  if (list.empty()) {
    out += kNoTasks;
    return;
  }

  Table table;
  table.SetHeader({"ID", "Priority", "Status", "Task Name", "Created At"});
  TaskRows rows(colour);
  rows.Reserve(list.size());
  auto addTasksToTable = [&](std::span<const model::Task* const> tasks) {
    for (const model::Task* task : tasks) {
      if (!task->Done) rows.Add(*task);
    }
    for (const model::Task* task : tasks) {
      if (task->Done) rows.Add(*task);
    }
  };
  const PriorityGroups groups = GroupByPriority(list);
  addTasksToTable(groups.highPriorityTasks);
  addTasksToTable(groups.mediumPriorityTasks);
  addTasksToTable(groups.lowPriorityTasks);

  ColumnConfig* idColumn = table.ColumnByHeader("ID");
  idColumn->mergeEqual = true;
  idColumn->align = Align::kRight;
  table.ColumnByHeader("Task Name")->maxWidth = 50;
  TableOptions& options = table.Options();
  options.separateRows = true;
  options.paddingLeft = "  ";
  options.paddingRight = "  ";
  // Blue lines and a blue, bold header; without colour the header stays
  // bold.
  if (colour == Colour::kOn) {
    options.headerColors = {34, 1};
    options.borderColors = {34};
    options.separatorColors = {34};
  } else {
    options.headerColors = {1};
  }
  options.eastAsian = eastAsian;
  table.Render(rows, out, drain);
}

std::string RenderTaskTable(const model::TaskList& list, bool eastAsian,
                            Colour colour) {
  std::string out;
  RenderTaskTable(list, eastAsian, colour, out, {});
  return out;
}

void ListTasksInTableView(const store::Store& store) {
  const Result<model::TaskList>& tasks = store.Tasks();
  if (!tasks) {
    Out(ErrorLine("Error reading tasks:", tasks.error()));
    return;
  }
  // A table of a million tasks is half a gigabyte of text; it goes out in
  // blocks as it is drawn instead of being held whole, and the drawing
  // stops when standard output no longer takes them.
  std::string out;
  RenderTaskTable(*tasks, EastAsianMode(), ColourMode(), out,
                  [](std::string& block) {
                    Out(block);
                    block.clear();
                    return !OutEnded();
                  });
  Out(out);
}

// --- Summary and archive ----------------------------------------------------

std::string RenderSummary(const model::TaskList& list) {
  if (list.empty()) return "No tasks available to summarize!\n";
  int64_t completedTasks = 0;
  int64_t incompleteTasks = 0;
  for (const model::Task& task : list.tasks) {
    if (task.Done) {
      ++completedTasks;
    } else {
      ++incompleteTasks;
    }
  }
  const int64_t total = static_cast<int64_t>(list.size());
  const double completedPercentage =
      static_cast<double>(completedTasks) / static_cast<double>(total) * 100.0;
  const double incompletePercentage =
      static_cast<double>(incompleteTasks) / static_cast<double>(total) * 100.0;

  // The percentages are printed with %.2f: the C library rounds the exact
  // binary value of the double, a tie going to the even digit.
  char buffer[256];
  int length = std::snprintf(
      buffer, sizeof buffer,
      "Task Summary:\n"
      "Total tasks: %lld\n"
      "Completed tasks: %lld (%.2f%%)\n"
      "Incomplete tasks: %lld (%.2f%%)\n",
      static_cast<long long>(total), static_cast<long long>(completedTasks),
      completedPercentage, static_cast<long long>(incompleteTasks),
      incompletePercentage);
  return std::string(buffer, static_cast<size_t>(length));
}

void DisplaySummary(const store::Store& store) {
  const Result<model::TaskList>& tasks = store.Tasks();
  if (!tasks) {
    Out(ErrorLine("Error reading tasks:", tasks.error()));
    return;
  }
  Out(RenderSummary(*tasks));
}

namespace {

// What ViewArchivedTasks prints for `archivedTasks`.
std::string RenderArchivedTasks(const model::TaskList& archivedTasks) {
  if (archivedTasks.empty()) return "No archived tasks available!\n";
  std::string out = "Archived Tasks:\n";
  DateCache dates;
  for (const model::Task& task : archivedTasks.tasks) {
    out += task.Name;
    out += " - ";
    out += dates.Get(task.CreatedAt);
    out += '\n';
  }
  return out;
}

}  // namespace

void ViewArchivedTasks(const store::Store& store) {
  Result<model::TaskList> archivedTasks = store.ReadArchivedTasks();
  if (!archivedTasks) {
    Out(ErrorLine("Error reading archived tasks:", archivedTasks.error()));
    return;
  }
  Out(RenderArchivedTasks(*archivedTasks));
}

}  // namespace vesk
