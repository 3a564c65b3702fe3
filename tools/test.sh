#!/usr/bin/env bash
# Builds the program and every test, and runs them all: first the Linux
# build in build/, then the Windows x64 cross-build in build-windows/ under
# Wine. Installs the Debian packages they need first when they are missing
# (tools/deps.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
tools/deps.sh build test window windows deb package
cmake --preset linux
cmake --build build
# The soak (label soak) runs on its own in CI: .ci/run.
ctest --test-dir build --output-on-failure -j "$(nproc)" -LE soak

# Windows x64: the same sources cross-built with MinGW-w64, every test run
# under Wine; the window tests on a virtual X display (Xvfb) that their CTest
# fixture starts when there is no display, in a Wine prefix of their own
# (tools/wine_display.sh).
# (The preset sets ALLOCA64_BUILD_APP=ON also over a tree configured without
# the program.)
cmake --preset windows
cmake --build build-windows
ctest --test-dir build-windows --output-on-failure -j "$(nproc)"
