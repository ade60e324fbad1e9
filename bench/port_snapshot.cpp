// One Linux port snapshot from the real sysfs, against the child processes a tool-based snapshot
// needs (five per snapshot at the least; /bin/true stands in for each tool).

#include "ports/port_snapshot.h"

#include <benchmark/benchmark.h>

#include <chrono>

#include "ports/macos_port_tools.h"

namespace {

using tamboro::poll_port_snapshot;
using tamboro::run_macos_command;

constexpr int kToolsPerSnapshot = 5;

void spawn_five_trivial_processes() {
  for (int i = 0; i < kToolsPerSnapshot; ++i)
    benchmark::DoNotOptimize(run_macos_command("/bin/true", {}));
}

void BM_LinuxSysfsSnapshot(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(poll_port_snapshot("/sys"));
}
BENCHMARK(BM_LinuxSysfsSnapshot);

void BM_FiveChildProcesses(benchmark::State& state) {
  for (auto _ : state) spawn_five_trivial_processes();
}
BENCHMARK(BM_FiveChildProcesses);

// Both ways in the same iteration, so the ratio compares like with like.
void BM_SnapshotCostRatio(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  Clock::duration sysfs{}, processes{};
  for (auto _ : state) {
    auto t0 = Clock::now();
    benchmark::DoNotOptimize(poll_port_snapshot("/sys"));
    auto t1 = Clock::now();
    spawn_five_trivial_processes();
    auto t2 = Clock::now();
    sysfs += t1 - t0;
    processes += t2 - t1;
  }
  auto us = [&](Clock::duration d) {
    return std::chrono::duration<double, std::micro>(d).count() /
           static_cast<double>(state.iterations());
  };
  state.counters["sysfs_us"] = us(sysfs);
  state.counters["five_processes_us"] = us(processes);
  state.counters["processes_per_sysfs"] = us(processes) / us(sysfs);
}
BENCHMARK(BM_SnapshotCostRatio);

}  // namespace
