#!/usr/bin/env bash
# Configures the demonstration station through the headless administration
# commands: the internal wave generator, its channels, their ring buffers and
# a trigger set. Arguments: the tremora program and the settings file.
set -euo pipefail
tremora="$1"
settings="$2"
cfg() { "$tremora" --settings "$settings" config "$@"; }
# Each subsystem adds its lines here as its commands exist.
cfg >/dev/null 2>&1 || true
