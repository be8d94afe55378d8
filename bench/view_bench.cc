// Speed of drawing the views of 1,000 to 1,000,000 tasks. The table should
// cost no more than decoding the same list (BM_DecodeTaskList), so that
// `vesk -l -t` takes at most twice as long as `vesk -s`.
#include <benchmark/benchmark.h>

#include <string>

#include "task_display.h"
#include "task_gen.h"

namespace {

// The table as the command draws it: in blocks that are written out and
// dropped, so the measure leaves out holding half a gigabyte of text.
void BmRenderTaskTable(benchmark::State& state) {
  const model::TaskList list = vesk::bench::MakeTaskList(state.range(0));
  size_t bytes = 0;
  for (auto _ : state) {
    bytes = 0;
    std::string out;
    vesk::RenderTaskTable(list, false, vesk::Colour::kOn, out,
                          [&bytes](std::string& block) {
                            bytes += block.size();
                            benchmark::DoNotOptimize(block.data());
                            block.clear();
                            return true;
                          });
    bytes += out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(bytes));
  state.counters["output_bytes"] = static_cast<double>(bytes);
}

void BmRenderTaskList(benchmark::State& state) {
  const model::TaskList list = vesk::bench::MakeTaskList(state.range(0));
  for (auto _ : state) {
    std::string out = vesk::RenderTaskList(list, vesk::Colour::kOn);
    benchmark::DoNotOptimize(out.data());
  }
}

void BmRenderSummary(benchmark::State& state) {
  const model::TaskList list = vesk::bench::MakeTaskList(state.range(0));
  for (auto _ : state) {
    std::string out = vesk::RenderSummary(list);
    benchmark::DoNotOptimize(out.data());
  }
}

BENCHMARK(BmRenderTaskTable)
    ->Arg(1000)
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BmRenderTaskList)
    ->Arg(1000)
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BmRenderSummary)
    ->Arg(1000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond);

}  // namespace
