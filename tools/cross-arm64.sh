#!/usr/bin/env bash
# Cross-builds Tremora for arm64 boards into ./build-arm64, runs every test
# under qemu's user mode and packs build-arm64/tremora_<version>_arm64.deb.
# Usage: [JOBS=N] bash tools/cross-arm64.sh
#
# The arm64 libraries are Debian's arm64 packages unpacked into
# build-arm64/sysroot, not installed: installing them with apt would move the
# machine's own amd64 libraries to the arm64 archive's versions (Multi-Arch
# packages must match) and would remove packages that cannot be installed for
# two architectures (libcomedi). This script never removes, replaces or
# upgrades a package of the machine; it refuses when apt would.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs="${JOBS:-$(nproc)}"
bash tools/setup.sh
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
# Builds on one machine may install at the same time; TREMORA_APT_LOCK names a shared lock file.
lock="${TREMORA_APT_LOCK:-/tmp/tremora-apt.lock}"
apt_get() { $sudo flock "$lock" apt-get -o DPkg::Lock::Timeout=900 "$@"; }

# The build machine's part: the cross compiler and the emulator.
host_packages=(crossbuild-essential-arm64 qemu-user-static file)
missing=()
for p in "${host_packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# The arm64 package lists (nothing of arm64 is installed).
update=${#missing[@]}
if ! dpkg --print-foreign-architectures | grep -qx arm64; then
  $sudo dpkg --add-architecture arm64
  update=1
fi
compgen -G "/var/lib/apt/lists/*binary-arm64_Packages*" >/dev/null || update=1
[ "$update" -eq 0 ] || apt_get update -qq
if [ ${#missing[@]} -gt 0 ]; then
  echo "cross-arm64: installing ${missing[*]}"
  plan=$(apt_get install -s --no-remove "${missing[@]}" 2>&1) || { echo "$plan" >&2; exit 1; }
  # "Inst name [installed version] (new version ...)" is an upgrade.
  changes=$(grep -E '^(Remv |Inst [^ ]+ \[)' <<<"$plan" || true)
  if [ -n "$changes" ]; then
    echo "cross-arm64: installing ${missing[*]} would change packages of this machine; refused:" >&2
    echo "$changes" >&2
    exit 1
  fi
  DEBIAN_FRONTEND=noninteractive apt_get install -y -qq --no-remove "${missing[@]}"
fi

# The target's part: arm64 packages, unpacked.
build="$PWD/build-arm64"
sysroot="$build/sysroot"
target_packages=(qt6-base-dev libmseed-dev libcomedi-dev libsystemd-dev zlib1g-dev libgtest-dev libgmock-dev
                 libbenchmark-dev libgl-dev libc6-dev libstdc++-12-dev pps-tools fonts-dejavu-core)
mkdir -p "$build/debs"
: > "$build/debs/no-status"
arm64=(-o APT::Architecture=arm64 -o APT::Architectures::=arm64 -o Dir::State::status="$build/debs/no-status")
apt-get -s "${arm64[@]}" install --no-install-recommends "${target_packages[@]}" |
  awk '/^Inst /{v=$3; sub(/^\(/, "", v); print $2 "=" v}' > "$build/debs/wanted"
if ! cmp -s "$build/debs/wanted" "$sysroot/.packages" 2>/dev/null; then
  echo "cross-arm64: unpacking $(wc -l < "$build/debs/wanted") arm64 packages into $sysroot"
  (cd "$build/debs" && apt-get "${arm64[@]}" download -qq $(cat wanted))
  rm -rf "$sysroot"
  mkdir -p "$sysroot/DEBIAN"
  while IFS== read -r name version; do
    deb=$(ls "$build/debs/${name}_${version//:/%3a}_"*.deb)
    dpkg-deb -x "$deb" "$sysroot"
    # dpkg-shlibdeps finds the package of each library through these.
    for part in symbols shlibs; do
      dpkg-deb -I "$deb" "$part" >> "$sysroot/DEBIAN/$part" 2>/dev/null || true
    done
  done < "$build/debs/wanted"
  # Links to absolute paths point into the sysroot.
  find "$sysroot" -type l -lname '/*' | while read -r link; do
    ln -sfn "$(realpath -m --relative-to="$(dirname "$link")" "$sysroot$(readlink "$link")")" "$link"
  done
  # No arm64 program may stand in for a host one (qemu looks in the sysroot
  # first), and Qt's tools (moc) are the host's own.
  rm -rf "$sysroot"/{bin,sbin,usr/bin,usr/sbin} "$sysroot"/usr/lib/aarch64-linux-gnu/cmake/Qt6*Tools
  cp "$build/debs/wanted" "$sysroot/.packages"
fi

if [ -r /proc/sys/fs/binfmt_misc/qemu-aarch64 ] && grep -qx enabled /proc/sys/fs/binfmt_misc/qemu-aarch64; then
  echo "cross-arm64: binfmt_misc runs arm64 programs here; the tests still name the emulator"
else
  echo "cross-arm64: no binfmt_misc for arm64 here; the tests start the programs through qemu"
fi
configure=(-G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake)
[ -f "$build/CMakeCache.txt" ] && configure=()
cmake -S . -B "$build" "${configure[@]}" >/dev/null
cmake --build "$build" -j "$jobs"
file "$build/tremora"
# The SeedLink test client runs on the host's Node, as in the native suite.
bash tools/test-client.sh
(cd "$build" && ctest --output-on-failure -j "$jobs" --timeout 900)
(cd "$build" && cpack -G DEB)
