#!/usr/bin/env bash
# The SeedLink test client from the npm registry, as pinned in its package-lock.json.
set -euo pipefail
cd "$(dirname "$0")/.."
if command -v npm >/dev/null 2>&1 && [ ! -d tests/seed/js/node_modules/seisplotjs ]; then
  (cd tests/seed/js && npm ci --no-audit --no-fund --loglevel=error) ||
    echo "tremora test: the npm packages of tests/seed/js could not be installed; the seisplotjs test will skip"
fi
