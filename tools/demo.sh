#!/usr/bin/env bash
# Builds Tremora, sets up the demonstration station in ./demo-station (when
# missing) and runs it: in its main window when a display is there, else
# headless, with its log lines on the terminal (Ctrl-C ends it cleanly).
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/build.sh
station="$PWD/demo-station"
settings="$station/tremora.conf"
tremora="$PWD/build/tremora"
if [ ! -f "$settings" ]; then
  mkdir -p "$station"/{Devices,Channels,Triggersets,Ringbuffers,Backup,Events,Rea}
  cat > "$settings" <<CONF
[Tremora]
Version=1.2.0
ProgDir=$station
RngBufDir=$station/Ringbuffers
CreateRngBufSFiles=1
RngBufSFileDir=$station/Rea
RngBufBackup=0
RngBufBackupDir=$station/Backup
RngBufBackupInterval=6
EventFileDir=$station/Events
SFileDir=$station/Events
NetworkCode=DEMO
NetworkName=Tremora demonstration
GPSSerialPort=COM1
GPSParallelPort=LPT1
GPSMeanTimeBeforeGPRMC=0.50000
CreateSFileSubDirs=1
GPSsynchronization=0
GPSUse1ppsSignal=0
GPSDebug=0
AutoStart=1
DebugLevel=0
TriggerDebug=0
SeedNetwork=XX
SeedLinkServer=1
CONF
  bash tools/demo-config.sh "$tremora" "$settings"
fi
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}${QT_QPA_PLATFORM:-}" ]; then
  echo "Tremora demonstration station in $station: opening its window (File > Exit ends it)"
  exec "$tremora" --settings "$settings"
fi
echo "Tremora demonstration station in $station: no display, so it runs headless (Ctrl-C ends it; tremora-ctl --settings $settings status)"
exec "$tremora" --headless --settings "$settings"
