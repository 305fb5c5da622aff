#!/usr/bin/env bash
# Measures what a running station costs the machine, at real time (clock speed 1).
# Usage: bash tools/load-station.sh [large|demo|idle] [seconds=60] [rate=250]
#        bash tools/load-station.sh speed [seconds=30] [clock-speed=200]
#   large  208 channels: 4 file-stream devices of 52 channels at RATE samples/s,
#          STA/LTA on every channel, one trigger set on all of them, ring buffers;
#          FILES=second feeds a file of one second per device each second
#          instead of one file per device for the whole run
#   demo   the demonstration station (wave generator, 4 channels)
#   idle   the large station's program with the system not started
# Builds the station once in $LOAD_DIR (default /tmp/tremora-load-<mode>-<rate>;
# the large one claims about 9 GB of ring files), feeds the file-stream devices
# with TFS files covering the run, starts `tremora --headless`, waits until the
# system has started and settled, then measures for the given seconds: CPU of one
# core (user and system time from /proc, and the finer sum of the threads' time
# on a processor), RSS, threads and context switches per second (summed over
# the threads). It ends the program with SIGINT and prints
# the start and stop times. BUILD=0 skips the build; FRESH=1 rebuilds the station;
# BIN=dir takes tremora and tremora-tfs from another build directory.
# WINDOW=1 runs the program with its window on a virtual display (Xvfb,
# 1600x1200) instead of headless, with the activity monitor and the channel
# monitors of channels 1 to 4 open, all tiled as on a first start.
#   speed  runs a fresh demonstration station on the simulated clock at the
#          given speed and checks its ring files for seconds that are missing
#          (each finished file must begin where the one before ended) and the
#          log for lost-data lines: a clean run shows neither.
set -euo pipefail
cd "$(dirname "$0")/.."
mode="${1:-large}"
seconds="${2:-60}"
rate="${3:-250}"
case "$mode" in large|demo|idle|speed) ;; *) echo "usage: $0 [large|demo|idle|speed] [seconds] [rate|clock-speed]" >&2; exit 2 ;; esac
[ "${BUILD:-1}" = 0 ] || { cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null && cmake --build build -j6 >/dev/null; }
bin="${BIN:-$PWD/build}"  # BIN=dir measures the programs of another build
tremora="$bin/tremora"
tfs="$bin/tremora-tfs"
kind="$mode"; [ "$mode" = idle ] && kind=large
[ "$kind" = demo ] && rate=0
[ "$mode" = speed ] && kind=demo && rate=0 && FRESH=1 && seconds="${2:-30}" && clock_speed="${3:-200}"
station="${LOAD_DIR:-/tmp/tremora-load-$kind-$rate}"
settings="$station/tremora.conf"
devices=4
perdevice=52

write_settings() {  # autostart
  cat > "$settings" <<CONF
[Tremora]
ProgDir=$station
RngBufDir=$station/Ringbuffers
CreateRngBufSFiles=0
RngBufSFileDir=$station/Rea
RngBufBackup=0
RngBufBackupDir=$station/Backup
RngBufBackupInterval=6
EventFileDir=$station/Events
SFileDir=$station/Events
NetworkCode=LOAD
NetworkName=Tremora load
CreateSFileSubDirs=1
GPSsynchronization=0
AutoStart=$1
DebugLevel=0
${LOAD_EXTRA_SETTINGS:-}
CONF
}

build_station() {
  rm -rf "$station"
  mkdir -p "$station"/{Devices,Channels,Triggersets,Ringbuffers,Backup,Events,Rea}
  write_settings 1
  if [ "$kind" = demo ]; then
    bash tools/demo-config.sh "$tremora" "$settings" >/dev/null
    return
  fi
  cfg() { "$tremora" --settings "$settings" config "$@"; }
  local all="" n=0
  for d in $(seq 1 $devices); do
    mkdir -p "$station/in$d"
    cfg add-device 15 rate="$rate" channels=$perdevice maxage=10 directory="$station/in$d" >/dev/null
  done
  echo "load-station: configuring $((devices * perdevice)) channels with ring buffers in $station ..." >&2
  for d in $(seq 1 $devices); do
    local name="TFS at ${station//\//-}-in$d"
    for c in $(seq 1 $perdevice); do
      n=$((n + 1))
      cfg add-channel station="$(printf 'L%03d' "$n")" "device=$name" "deviceChannel=Physical channel $c" \
        trigger=1 sta=1 lta=60 triggerRatio=4 detriggerRatio=2 ringBuffer=1 bytesPerSample=2 >/dev/null
      all="$all${all:+,}$n"
    done
  done
  cfg add-triggerset Load trigChannels="$all" dumpChannels="$all" minChannels=3 >/dev/null
}

