#!/usr/bin/env bash
# Builds Tremora and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/build.sh
# The SeedLink test client from the npm registry, as pinned in its package-lock.json.
if command -v npm >/dev/null 2>&1 && [ ! -d tests/seed/js/node_modules/seisplotjs ]; then
  (cd tests/seed/js && npm ci --no-audit --no-fund --loglevel=error) ||
    echo "tremora test: the npm packages of tests/seed/js could not be installed; the seisplotjs test will skip"
fi
cd build
ctest --output-on-failure -j "$(nproc)" --timeout 900
