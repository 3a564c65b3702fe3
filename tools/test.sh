#!/usr/bin/env bash
# Builds the program and every test, and runs them all.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/deps.sh build-essential cmake ninja-build clang python3 binutils \
  qt6-base-dev libgl-dev libgtest-dev libbenchmark-dev xvfb xauth xdotool imagemagick fonts-dejavu-core \
  openbox xclip
cmake -S . -B build -G Ninja
cmake --build build
# The soak (label soak) runs on its own in CI: .ci/run.
ctest --test-dir build --output-on-failure -j "$(nproc)" -LE soak

# Windows x64: the same sources cross-built with MinGW-w64, every test run
# under Wine; the window tests on a virtual X display (Xvfb) that their CTest
# fixture starts when there is no display, in a Wine prefix of their own
# (tools/wine-display.sh).
tools/deps.sh g++-mingw-w64-x86-64 wine64 wine xvfb xauth
# (ALLOCA64_BUILD_APP=ON also over a tree configured without the program.)
cmake -S . -B build-windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DALLOCA64_BUILD_APP=ON
cmake --build build-windows
ctest --test-dir build-windows --output-on-failure -j "$(nproc)"
