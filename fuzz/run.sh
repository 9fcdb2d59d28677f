#!/bin/sh
# Builds every fuzz/*_fuzzer.cpp with libFuzzer and the sanitizers into build-fuzz/ and
# runs each for the given number of seconds (default 60). The corpus of each harness is
# kept in build-fuzz/corpus/<name> and is seeded from the JSON suite in tests/testdata.
set -e
seconds=${1:-60}
root=$(cd "$(dirname "$0")/.." && pwd)
out="$root/build-fuzz"
mkdir -p "$out"
cxx=clang++
flags="-std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -I$root/src"
sources="$root/src/support/uJsonValue.cpp $root/src/support/uJsonCodec.cpp $root/src/platform/CodePage1251.cpp"

suite="$root/tests/testdata/json-suite"

for harness in "$root"/fuzz/*_fuzzer.cpp; do
  name=$(basename "$harness" .cpp)
  echo "== $name: building"
  $cxx $flags "$harness" $sources -o "$out/$name"
  corpus="$out/corpus/$name"
  mkdir -p "$corpus"
  cp -n "$suite"/*.json "$corpus"/ || true  # files already in the corpus stay
  echo "== $name: running for $seconds s"
  (cd "$out" && ASAN_OPTIONS=detect_leaks=1 "./$name" -max_total_time="$seconds" -timeout=10 \
     -rss_limit_mb=2048 -max_len=65536 -dict="$root/fuzz/json.dict" -print_final_stats=1 "$corpus")
done
