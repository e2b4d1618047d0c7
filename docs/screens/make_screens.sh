#!/usr/bin/env bash
# Takes the README's screenshots of the main view: each screen size with
# valid data, expired data and no data, on throw-away devices.
#   docs/screens/make_screens.sh [BUILD_DIR]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../../build}" && pwd)
ctl=$build/bin/devicectl

shoot() {  # size state
  local root
  root=$(mktemp -d /tmp/fixora-screens-XXXXXX)
  "$ctl" --root "$root" init --quiet
  "$ctl" --root "$root" screen "$1"
  local data=$root/fs/Windows/packedEphemeris.ee
  case $2 in
    valid) head -c 4096 /dev/zero >"$data"; touch -d "-7 hours" "$data" ;;
    expired) head -c 4096 /dev/zero >"$data"; touch -d "-4 days" "$data" ;;
    nofile) ;;
  esac
  DEVICE_ROOT=$root "$root/fs/Windows/Fixora.exe" >/dev/null 2>&1 &
  local pid=$!
  # Until the view has drawn itself and the screen holds still.
  local last="" now
  for _ in $(seq 1 100); do
    sleep 0.2
    "$ctl" --root "$root" screenshot "$root/shot.png" 2>/dev/null || continue
    now=$(md5sum <"$root/shot.png")
    # An empty screen compresses to almost nothing: the program is not up yet.
    [[ $now == "$last" && $(stat -c %s "$root/shot.png") -gt 8000 ]] && break
    last=$now
  done
  cp "$root/shot.png" "$here/main-$1-$2.png"
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  rm -rf "$root"
}

for size in 240x320 320x240 480x640 240x240; do
  for state in valid expired nofile; do shoot "$size" "$state"; done
done
