#!/usr/bin/env bash
# Builds the program and every test, and runs them all.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/deps.sh build-essential cmake ninja-build clang python3 binutils \
  qt6-base-dev libgl-dev libgtest-dev libbenchmark-dev xvfb xauth xdotool imagemagick fonts-dejavu-core
cmake -S . -B build -G Ninja
cmake --build build
ctest --test-dir build --output-on-failure -j "$(nproc)"

# Windows x64: the same sources cross-built with MinGW-w64, every test run
# under Wine (console programs: no display needed). The port so far covers
# the allocator, the platform layer's fault handling and their tests.
tools/deps.sh g++-mingw-w64-x86-64 wine64 wine
cmake -S . -B build-windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DALLOCA64_FOUNDATION_ONLY=ON
cmake --build build-windows
ctest --test-dir build-windows --output-on-failure -j "$(nproc)"
