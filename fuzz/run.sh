#!/bin/sh
# Builds the XML loader fuzz target (clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs it for the given number of seconds.
# Not part of CI. Usage: fuzz/run.sh <seconds> [extra libFuzzer options]
set -eu
seconds=${1:-60}
[ $# -gt 0 ] && shift
root=$(cd "$(dirname "$0")/.." && pwd)
out=${FUZZ_OUT:-$root/build/fuzz}
mkdir -p "$out/corpus"

clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$root/src" \
  "$root/fuzz/xml_loader_fuzz.cpp" \
  "$root/src/content/sax_parser.cpp" \
  "$root/src/content/xml_chars.cpp" \
  "$root/src/content/xml_document.cpp" \
  "$root/src/content/xml_dom.cpp" \
  "$root/src/content/xml_stream.cpp" \
  "$root/src/content/xml_tokenizer.cpp" \
  "$root/src/runtime/text.cpp" \
  -o "$out/xml_loader_fuzz"

cd "$out"
exec ./xml_loader_fuzz -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=2048 \
  -dict="$root/fuzz/xml.dict" -artifact_prefix="$out/" "$@" corpus "$root/fuzz/seeds"
