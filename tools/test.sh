#!/usr/bin/env bash
# Builds Tremora and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/build.sh
bash tools/test-client.sh
cd build
ctest --output-on-failure -j "$(nproc)" --timeout 900
