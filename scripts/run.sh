#!/usr/bin/env bash
# The main job: builds the library and runs the demo. The command-line program
# and the demo arrive with the CLI work; until then this builds the library and
# prints what it exports.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo > /dev/null
cmake --build build/release -j "$(nproc)" --target scrivora
echo "libscrivora.so exports:"
nm -D --defined-only build/release/src/api/libscrivora.so | awk '{print "  " $3}'
