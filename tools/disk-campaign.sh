#!/usr/bin/env bash
# Disk-fault campaign (not part of CI; needs root): runs the demonstration
# station on the real clock with its rings on ext4 on a loop device whose
# sparse backing file lies on a small tmpfs, then
#   eio:   fills the tmpfs for SECONDS (every write to a block not yet backed
#          fails with EIO) and frees it again, or
#   stall: freezes the file system (fsfreeze) for SECONDS, asking
#          `tremora-ctl status` every second meanwhile.
# After the station has ended, the disk is unmounted, the caches dropped and
# the disk mounted again: every ring file is checked for its framing, and each
# channel's window around the fault is exported (miniSEED) and read back with
# libmseed, which gives the seconds per channel that the disk does not hold.
# Usage: bash tools/disk-campaign.sh [eio|stall] [seconds=20]
# KEEP=1 keeps the station directory; BUILD=0 skips the build. Exits 1 when a
# ring file is unreadable or a channel lost more than 2 s.
set -euo pipefail
cd "$(dirname "$0")/.."
mode="${1:-eio}"
seconds="${2:-20}"
[ "$(id -u)" = 0 ] || { echo "disk-campaign: needs root (loop device, mount, fsfreeze)"; exit 2; }
[ "${BUILD:-1}" = 0 ] || bash tools/build.sh >/dev/null
tremora="$PWD/build/tremora"
ctl="$PWD/build/tremora-ctl"
station="$(mktemp -d /tmp/tremora-disk.XXXXXX)"
store="$station/store"
disk="$station/disk"
mkdir -p "$store" "$disk"
mount -t tmpfs -o size=256m tmpfs "$store"
truncate -s 2G "$store/backing"
loop=$(losetup -f --show "$store/backing")
cleanup() {
  fsfreeze -u "$disk" 2>/dev/null || true
  rm -f "$store/filler"
  umount "$disk" 2>/dev/null || umount -l "$disk" 2>/dev/null || true
  losetup -d "$loop" 2>/dev/null || true
  umount "$store" 2>/dev/null || umount -l "$store" 2>/dev/null || true
  [ "${KEEP:-0}" = 1 ] || rm -rf "$station"
}
trap cleanup EXIT
mkfs.ext4 -q -F -E lazy_itable_init=0,lazy_journal_init=0 "$loop"
mount "$loop" "$disk"
mkdir -p "$disk/Ringbuffers"
settings="$station/tremora.conf"
bash tools/demo-station.sh "$tremora" "$station" DISK "Tremora disk campaign" RngBufBackup=0 \
  RngBufBackupInterval=6 "RngBufDir=$disk/Ringbuffers" SeedNetwork=DK SdsArchive=1 "SdsDir=$disk/SDS"
log="$station/run.err"
"$tremora" --headless --settings "$settings" 2>"$log" &
pid=$!
for _ in $(seq 200); do grep -qF "System started." "$log" && break; sleep 0.1; done
sleep 30
fault_start=$(date -u +%s)
if [ "$mode" = eio ]; then
  dd if=/dev/zero of="$store/filler" bs=1M 2>/dev/null || true
  sleep "$seconds"
  rm -f "$store/filler"
else
  fsfreeze -f "$disk"
  answers="$station/status.txt"
  : > "$answers"
  # Asked every second meanwhile; an answer that waits for the disk to come back counts as late as it is.
  (
    end=$((SECONDS + seconds))
    while [ $SECONDS -lt $end ]; do
      t0=$(date +%s.%N)
      set +e
      timeout 90 "$ctl" --settings "$settings" status > "$station/status.out" 2>&1
      code=$?
      set -e
      t1=$(date +%s.%N)
      echo "$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", b - a }') exit $code" >> "$answers"
      grep -m1 "waiting for the disk" "$station/status.out" >> "$station/waiting.txt" || true
      sleep 1
    done
  ) &
  asking=$!
  sleep "$seconds"
  fsfreeze -u "$disk"
  wait $asking
  head -1 "$station/waiting.txt" 2>/dev/null || true
  awk '{ s += $1; if ($1 > w) w = $1; n++; c[$3]++ } END {
    printf "status during the stall: %d answers, %.3f s on average, %.3f s at most; exit codes:", n, s / n, w
    for (k in c) printf " %s x%d", k, c[k]; printf "\n" }' "$answers"
