#!/usr/bin/env bash
# Fails when a source file includes a folder of a layer above its own. Each
# folder may include only the folders listed before it (and itself).
set -euo pipefail
cd "$(dirname "$0")/.."
layers=(platform core digitizer timesync devices channels ringbuffer trigger seed pictures web shell monitors ui)
declare -A rank
for i in "${!layers[@]}"; do rank[${layers[$i]}]=$i; done

status=0
for folder in "${layers[@]}"; do
    [ -d "$folder" ] || continue
    while IFS= read -r line; do
        file=${line%%:*}
        included=$(sed -E 's/.*#include[[:space:]]+"([^/"]+)\/.*/\1/' <<<"$line")
        [ -n "${rank[$included]+x}" ] || continue
        if (( rank[$included] > rank[$folder] )); then
            echo "layer violation: $file includes $included/ (a layer above $folder/)"
            status=1
        fi
    done < <(grep -rHE '^[[:space:]]*#include[[:space:]]+"[^/"]+/' --include='*.h' --include='*.cpp' "$folder" || true)
done
[ $status -eq 0 ] && echo "layers: no include runs upward"
exit $status
