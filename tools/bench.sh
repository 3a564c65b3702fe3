#!/usr/bin/env bash
# Builds the benchmarks (Release), runs them once, prints the figures side by
# side with the ratios and their targets, and plots the cost of one block
# against its size. Everything goes to build-bench/.
#
#   tools/bench.sh [extra Google Benchmark options, e.g. --benchmark_filter=alloc]
set -euo pipefail
cd "$(dirname "$0")/.."
tools/deps.sh build bench
out=build-bench
cmake -S . -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=Release -DALLOCA64_BUILD_BENCH=ON -DALLOCA64_BUILD_TESTS=OFF >/dev/null
cmake --build "$out"
# The benchmark's own allocating routines keep the callers' rules too.
python3 tools/check_alloca_callers.py "$out/bench/alloca_bench"

# Each benchmark five times, the repetitions of all benchmarks in random
# order, so that a slow spell of the machine spreads over all of them rather
# than skewing one ratio; the report takes the medians.
runs=(--benchmark_repetitions=5 --benchmark_min_time=0.1 --benchmark_enable_random_interleaving=true
      --benchmark_out_format=json)
results=()
"$out/bench/alloca_bench" "${runs[@]}" --benchmark_out="$out/alloca_bench.json" "$@"
results+=("$out/alloca_bench.json")
if [ -x "$out/bench/app_bench" ]; then
  QT_QPA_PLATFORM=offscreen "$out/bench/app_bench" "${runs[@]}" --benchmark_out="$out/app_bench.json" "$@"
  results+=("$out/app_bench.json")
fi
echo
python3 tools/bench_report.py --plot "$out/alloc_cost.png" --markdown "$out/bench_report.md" "${results[@]}"
