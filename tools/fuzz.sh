#!/usr/bin/env bash
# Fuzzing (not part of CI): builds the libFuzzer targets of tests/fuzz with
# clang and the address and undefined-behaviour sanitizers into build-fuzz,
# runs each for the given seconds and reports executions and findings.
# Usage: bash tools/fuzz.sh [seconds-per-target=60] [target ...]
# Corpora grow in build-fuzz/corpus/<target>; a finding is saved as
# build-fuzz/findings/<target>/crash-* (replay: build-fuzz/<target> FILE).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
shift || true
bash tools/setup.sh
# clang and its fuzzer runtime, only for fuzzing.
missing=()
for p in clang libclang-rt-14-dev; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
fi
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTREMORA_FUZZ=ON \
  -DTREMORA_TESTS=OFF -DTREMORA_BENCH=OFF >/dev/null
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for f in tests/fuzz/fuzz_*.cpp; do targets+=("$(basename "$f" .cpp)"); done
fi
cmake --build build-fuzz -j "$(( $(nproc) < 6 ? $(nproc) : 6 ))" --target "${targets[@]}"
status=0
printf "%-18s %14s %10s %s\n" target executions exec/s findings
for t in "${targets[@]}"; do
  corpus="build-fuzz/corpus/$t"
  findings="build-fuzz/findings/$t"
  mkdir -p "$corpus" "$findings"
  log="build-fuzz/$t.log"
  set +e
  "build-fuzz/$t" -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$findings/" \
    -max_len=8192 -timeout=10 -rss_limit_mb=2048 "$corpus" >"$log" 2>&1
  rc=$?
  set -e
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || echo 0)
  rate=$(grep -o 'stat::average_exec_per_sec: *[0-9]*' "$log" | grep -o '[0-9]*$' || echo 0)
  found=$(find "$findings" -type f | wc -l)
  printf "%-18s %14s %10s %s\n" "$t" "${runs:-0}" "${rate:-0}" "$found"
  if [ "$rc" -ne 0 ] || [ "$found" -ne 0 ]; then
    status=1
    grep -m1 -A3 "ERROR\|runtime error\|deadly signal" "$log" | sed 's/^/    /' || true
  fi
done
exit $status
