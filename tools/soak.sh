#!/usr/bin/env bash
# Soak run of the demonstration station on simulated time (not part of CI).
# Usage: bash tools/soak.sh [station-hours=26] [speed=600] [sample-seconds=5]
# Runs `tremora --headless` on a fresh demonstration station (with the
# ring-buffer backup every station hour) for the given station hours, samples
# the program's memory, open files and threads, then ends it with SIGINT and
# reports what it recorded and every line that reports trouble. Exits 1 when
# the program died, did not stop within 60 s, or logged trouble.
# KEEP=1 keeps the station directory; BUILD=0 skips the build.
set -euo pipefail
cd "$(dirname "$0")/.."
hours="${1:-26}"
speed="${2:-600}"
every="${3:-5}"
[ "${BUILD:-1}" = 0 ] || bash tools/build.sh >/dev/null
tremora="$PWD/build/tremora"
station="$(mktemp -d /tmp/tremora-soak.XXXXXX)"
settings="$station/tremora.conf"
bash tools/demo-station.sh "$tremora" "$station" SOAK "Tremora soak run" RngBufBackup=1 RngBufBackupInterval=1

real_seconds=$(awk -v h="$hours" -v s="$speed" 'BEGIN { printf "%d", h * 3600 / s + 0.999 }')
echo "Soak: $hours station hours at speed $speed (about $real_seconds s), station in $station"
TREMORA_CLOCK_SPEED="$speed" TREMORA_CLOCK_START="2026-12-31T12:00:00.000Z" \
  "$tremora" --headless --settings "$settings" 2>"$station/stderr.log" &
pid=$!
samples="$station/samples.csv"
echo "real_s,rss_kb,fds,threads" > "$samples"
began=$(date +%s)
died=0
while :; do
  now=$(date +%s)
  elapsed=$((now - began))
  if ! kill -0 "$pid" 2>/dev/null; then died=1; break; fi
  rss=$(awk '/^VmRSS/ { print $2 }' "/proc/$pid/status" 2>/dev/null || echo 0)
  fds=$(ls "/proc/$pid/fd" 2>/dev/null | wc -l)
  threads=$(ls "/proc/$pid/task" 2>/dev/null | wc -l)
  echo "$elapsed,$rss,$fds,$threads" >> "$samples"
  [ "$elapsed" -ge "$real_seconds" ] && break
  sleep "$every"
done

status=0
if [ "$died" = 1 ]; then
  wait "$pid" || status=$?
  echo "FAULT: the station ended by itself after $elapsed s (status $status)"
  stop_s=-1
else
  stop_began=$(date +%s.%N)
  kill -INT "$pid"
  for _ in $(seq 600); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$pid" 2>/dev/null; then
    echo "FAULT: no end within 60 s of SIGINT"
    kill -KILL "$pid"
  fi
  wait "$pid" || status=$?
  stop_s=$(awk -v a="$stop_began" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }')
fi

first=$(sed -n 2p "$samples")
last=$(tail -1 "$samples")
max_rss=$(tail -n +2 "$samples" | cut -d, -f2 | sort -n | tail -1)
max_fds=$(tail -n +2 "$samples" | cut -d, -f3 | sort -n | tail -1)
max_threads=$(tail -n +2 "$samples" | cut -d, -f4 | sort -n | tail -1)
echo "Samples (real s, RSS kB, fds, threads): first $first, last $last; max RSS $max_rss kB, fds $max_fds, threads $max_threads"
echo "Exit status $status, stop took $stop_s s"
for ring in "$station"/Ringbuffers/Channel0?; do
  finished=$(ls "$ring" | grep -c -- '-.*-' || true)
  inuse=$(ls "$ring" | grep -c -- '-0000-00-00-0000-00-000000-0-00000-0000$' || true)
  echo "$(basename "$ring"): $finished finished files, $inuse in use, status $(od -An -tu4 -N8 "$ring/RingBuffer.sts" | tr -s ' ')"
done
echo "Event files: $(find "$station/Events" -maxdepth 1 -type f | wc -l), event S-files: $(find "$station/Events" -mindepth 2 -type f | wc -l)"
echo "Ring S-files: $(find "$station/Rea" -type f | wc -l), backups: $(find "$station/Backup" -iname '*.gz' | wc -l)"
echo "Log lines: $(wc -l < "$station/stderr.log"), events dumped: $(grep -c 'Event dumped' "$station/stderr.log" || true)"
grep -q "Tremora: System stopped." "$station/stderr.log" || { echo "FAULT: no 'Tremora: System stopped.'"; status=1; }
trouble=$(grep -v -e 'Start of event detected' -e 'End of event detected' -e 'Event dumped' \
  -e 'version 1.2.0 started' -e 'Autostarting system' -e 'System started' -e 'System stopped' \
  -e 'RingbufferBackup: Doing backup' -e 'Starting backup of' -e 'Backup of' -e 'backed up' -e 'Unable to load the ppdev driver' \
  "$station/stderr.log" || true)
if [ -n "$trouble" ]; then
  echo "Other log lines (first 20 of $(echo "$trouble" | wc -l)):"
  echo "$trouble" | head -20
fi
echo "Samples: $samples"
[ "${KEEP:-0}" = 1 ] || rm -rf "$station"
[ "$died" = 0 ] && [ "$status" = 0 ] && [ -z "$trouble" ]
