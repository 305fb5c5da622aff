#!/usr/bin/env bash
# Kill campaign (not part of CI): runs the demonstration station on the real
# clock, kills it with SIGKILL at random moments, starts it again each time,
# and reports what every kill cost each channel.
# Usage: bash tools/kill-campaign.sh [kills=20] [min-seconds=4] [max-seconds=12]
# For each kill: the gap from the end of the recorded data to the kill, and
# the blocks lost beyond the one in flight (blocks that the wave generator had
# finished more than a second before the kill but that no ring file holds).
# KEEP=1 keeps the station directory; BUILD=0 skips the build. Exits 1 when
# a kill lost more than one block of a channel or a restart failed.
set -euo pipefail
cd "$(dirname "$0")/.."
kills="${1:-20}"
shortest="${2:-4}"
longest="${3:-12}"
[ "${BUILD:-1}" = 0 ] || bash tools/build.sh >/dev/null
tremora="$PWD/build/tremora"
station="$(mktemp -d /tmp/tremora-kills.XXXXXX)"
settings="$station/tremora.conf"
bash tools/demo-station.sh "$tremora" "$station" KILL "Tremora kill campaign" RngBufBackup=0 RngBufBackupInterval=6
echo "Kill campaign: $kills kills after $shortest to $longest s of recording, station in $station"

wait_for() {  # file text seconds
  local deadline=$((SECONDS + $3))
  while [ $SECONDS -lt $deadline ]; do
    grep -qF "$2" "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}

# The end (epoch seconds) of the newest finished ring file of a channel that
# began before the given moment: its name gives its start and whole seconds.
recorded_end() {  # channel-dir before-epoch
  local newest=0 name start seconds
  for path in "$1"/R?????-????-??-??-????-??-*; do
    [ -e "$path" ] || continue
    name="${path##*/}"
    [ "${name:7:4}" != 0000 ] || continue  # in use
    start=$(date -u -d "${name:7:4}-${name:12:2}-${name:15:2} ${name:18:2}:${name:20:2}:${name:23:2}" +%s)
    seconds=$((10#${name:26:6}))
    if [ "$start" -lt "${2%.*}" ] && [ $((start + seconds)) -gt "$newest" ]; then newest=$((start + seconds)); fi
  done
  echo "$newest"
}

failed=0
report="$station/kills.txt"
: > "$report"
for run in $(seq 1 $((kills + 1))); do
  err="$station/run$run.err"
  "$tremora" --headless --settings "$settings" 2>"$err" &
  pid=$!
  if ! wait_for "$err" "Tremora: System started." 20; then
    echo "run $run: the station did not start"; kill -9 $pid 2>/dev/null || true; failed=1; break
  fi
  if [ "$run" -gt 1 ]; then
    # What the kill before this start left recorded.
    line="kill $((run - 1)) at $(date -u -d "@${killed%.*}" +%H:%M:%S):"
    for dir in "$station"/Ringbuffers/Channel??; do
      end=$(recorded_end "$dir" "$killed")
      read -r gap lost < <(awk -v k="$killed" -v e="$end" 'BEGIN {
        lost = int(k - 2.1) - (e - 1); if (lost < 0) lost = 0; printf "%.1f %d\n", k - e, lost }')
      line="$line ${dir##*/} gap ${gap} s lost ${lost};"
      echo "$gap $lost" >> "$report"
      [ "$lost" -le 1 ] || failed=1
    done
    echo "$line"
  fi
  if [ "$run" -gt "$kills" ]; then
    kill -TERM $pid
    wait $pid || { echo "the last run did not end cleanly"; failed=1; }
    break
  fi
  sleep "$(awk -v a="$shortest" -v b="$longest" -v s="$RANDOM" 'BEGIN { srand(s); printf "%.2f", a + rand() * (b - a) }')"
  killed=$(date +%s.%N)
  kill -9 $pid
  wait $pid 2>/dev/null || true
done
awk '{ gap += $1; if ($1 > worst) worst = $1; lost += $2; if ($2 > most) most = $2; n++ }
  END { if (n) printf "Per channel and kill (%d): gap to the kill %.1f s on average, %.1f s at most; blocks lost beyond the one in flight %.2f on average, %d at most\n", n, gap / n, worst, lost / n, most }' "$report"
grep -h "ringbuffer: .*\(Unable\|error\)" "$station"/run*.err | sort | uniq -c || true
[ "${KEEP:-0}" = 1 ] || rm -rf "$station"
exit $failed