# FILES=second: instead, a file of one second per device and second, moved
# into the incoming directories as that second ends (as a digitizer's writer
# would), from files written beforehand into $station/staged.
stage_seconds() {
  local span=$((seconds + 90)) first t0 t1
  # The first second lies past the staging and the start: a file takes its time to write.
  t0=$(date +%s.%N)
  awk -v n="$((rate * perdevice))" 'BEGIN { for (k = 0; k < n; k++) printf "%d ", k }' > /dev/null
  t1=$(date +%s.%N)
  first=$(awk -v a="$t0" -v b="$t1" -v n=$((devices * span)) -v now="$(date +%s)" \
    'BEGIN { printf "%d", now + 30 + n * ((b - a) * 2 + 0.02) }')
  rm -rf "$station/staged"
  for d in $(seq 1 $devices); do
    rm -f "$station/in$d"/*.dat "$station/in$d"/*.tmp "$station/in$d/Tremora.sts"
    mkdir -p "$station/staged/$d"
    for i in $(seq 0 $((span - 1))); do
      awk -v n="$rate" -v ch=$perdevice -v r="$rate" -v o=$((i * rate)) 'BEGIN {
        for (k = o; k < o + n; k++) { line = ""
          for (c = 1; c <= ch; c++) line = line (c > 1 ? " " : "") int(1000 * sin(6.2831853 * (c % 7 + 1) * k / r))
          print line } }' |
        "$tfs" -r "$rate" -s "$(date -u -d "@$((first + i))" +%Y-%m-%dT%H:%M:%S.000Z)" \
          -o "$station/staged/$d/$(date -u -d "@$((first + i))" +%Y%m%d%H%M%S)_000.dat" >/dev/null
    done
  done
  echo "$first" > "$station/staged/first"
}
feed_seconds() {
  local first i=0 name
  first=$(cat "$station/staged/first")
  while :; do
    name="$(date -u -d "@$((first + i))" +%Y%m%d%H%M%S)_000.dat"
    [ -f "$station/staged/1/$name" ] || break
    while [ "$(date +%s)" -lt $((first + i + 1)) ]; do sleep 0.05; done
    for d in $(seq 1 $devices); do mv "$station/staged/$d/$name" "$station/in$d/$name"; done
    i=$((i + 1))
  done
}

# One TFS file per device covering the run and the start and stop around it:
# a steady sine of a different frequency per channel, no events.
feed_devices() {
  local span=$((seconds + 90)) start
  start="$(date -u +%Y-%m-%dT%H:%M:%S.000Z)"
  for d in $(seq 1 $devices); do
    rm -f "$station/in$d"/*.dat "$station/in$d"/*.tmp "$station/in$d/Tremora.sts"
    awk -v n=$((span * rate)) -v ch=$perdevice -v r="$rate" 'BEGIN {
      for (i = 0; i < n; i++) { line = ""
        for (c = 1; c <= ch; c++) line = line (c > 1 ? " " : "") int(1000 * sin(6.2831853 * (c % 7 + 1) * i / r))
        print line } }' | "$tfs" -d "$station/in$d" -r "$rate" -s "$start" >/dev/null
  done
}

[ "${FRESH:-0}" = 1 ] || [ ! -f "$settings" ] && build_station
if [ "$mode" = idle ]; then write_settings 0; else write_settings 1; fi
feeder=""
if [ "$kind" = large ] && [ "$mode" != idle ]; then
  if [ "${FILES:-}" = second ]; then
    echo "load-station: writing a file a second per device ahead of the run ..." >&2
    stage_seconds
    feed_seconds &
    feeder=$!
    # The station starts as the files begin to come.
    while [ "$(date +%s)" -lt "$(cat "$station/staged/first")" ]; do sleep 0.2; done
  else
    feed_devices
  fi
fi

log="$station/run.log"
xvfb=""
if [ "${WINDOW:-0}" = 1 ]; then
  # Monitor.wnd marked open and without a placement: the monitors open at the start, tiled.
  rm -f "$station"/*.wnd
  for c in 1 2 3 4; do
    dir="$station/Channels/$(printf 'Channel%02d' $c)"
    { printf '\x01\x00\x00\x00\x64\x00\x00\x00\x01\x00\x00\x00'; head -c 8 /dev/zero; printf '\x32'; head -c 52 /dev/zero; } > "$dir/Monitor.wnd"
  done
  for n in $(seq 90 130); do [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] || { display=":$n"; break; }; done
  Xvfb "$display" -screen 0 1600x1200x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb=$!
  for _ in $(seq 100); do [ -e "/tmp/.X11-unix/X${display#:}" ] && break; sleep 0.05; done
  log_lines=$( { cat "$station/Tremora.log" 2>/dev/null || true; } | wc -l)
fi
launched=$(date +%s.%N)
if [ -n "$xvfb" ]; then
  DISPLAY="$display" env ${clock_speed:+TREMORA_CLOCK_SPEED=$clock_speed} "$tremora" --settings "$settings" 2>"$log" &
else
  env ${clock_speed:+TREMORA_CLOCK_SPEED=$clock_speed} "$tremora" --headless --settings "$settings" 2>"$log" &
fi
pid=$!
trap 'kill -KILL $pid 2>/dev/null || true; [ -z "$xvfb" ] || kill $xvfb 2>/dev/null || true; [ -z "$feeder" ] || kill $feeder 2>/dev/null || true' EXIT
# With a window the log lines go to the log file only.
started_line() {
  if [ -n "$xvfb" ]; then tail -n +"$((log_lines + 1))" "$station/Tremora.log" 2>/dev/null | grep -q "Tremora: System started."
  else grep -q "Tremora: System started." "$log"; fi
}
started=""
if [ "$mode" != idle ]; then
  for _ in $(seq 1200); do
    started_line && { started=$(date +%s.%N); break; }
    kill -0 "$pid" 2>/dev/null || { echo "load-station: the program ended: $(tail -3 "$log")" >&2; exit 1; }
    sleep 0.05
  done
  [ -n "$started" ] || { echo "load-station: no 'System started.' within 60 s" >&2; exit 1; }
fi
sleep 5  # let the first ring passes and channel warm-ups pass

hz=$(getconf CLK_TCK)
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$pid/stat"; }
switches() { { cat /proc/"$pid"/task/*/status 2>/dev/null || true; } | awk -v k="$1" '$1 ~ k { s += $2 } END { print s + 0 }'; }
# The threads' time on a processor in nanoseconds (the clock ticks above are 10 ms
# coarse, which a quiet station uses only a few of); a thread that ends within
# the measurement takes its share with it.
run_ns() { { cat /proc/"$pid"/task/*/schedstat 2>/dev/null || true; } | awk '{ s += $1 } END { printf "%.0f", s }'; }
t0=$(date +%s.%N); c0=$(cpu_ticks); s0=$(switches ctxt_switches); v0=$(switches ^voluntary); n0=$(run_ns)
sleep "$seconds"
t1=$(date +%s.%N); c1=$(cpu_ticks); s1=$(switches ctxt_switches); v1=$(switches ^voluntary); n1=$(run_ns)
rss=$(awk '/^VmRSS/ { print $2 }' "/proc/$pid/status")
threads=$(ls "/proc/$pid/task" | wc -l)

stop_began=$(date +%s.%N)
kill -INT "$pid"
for _ in $(seq 9000); do kill -0 "$pid" 2>/dev/null || break; sleep 0.02; done
if kill -0 "$pid" 2>/dev/null; then echo "load-station: no end within 180 s of SIGINT" >&2; kill -KILL "$pid"; fi
wait "$pid" || true
[ -z "$xvfb" ] || { kill "$xvfb" 2>/dev/null || true; wait "$xvfb" 2>/dev/null || true; }
[ -z "$feeder" ] || { kill "$feeder" 2>/dev/null || true; wait "$feeder" 2>/dev/null || true; }
trap - EXIT
stopped=$(date +%s.%N)

awk -v m="$mode" -v r="$rate" -v c="$((c1 - c0))" -v hz="$hz" -v a="$t0" -v b="$t1" -v kb="$rss" -v th="$threads" \
    -v s="$((s1 - s0))" -v v="$((v1 - v0))" -v l="$launched" -v st="$started" -v sb="$stop_began" -v se="$stopped" \
    -v n0="$n0" -v n1="$n1" 'BEGIN {
  w = b - a; ns = n1 - n0
  printf "station %s", m; if (ENVIRON["WINDOW"] == "1") printf " with its window and five monitors"; if (r > 0) printf " (rate %d)", r; printf ", %.0f s measured\n", w
  printf "CPU of one core %.2f %% (threads on a processor %.3f %%), RSS %.1f MB, threads %d, context switches/s %.0f (voluntary %.0f)\n", 100 * c / hz / w, 100 * ns / 1e9 / w, kb / 1024, th, s / w, v / w
  if (st != "") printf "start %.2f s (program launch to \"System started.\"), ", st - l
  printf "stop %.2f s (SIGINT to exit)\n", se - sb }'
trouble() { grep -e "lost" -e "Unable" "$log" | grep -v "ppdev driver" || true; }
lost=$(trouble | grep -c . || true)
[ "$lost" = 0 ] || { echo "load-station: $lost log lines report trouble:" >&2; trouble | head -5 >&2; }

# Speed: every finished ring file must begin where the one before it ended
# (in time order: a fast run may have gone round the ring).
if [ "$mode" = speed ]; then
  gaps=0 missing=0 files=0
  for ring in "$station"/Ringbuffers/Channel*; do
    previous_end=""
    for name in $(ls "$ring" | grep -E '^R[0-9]{5}-[0-9]{4}-' | grep -v -- '-0000-00-00-0000-00-000000-' |
                  awk -F- '{ print $2 $3 $4 $5 $6, $0 }' | sort | cut -d' ' -f2); do
      IFS=- read -r _ y mo d hm s duration _ <<< "$name"
      begin=$(date -u -d "$y-$mo-$d ${hm:0:2}:${hm:2:2}:$s" +%s)
      files=$((files + 1))
      if [ -n "$previous_end" ] && [ "$begin" -gt "$previous_end" ]; then
        gaps=$((gaps + 1)); missing=$((missing + begin - previous_end))
      fi
      previous_end=$((begin + 10#$duration))
    done
  done
  lostlines=$(grep -c "lost" "$log" || true)
  echo "clock speed $clock_speed: $files finished ring files, $gaps gaps ($missing s missing), $lostlines lost-data lines"
fi
