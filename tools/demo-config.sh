#!/usr/bin/env bash
# Configures the demonstration station through the headless administration
# commands: the internal wave generator, its channels, their ring buffers and
# a trigger set. Arguments: the tremora program and the settings file.
set -euo pipefail
tremora="$1"
settings="$2"
cfg() { "$tremora" --settings "$settings" config "$@"; }
# The wave generator with a simulated event every 60 seconds on all four inputs.
cfg add-device 10 interval1=60 interval2=60 interval3=60 interval4=60 \
  length1=8 length2=8 length3=8 length4=8
# Four channels, one on each input, each with its detector and a day of ring buffer.
components=("S  Z" "S  N" "S  E" "S  Z")
stations=(WAVE WAVE WAVE WAVEB)
for input in 1 2 3 4; do
  cfg add-channel number="$input" station="${stations[input - 1]}" component="${components[input - 1]}" \
    deviceChannel="Physical channel $input" trigger=1 sta=1 lta=60 triggerRatio=2.5 detriggerRatio=1.5 \
    ringBuffer=1 bytesPerSample=2 >/dev/null
done
# A trigger set on the four channels: an event when two of them trigger
# within two seconds; every channel is recorded.
cfg add-triggerset Demo trigChannels=1,2,3,4 dumpChannels=1,2,3,4 minChannels=2 >/dev/null
