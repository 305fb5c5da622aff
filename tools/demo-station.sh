#!/usr/bin/env bash
# Sets up a demonstration station in a directory for the scripts that run one
# unattended: its directories, a settings file with AutoStart and the
# station's own directories, then the wave generator, channels and trigger
# set of tools/demo-config.sh. Further settings come as NAME=value arguments.
# Usage: bash tools/demo-station.sh TREMORA DIR NETWORKCODE NETWORKNAME [NAME=value ...]
set -euo pipefail
tremora="$1"
station="$2"
code="$3"
name="$4"
shift 4
mkdir -p "$station"/{Devices,Channels,Triggersets,Ringbuffers,Backup,Events,Rea}
settings="$station/tremora.conf"
{
  echo "[Tremora]"
  echo "ProgDir=$station"
  echo "RngBufDir=$station/Ringbuffers"
  echo "CreateRngBufSFiles=1"
  echo "RngBufSFileDir=$station/Rea"
  echo "RngBufBackupDir=$station/Backup"
  echo "EventFileDir=$station/Events"
  echo "SFileDir=$station/Events"
  echo "NetworkCode=$code"
  echo "NetworkName=$name"
  echo "CreateSFileSubDirs=1"
  echo "GPSsynchronization=0"
  echo "AutoStart=1"
  for extra in "$@"; do echo "$extra"; done
} > "$settings"
bash "$(dirname "$0")/demo-config.sh" "$tremora" "$settings" >/dev/null
