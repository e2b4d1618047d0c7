#!/usr/bin/env bash
# Takes the README's screenshots, on throw-away devices, at every screen
# size: the main view with valid data, expired data and no data, the
# button held down, the progress and failure dialogs over the view, and
# the failure notification of an unattended run.
#   docs/screens/make_screens.sh [BUILD_DIR] [SIZE...]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../../build}" && pwd)
shift || true
ctl=$build/bin/devicectl
sizes=("$@")
((${#sizes[@]})) || sizes=(240x320 320x240 480x640 640x480 240x240 480x800 800x480)

root="" pid=""
finish() {
  if [[ -n $pid ]]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  [[ -n $root ]] && rm -rf "$root"
  root="" pid=""
}
trap finish EXIT

start() {  # size data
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
  pid=$!
  until_true 'windows | grep -q "id=206"'
}

# Runs a devicectl check (a shell snippet after "devicectl --root R") until
# it holds, for at most 20 s.
until_true() {
  for _ in $(seq 1 100); do
    eval "\"$ctl\" --root \"$root\" $1" 2>/dev/null && return 0
    sleep 0.2
  done
  echo "make_screens: gave up waiting for: $1" >&2
  return 1
}

# The centre of the control with this id and text.
centre() {
  "$ctl" --root "$root" windows | grep "id=$1" | grep "text=\"$2\"" | head -1 |
    sed -E 's/.*rect=([0-9-]+),([0-9-]+),([0-9-]+),([0-9-]+).*/\1 \2 \3 \4/' |
    awk '{ print int(($1 + $3) / 2), int(($2 + $4) / 2) }'
}

# Until the screen holds still, then keeps it as FILE.
shoot() {
  local last="" now
  for _ in $(seq 1 100); do
    sleep 0.2
    "$ctl" --root "$root" screenshot "$root/shot.png" 2>/dev/null || continue
    now=$(md5sum <"$root/shot.png")
    # An empty screen compresses to almost nothing: the program is not up yet.
    [[ $now == "$last" && $(stat -c %s "$root/shot.png") -gt 8000 ]] && break
    last=$now
  done
  cp "$root/shot.png" "$here/$1"
}

for size in "${sizes[@]}"; do
  for state in valid expired nofile; do
    start "$size" "$state"; shoot "main-$size-$state.png"; finish
  done

  start "$size" valid
  read -r x y < <(centre 206 "Update now")
  "$ctl" --root "$root" press "$x" "$y"
  shoot "main-$size-pressed.png"
  finish

  # With no path to the network the update waits: its progress dialog stays.
  start "$size" valid
  "$ctl" --root "$root" network unavailable >/dev/null
  read -r x y < <(centre 206 "Update now")
  "$ctl" --root "$root" tap "$x" "$y"
  until_true 'windows | grep -q "text=\"Cancel\""'
  shoot "progress-$size.png"
  # With the network back, no server answers: the failure dialog.
  "$ctl" --root "$root" network up >/dev/null
  until_true 'windows | grep -q "text=\"Close\""'
  shoot "failed-$size.png"
  finish

  # An unattended run that fails on every server raises the notification.
  start "$size" valid
  DEVICE_ROOT=$root "$root/fs/Windows/Fixora.exe" AppRunAtTime >/dev/null 2>&1 || true
  until_true 'notifications | grep -q "bubble=shown"'
  shoot "notification-$size.png"
  finish
done
