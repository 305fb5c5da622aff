#!/usr/bin/env bash
# Fuzzing (not part of CI): builds the libFuzzer targets of tests/fuzz with
# clang and the address and undefined-behaviour sanitizers into build-fuzz,
# runs each for the given seconds and reports executions and findings.
# Usage: [JOBS=N] [RUNS=R] bash tools/fuzz.sh [seconds-per-target] [target ...]
#   seconds  wall time per target; 60 by default, without limit (0) by
#            default when RUNS is set; 0 means no time limit.
#   JOBS=N   runs each target as N worker processes at once (default 1);
#            the workers share the corpus and pick up each other's new
#            inputs while they run. Targets still run one after another.
#   RUNS=R   stops a target after R executions in all: each worker runs
#            R/N of them (rounded up). With seconds as well, whichever
#            comes first ends the target.
# Example: JOBS=8 RUNS=10000000 bash tools/fuzz.sh 0 fuzz_settings
# The report sums executions and exec/s over a target's workers. After a
# run of several workers the corpus is merged down to the inputs that add
# coverage.
# Corpora grow in build-fuzz/corpus/<target>; a finding is saved as
# build-fuzz/findings/<target>/crash-* (replay: build-fuzz/<target> FILE).
# Logs: build-fuzz/<target>.log, or build-fuzz/<target>.<worker>.log.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs="${JOBS:-1}"
runs_wanted="${RUNS:-}"
if [ -n "$runs_wanted" ]; then seconds="${1:-0}"; else seconds="${1:-60}"; fi
shift || true
if ! [[ "$jobs" =~ ^[1-9][0-9]*$ ]] || ! [[ "$seconds" =~ ^[0-9]+$ ]] ||
   { [ -n "$runs_wanted" ] && ! [[ "$runs_wanted" =~ ^[1-9][0-9]*$ ]]; }; then
  echo "fuzz.sh: JOBS and RUNS must be positive numbers, seconds a number" >&2
  exit 2
fi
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
limits=(-max_total_time="$seconds")
[ -n "$runs_wanted" ] && limits+=(-runs="$(( (runs_wanted + jobs - 1) / jobs ))")
pids=()
# Removes the scratch directories that targets keep in memory for their
# files (named by process id) where that process is gone.
sweep() {
  local d
  for d in /dev/shm/tremora-fuzz-*; do
    [ -d "$d" ] && [ -O "$d" ] && ! kill -0 "${d##*-}" 2>/dev/null && rm -rf "$d"
  done
  return 0
}
# Waits for the workers; the status is 1 when a worker failed.
reap() {
  local pid failed=0
  for pid in "${pids[@]}"; do wait "$pid" || failed=1; done
  pids=()
  sweep
  return $failed
}
# An interrupted run stops its workers (they still write their statistics).
trap '[ ${#pids[@]} -gt 0 ] && kill "${pids[@]}" 2>/dev/null; reap; exit 130' INT TERM
# The number after NAME: in a worker's final statistics.
final_stat() { grep -o "stat::$1: *[0-9]*" "$2" | grep -o '[0-9]*$' || echo 0; }
status=0
printf "%-18s %14s %10s %7s %s\n" target executions exec/s workers findings
for t in "${targets[@]}"; do
  corpus="build-fuzz/corpus/$t"
  findings="build-fuzz/findings/$t"
  mkdir -p "$corpus" "$findings"
  logs=()
  pids=()
  for ((w = 0; w < jobs; ++w)); do
    if [ "$jobs" -eq 1 ]; then log="build-fuzz/$t.log"; else log="build-fuzz/$t.$w.log"; fi
    logs+=("$log")
    "build-fuzz/$t" "${limits[@]}" -print_final_stats=1 -artifact_prefix="$findings/" \
      -max_len=8192 -timeout=10 -rss_limit_mb=2048 "$corpus" >"$log" 2>&1 &
    pids+=($!)
  done
  failed=0
  reap || failed=1
  if [ "$jobs" -gt 1 ] && [ "$failed" -eq 0 ]; then
    # Workers leave behind inputs that another has since reduced; a merge
    # keeps the inputs that add coverage, so the next run starts quickly.
    rm -rf "$corpus.merged"
    mkdir -p "$corpus.merged"
    if "build-fuzz/$t" -merge=1 -max_len=8192 -timeout=10 -rss_limit_mb=2048 -artifact_prefix="$findings/" \
        "$corpus.merged" "$corpus" >"build-fuzz/$t.merge.log" 2>&1; then
      rm -rf "$corpus"
      mv "$corpus.merged" "$corpus"
    else
      rm -rf "$corpus.merged"
    fi
    sweep
  fi
  runs=0
  rate=0
  for log in "${logs[@]}"; do
    runs=$(( runs + $(final_stat number_of_executed_units "$log") ))
    rate=$(( rate + $(final_stat average_exec_per_sec "$log") ))
  done
  found=$(find "$findings" -type f | wc -l)
  printf "%-18s %14s %10s %7s %s\n" "$t" "$runs" "$rate" "$jobs" "$found"
  if [ "$failed" -ne 0 ] || [ "$found" -ne 0 ]; then
    status=1
    for log in "${logs[@]}"; do
      grep -m1 -A3 "ERROR\|runtime error\|deadly signal" "$log" | sed "s|^|    $log: |" || true
    done
  fi
done
exit $status
