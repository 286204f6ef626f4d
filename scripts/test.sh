#!/usr/bin/env bash
# Builds and runs every test: a normal build and an AddressSanitizer +
# UndefinedBehaviorSanitizer build. `--fast` runs the normal build only.
#   scripts/test.sh [--fast] [ctest arguments…]
set -euo pipefail
cd "$(dirname "$0")/.."

fast=0
if [ "${1:-}" = "--fast" ]; then fast=1; shift; fi

scripts/install-deps.sh

jobs=$(nproc)
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"
export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-5G}"
# Paths relative to the checkout, so every clone on this machine (CI clones
# into a fresh folder) shares one cache.
export CCACHE_BASEDIR="$PWD"
export CCACHE_NOHASHDIR=1

run_build() {
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja -DSCRIVORA_WERROR=ON "$@" > "$dir.configure.log" 2>&1 ||
    { cat "$dir.configure.log"; return 1; }
  cmake --build "$dir" -j "$jobs"
  (cd "$dir" && ctest --output-on-failure -j "$jobs" --timeout 600 "${ctest_args[@]}")
}

ctest_args=("$@")
mkdir -p build
run_build build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo
if [ "$fast" -eq 0 ]; then
  export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
  export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
  run_build build/asan -DCMAKE_BUILD_TYPE=Debug -DSCRIVORA_SANITIZE=ON -DSCRIVORA_BENCH=OFF
fi
