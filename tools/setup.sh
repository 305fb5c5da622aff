#!/usr/bin/env bash
# Installs what Tremora needs to build and test from Debian's archive, when missing.
set -euo pipefail
packages=(
  g++ cmake ninja-build libgtest-dev libgmock-dev libbenchmark-dev zlib1g-dev qt6-base-dev libgl-dev gzip
  libmseed-dev
  libcomedi-dev
  pps-tools
  libsystemd-dev
  pkg-config
  dpkg-dev fakeroot
  fonts-dejavu-core
  chromium
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "tremora setup: installing ${missing[*]}"
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get -o DPkg::Lock::Timeout=900 update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get -o DPkg::Lock::Timeout=900 install -y -qq "${missing[@]}"
fi
# Node and npm run the SeedLink test client (seisplotjs); any Node install will do.
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  echo "tremora setup: installing nodejs npm"
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get -o DPkg::Lock::Timeout=900 update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get -o DPkg::Lock::Timeout=900 install -y -qq nodejs npm || echo "tremora setup: no Node; the seisplotjs test will skip"
fi
# The page's seisplotjs and the bundler that makes one file of it, as pinned in
# web/js/package-lock.json; without them the page shows no live traces.
if command -v npm >/dev/null 2>&1 && [ ! -x web/js/node_modules/.bin/esbuild ]; then
  (cd web/js && npm ci --no-audit --no-fund --loglevel=error) ||
    echo "tremora setup: the npm packages of web/js could not be installed; the page will draw no live traces"
fi
