#!/usr/bin/env bash
# Installs the build into a temporary prefix and checks what lands there:
# the programs (each answers --version), their manual pages, the bash
# completion and the systemd unit pointing at the installed program. The
# words after the build folder run a cross build's programs (an emulator).
set -euo pipefail
build="$1"
emulator=("${@:2}")
prefix="$(mktemp -d)"
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
status=0
for program in tremora tremora-ctl tremora-tfs tremora-digitizer; do
  "${emulator[@]}" "$prefix/bin/$program" --version >/dev/null || { echo "$program does not answer --version"; status=1; }
  [ -f "$prefix/share/man/man1/$program.1" ] || { echo "no manual page for $program"; status=1; }
  [ -f "$prefix/share/bash-completion/completions/$program" ] || { echo "no completion for $program"; status=1; }
  if command -v groff >/dev/null; then
    warnings=$(groff -man -z -ww "$prefix/share/man/man1/$program.1" 2>&1 || true)
    [ -z "$warnings" ] || { echo "$program.1: $warnings"; status=1; }
  fi
done
bash -n "$prefix/share/bash-completion/completions/tremora" || status=1
grep -q "^ExecStart=$prefix/bin/tremora --headless" "$prefix/lib/systemd/system/tremora.service" ||
  { echo "the unit does not run the installed program"; status=1; }
exit $status
