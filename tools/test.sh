#!/usr/bin/env bash
# Builds the program and every test, and runs them all.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/deps.sh build-essential cmake ninja-build clang python3 binutils \
  qt6-base-dev libgl-dev libgtest-dev libbenchmark-dev xvfb xauth xdotool imagemagick fonts-dejavu-core
cmake -S . -B build -G Ninja
cmake --build build
# The soak (label soak) runs on its own in CI: .ci/run.
ctest --test-dir build --output-on-failure -j "$(nproc)" -LE soak
