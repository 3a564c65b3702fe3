#!/usr/bin/env bash
# Builds the benchmarks (Release), runs them once, prints the figures side by
# side with the ratios and their targets, and plots the cost of one block
# against its size. Linux in build-bench/; then the Windows cross-build in
# build-bench-windows/, whose timing loops run under Wine (the click loop on
# a virtual X display). Report and plot go to build-bench/.
#
#   tools/bench.sh [extra Google Benchmark options, e.g. --benchmark_filter=alloc]
#   tools/bench.sh --build-only   both builds and their checks, nothing run (CI)
set -euo pipefail
cd "$(dirname "$0")/.."
out=build-bench          # the binary directory of the preset bench
win=build-bench-windows  # the binary directory of the preset bench-windows

# Each build is checked like every other: the benchmark's own allocating
# routines keep the callers' rules too.
build_linux() {
  tools/deps.sh build bench
  cmake --preset bench >/dev/null
  cmake --build "$out"
  python3 tools/check_alloca_callers.py "$out/bench/alloca_bench" "$out/bench/alloca_loop" "$out/bench/slow_paths" \
    "$out/bench/first_call_main" "$out/bench/liballoca64_bench_contenders_shared.so" "$out/bench/liballoca64_alloca_loop_module.so"
}
build_windows() {
  tools/deps.sh windows window
  cmake --preset bench-windows >/dev/null
  cmake --build "$win"
  python3 tools/check_alloca_callers.py --objdump x86_64-w64-mingw32-objdump "$win/bench/alloca_loop.exe" \
    "$win/bench/slow_paths.exe" "$win/bench/liballoca64_bench_contenders_shared.dll" "$win/bench/liballoca64_alloca_loop_module.dll"
}

if [ "${1:-}" = --build-only ]; then
  build_linux
  build_windows
  exit 0
fi
build_linux

# Each benchmark five times, the repetitions of all benchmarks in random
# order, so that a slow spell of the machine spreads over all of them rather
# than skewing one ratio; the report takes the fastest repetition of each
# (tools/bench_report.py says why).
runs=(--benchmark_repetitions=5 --benchmark_min_time=0.02 --benchmark_enable_random_interleaving=true
      --benchmark_out_format=json)
# The allocators, and the timing loops, in more than one process: how fast a
# called allocator and the floors run also changes from one process to the
# next (tools/bench_report.py). The report takes each family's figures from
# its median process. The loop of `_alloca` and the floors alone takes a
# second: it runs in more processes.
processes=3
floor_processes=7
results=()
"$out/bench/alloca_bench" "${runs[@]}" --benchmark_out="$out/alloca_bench.json" "$@"
results+=("$out/alloca_bench.json")
for ((k = 2; k <= processes; k++)); do
  "$out/bench/alloca_bench" "${runs[@]}" --benchmark_filter='^alloc/' --benchmark_out="$out/alloca_bench_$k.json" "$@"
  results+=("$out/alloca_bench_$k.json")
done
# mimalloc and jemalloc replace malloc for the whole process: a binary each.
for heap in mimalloc jemalloc; do
  "$out/bench/alloca_bench_$heap" "${runs[@]}" --benchmark_out="$out/alloca_bench_$heap.json" "$@"
  results+=("$out/alloca_bench_$heap.json")
done
for ((k = 1; k <= processes; k++)); do
  "$out/bench/alloca_loop" "$out/alloca_loop_linux_$k.json" >/dev/null
  results+=("$out/alloca_loop_linux_$k.json")
done
for ((k = 1; k <= floor_processes; k++)); do
  "$out/bench/alloca_loop" --floors "$out/alloca_floors_linux_$k.json" >/dev/null
  results+=("$out/alloca_floors_linux_$k.json")
done
# The same with the owners and the allocator in a shared object, and in a
# module loaded at run time.
for where in shared module; do
  loop=$out/bench/alloca_loop_shared
  [ $where = module ] && loop=$out/bench/alloca_loop_module_host
  for ((k = 1; k <= floor_processes; k++)); do
    "$loop" --floors "$out/alloca_floors_linux_${where}_$k.json" >/dev/null
    results+=("$out/alloca_floors_linux_${where}_$k.json")
  done
done
# The slow paths, each beside the path it should cost about as much as.
"$out/bench/slow_paths" "${runs[@]}" --benchmark_out="$out/slow_paths_linux.json" "$@"
results+=("$out/slow_paths_linux.json")
if [ -x "$out/bench/app_bench" ]; then
  QT_QPA_PLATFORM=offscreen "$out/bench/app_bench" "${runs[@]}" --benchmark_out="$out/app_bench.json" "$@"
  results+=("$out/app_bench.json")
fi

# Windows: the same timing loop, and a click through the window at two log
# lengths, under Wine.
build_windows
for ((k = 1; k <= processes; k++)); do
  tools/wine_run.sh "$win/bench/alloca_loop.exe" "$out/alloca_loop_windows_$k.json" >/dev/null
  results+=("$out/alloca_loop_windows_$k.json")
done
for ((k = 1; k <= floor_processes; k++)); do
  tools/wine_run.sh "$win/bench/alloca_loop.exe" --floors "$out/alloca_floors_windows_$k.json" >/dev/null
  results+=("$out/alloca_floors_windows_$k.json")
done
for where in shared module; do
  loop=$win/bench/alloca_loop_shared.exe
  [ $where = module ] && loop=$win/bench/alloca_loop_module_host.exe
  for ((k = 1; k <= floor_processes; k++)); do
    tools/wine_run.sh "$loop" --floors "$out/alloca_floors_windows_${where}_$k.json" >/dev/null
    results+=("$out/alloca_floors_windows_${where}_$k.json")
  done
done
tools/wine_run.sh "$win/bench/slow_paths.exe" "$out/slow_paths_windows.json" >/dev/null
results+=("$out/slow_paths_windows.json")
tools/wine_display.sh start "$win/wine-display"
trap 'tools/wine_display.sh stop "$win/wine-display"' EXIT
ALLOCA64_DISPLAY_DIR=$PWD/$win/wine-display tools/wine_run.sh "$win/bench/click_loop.exe" "$out/click_windows.json"
results+=("$out/click_windows.json")

echo
python3 tools/bench_report.py --plot "$out/alloc_cost.png" --markdown "$out/bench_report.md" "${results[@]}"
