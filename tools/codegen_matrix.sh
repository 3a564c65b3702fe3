#!/usr/bin/env bash
# Builds the binaries that hold callers of stack::_alloca with one compiler
# and build type, then runs the codegen check on them with the disassembler
# that CMake chose for that compiler (llvm-objdump for clang where LLVM's
# tools are installed, binutils' objdump otherwise), as alloca64_check_callers
# does in a project's build. Then, on Linux, it runs the allocator's tests
# of its copies inside modules on that build: how a copy reaches its
# thread-local variables depends on the compiler (stack/CMakeLists.txt).
# Usage: codegen_matrix.sh gcc|clang Debug|Release BUILD_DIR [BUILD_APP=ON|OFF] [WERROR=ON|OFF]
# (WERROR: compiler warnings are errors, unless OFF; always so when CI=true.)
set -euo pipefail
compiler=$1 type=$2 dir=$3 app=${4:-ON} werror=${5:-ON}
src=$(cd "$(dirname "$0")/.." && pwd)
case $compiler in
  gcc) cc=gcc cxx=g++ ;;
  clang) cc=clang cxx=clang++ ;;
  *) echo "unknown compiler $compiler" >&2; exit 2 ;;
esac
cmake -S "$src" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE="$type" \
  -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" -DALLOCA64_BUILD_TESTS=ON -DALLOCA64_BUILD_APP="$app" \
  -DALLOCA64_WERROR="$werror" >/dev/null
cmake --build "$dir" --target alloca64_codegen_subjects
if [[ $(uname -s) == Linux ]]; then
  cmake --build "$dir" --target alloca64_alloca_module_tests alloca64_alloca_signal_tests
fi
mapfile -t subjects < "$dir/tests/codegen/subjects.txt"
objdump=$(sed -n 's/^CMAKE_OBJDUMP:FILEPATH=//p' "$dir/CMakeCache.txt")
python3 "$src/tools/check_alloca_callers.py" --objdump "${objdump:-objdump}" "${subjects[@]}"
if [[ $(uname -s) == Linux ]]; then
  "$dir/tests/stack/alloca_module_tests"
  "$dir/tests/stack/alloca_signal_tests"
fi
