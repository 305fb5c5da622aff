#!/usr/bin/env bash
# Runs the package's maintainer scripts in a scratch root (DPKG_ROOT, as dpkg
# does for another root) and checks what they leave: the service user and
# group, its place in dialout and lp, /var/lib/tremora with a station whose
# settings file is the one tremora.service names, and nothing changed by a
# second run or by removal and purge.   usage: check_package_scripts.sh BUILD
set -euo pipefail
build="$1"
here="$(cd "$(dirname "$0")" && pwd)"
if [ "$(id -u)" != 0 ]; then echo "check_package_scripts: skipped, useradd needs root"; exit 0; fi
root="$(mktemp -d)"
trap 'rm -rf "$root"' EXIT
mkdir -p "$root/etc" "$root/usr/bin" "$root/var/lib"
printf 'root:x:0:0:root:/root:/bin/bash\n' > "$root/etc/passwd"
printf 'root:*:19000:0:99999:7:::\n' > "$root/etc/shadow"
printf 'root:x:0:\nlp:x:7:\ndialout:x:20:\n' > "$root/etc/group"
printf 'root:*::\nlp:*::\ndialout:*::\n' > "$root/etc/gshadow"
# A cross build's program runs through its launcher (the emulator in front).
program="$build/tremora"
[ -x "$build/emulated/tremora" ] && program="$build/emulated/tremora"
cp "$program" "$root/usr/bin/tremora"
status=0
fail() { echo "check_package_scripts: $*"; status=1; }

DPKG_ROOT="$root" sh "$here/package/postinst" configure
user="$(grep '^tremora:' "$root/etc/passwd" || true)"
[ -n "$user" ] || fail "no user tremora"
gid="$(grep '^tremora:' "$root/etc/group" | cut -d: -f3)"
[ -n "$gid" ] || fail "no group tremora"
[ "$(echo "$user" | cut -d: -f4)" = "$gid" ] || fail "the user is not in its group: $user"
[ "$(echo "$user" | cut -d: -f6,7)" = "/var/lib/tremora:/usr/sbin/nologin" ] || fail "home or shell: $user"
[ "$(echo "$user" | cut -d: -f3)" -lt 1000 ] || fail "not a system user: $user"
for group in dialout lp; do
  grep -q "^$group:.*[:,]tremora\(,\|$\)" "$root/etc/group" || fail "tremora is not in $group"
done
home="$root/var/lib/tremora"
[ "$(stat -c '%u:%g %a' "$home")" = "$(echo "$user" | cut -d: -f3,4 | tr -d '\n') 750" ] ||
  fail "/var/lib/tremora: $(stat -c '%u:%g %a' "$home")"
settings="$(sed -n 's/^ExecStart=.* --settings \([^ ]*\).*/\1/p' "$here/tremora.service")"
[ "$settings" = /var/lib/tremora/tremora.conf ] || fail "the unit names the settings file $settings"
grep -q '^User=tremora$' "$here/tremora.service" || fail "the unit does not run as tremora"
conf="$home/tremora.conf"
[ -f "$conf" ] || fail "no settings file"
grep -q '^ProgDir=/var/lib/tremora$' "$conf" || fail "ProgDir: $(grep '^ProgDir' "$conf")"
grep -q "$root" "$conf" && fail "the settings name the scratch root"
for dir in Devices Channels Triggersets Ringbuffers Events Backup Rea; do
  [ "$(stat -c %u "$home/$dir" 2>/dev/null)" = "$(echo "$user" | cut -d: -f3)" ] || fail "$dir missing or not the user's"
done

# Again (an upgrade), then removal and purge: nothing of the station changes.
echo "NetworkCode=ABC" >> "$conf"
before="$(cat "$root/etc/passwd" "$root/etc/group" "$conf" | md5sum)"
DPKG_ROOT="$root" sh "$here/package/postinst" configure 1.2.0
DPKG_ROOT="$root" sh "$here/package/prerm" remove
DPKG_ROOT="$root" sh "$here/package/postrm" purge
[ "$(cat "$root/etc/passwd" "$root/etc/group" "$conf" | md5sum)" = "$before" ] || fail "a second run or purge changed the user or the station"
exit $status
