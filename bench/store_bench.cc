// Speed of reading and writing task lists of 1,000 to 1,000,000 tasks.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

#include "store/json.h"
#include "task_gen.h"

namespace {

// Encodes the generated list once, before any timing, and aborts if encoding fails so that no
// benchmark runs on empty text.
std::string EncodedList(int64_t count) {
  std::string text;
  if (!vesk::store::EncodeTaskList(vesk::bench::MakeTaskList(count), text))
    std::abort();
  return text;
}

// Every iteration decodes the same text, so the bytes-per-second figure is iterations times the
// file's size.
void BmDecodeTaskList(benchmark::State& state) {
  const std::string text = EncodedList(state.range(0));
  for (auto _ : state) {
    vesk::Result<model::TaskList> list = vesk::store::DecodeTaskList(text);
    if (!list) {
      std::fprintf(stderr, "%s\n", list.error().Message().c_str());
      std::abort();
    }
    benchmark::DoNotOptimize(list->tasks.data());
    // Freeing the list is not part of reading it.
    state.PauseTiming();
    list = model::TaskList{};
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(text.size()));
  state.counters["file_bytes"] = static_cast<double>(text.size());
}

// The list is built once, outside the loop, and only encoding is timed; `size` keeps the last
// encoded length for the rate.
void BmEncodeTaskList(benchmark::State& state) {
  const model::TaskList list = vesk::bench::MakeTaskList(state.range(0));
  size_t size = 0;
  for (auto _ : state) {
    std::string text;
    if (!vesk::store::EncodeTaskList(list, text)) std::abort();
    size = text.size();
    benchmark::DoNotOptimize(text.data());
    state.PauseTiming();
    // Swapping in an empty string frees the buffer while timing is paused, so the string's
    // destruction at the end of the iteration frees nothing.
    text = std::string();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(size));
}

// Each benchmark runs at 1,000, 100,000 and 1,000,000 tasks and reports in milliseconds.
BENCHMARK(BmDecodeTaskList)
    ->Arg(1000)
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BmEncodeTaskList)
    ->Arg(1000)
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