fi
fault_end=$(date -u +%s)
sleep 40
"$ctl" --settings "$settings" exit >/dev/null || kill -TERM $pid
wait $pid || true
umount "$disk"
echo 3 > /proc/sys/vm/drop_caches
mount "$loop" "$disk"

# Every ring file as the disk holds it: the headers and the data record framed.
python3 - "$disk/Ringbuffers" <<'EOF' || bad=1
import os, struct, sys
bad = files = 0
for root, _, names in os.walk(sys.argv[1]):
    for name in sorted(names):
        if not name.startswith("R") or "-0000-00-00-" in name or len(name) < 20 and "-" not in name:
            continue
        path = os.path.join(root, name)
        with open(path, "rb") as f:
            b = f.read()
        if len(b) < 2112 or "-" not in name:
            continue
        files += 1
        lead = struct.unpack_from("<I", b, 2104)[0]
        trail = struct.unpack_from("<I", b, 2108 + lead)[0] if 2112 + lead <= len(b) else None
        if lead != trail:
            bad += 1
            print(f"{os.path.basename(root)}/{name}: data record at offset 2104: leading length {lead}, trailing {trail}")
print(f"ring files read from the disk: {files}, unreadable: {bad}")
sys.exit(1 if bad else 0)
EOF

# The seconds of each channel that the disk does not hold, from 20 s before
# the fault to 20 s after it, by libmseed.
checker="$station/mscheck"
cat > "$checker.c" <<'EOF'
#include <libmseed.h>
#include <stdio.h>
int main(int argc, char** argv) {
    MSRecord* msr = NULL;
    long long samples = 0;
    double rate = 0;
    while (ms_readmsr(&msr, argv[1], 0, NULL, NULL, 1, 1, 0) == MS_NOERROR) {
        samples += msr->samplecnt;
        rate = msr->samprate;
    }
    ms_readmsr(&msr, NULL, 0, NULL, NULL, 0, 0, 0);
    printf("%lld %.6f\n", samples, rate);
    return 0;
}
EOF
cc -o "$checker" "$checker.c" -lmseed
from=$(date -u -d "@$((fault_start - 20))" +%Y-%m-%dT%H:%M:%S)
to=$(date -u -d "@$((fault_end + 20))" +%Y-%m-%dT%H:%M:%S)
window=$((fault_end - fault_start + 40))
worst=0
for n in 1 2 3 4; do
  out="$station/channel$n.mseed"
  "$tremora" --settings "$settings" export "$n" "$from" "$to" -o "$out" 2>&1 >/dev/null | sed 's/^/  /' || true
  read -r samples rate < <([ -s "$out" ] && "$checker" "$out" || echo "0 0")
  lost=$(awk -v s="$samples" -v r="$rate" -v w="$window" 'BEGIN { if (r > 0) printf "%.2f", w - s / r; else print w }')
  echo "Channel0$n: $samples samples at $rate Hz in $window s: $lost s not on the disk"
  worst=$(awk -v a="$worst" -v b="$lost" 'BEGIN { print (b > a) ? b : a }')
done
# The SDS archive's day files of the window, read back by libmseed.
find "$disk/SDS" -type f 2>/dev/null | while read -r f; do
  read -r samples rate < <("$checker" "$f")
  echo "SDS ${f#"$disk/SDS/"}: $samples samples at $rate Hz"
done
grep -h "ringbuffer: \|bad time\|late\|SDS\|disk" "$log" | sed 's/^[^ ]* [^ ]* //' | sort | uniq -c | sort -rn | head -20
awk -v w="$worst" 'BEGIN { exit (w > 2) ? 1 : 0 }' && [ "${bad:-0}" = 0 ]
