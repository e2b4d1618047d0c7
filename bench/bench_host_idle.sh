#!/usr/bin/env bash
# The idle cost of devicehost with the service library loaded: CPU time,
# resident memory and context switches while nothing is due.
#
#   bench/bench_host_idle.sh [--build DIR] [--scale N] [--hours H] [--real SECONDS] [--act-sync 0|1]
#
# The scaled phase runs H hours (default 1) of service time at time scale N (default
# 60, so one real minute per hour): the service's minute tick runs 60 times
# an hour, which is what an hour costs on a device. The real-time phase runs SECONDS
# (default 60) at scale 1, for what the host and the platform cost per real
# hour besides the ticks. CPU time is the threads' scheduler time (ns).
# --act-sync 1 turns the cradle watch on (the service then watches the
# cradle state through registry change notification); default 0.
# Needs a build with devicectl, devicehost and the service library.
set -euo pipefail

BUILD=build
SCALE=60
HOURS=1
REAL=60
ACT_SYNC=0
while [ $# -gt 0 ]; do
  case "$1" in
    --build) BUILD=$2; shift 2 ;;
    --scale) SCALE=$2; shift 2 ;;
    --hours) HOURS=$2; shift 2 ;;
    --real) REAL=$2; shift 2 ;;
    --act-sync) ACT_SYNC=$2; shift 2 ;;
    *) echo "usage: $0 [--build DIR] [--scale N] [--hours H] [--real SECONDS] [--act-sync 0|1]" >&2; exit 2 ;;
  esac
done

CTL="$BUILD/bin/devicectl"
for f in "$CTL" "$BUILD/bin/devicehost" "$BUILD/lib/libCorvel.so"; do
  [ -e "$f" ] || { echo "missing $f: build devicectl, devicehost and Corvel first" >&2; exit 1; }
done

ROOT=$(mktemp -d /tmp/fixora-bench-host-XXXXXX)
cleanup() {
  "$CTL" --root "$ROOT" host stop >/dev/null 2>&1 || true
  rm -rf "$ROOT"
}
trap cleanup EXIT

ctl() { "$CTL" --root "$ROOT" "$@"; }

ctl init --quiet
# The registration and the options Fixora writes on its first run.
SVC='HKLM\Services\Fixora'
ctl reg set "$SVC" Dll REG_SZ Corvel.dll
ctl reg set "$SVC" Prefix REG_SZ CVL
ctl reg set "$SVC" Order REG_DWORD 9
ctl reg set "$SVC" Keep REG_DWORD 1
ctl reg set "$SVC" Index REG_DWORD 0
ctl reg set "$SVC" Context REG_DWORD 0
APP='HKLM\Software\Vessik\Fixora'
ctl reg set "$APP" EEFile REG_SZ packedEphemeris.ee
for v in remind auto; do ctl reg set "$APP" "$v" REG_DWORD 0; done
ctl reg set "$APP" actSync REG_DWORD "$ACT_SYNC"
ctl reg set "$APP" region REG_SZ US

clk_tck=$(getconf CLK_TCK)

# Time on a CPU of the live threads, in ns; the process's own count, in
# clock ticks, also holds threads that ended (the radio module's, say).
cpu_ns() { cat /proc/"$1"/task/*/schedstat 2>/dev/null | awk '{ n += $1 } END { printf "%d", n }'; }
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
rss_kb() { awk '/^VmRSS:/ { print $2 }' "/proc/$1/status"; }
hwm_kb() { awk '/^VmHWM:/ { print $2 }' "/proc/$1/status"; }
switches() { cat /proc/"$1"/task/*/status 2>/dev/null | awk '/ctxt_switches/ { n += $2 } END { print n + 0 }'; }
threads() { ls /proc/"$1"/task | wc -l; }

measure() { # label scale seconds
  local label=$1 scale=$2 seconds=$3
  ctl clock scale "$scale" >/dev/null
  ctl host start >/dev/null
  local pid
  pid=$(ctl host status | sed -n 's/.*pid \([0-9]*\).*/\1/p')
  # Past the start-up work: the first tick loads the radio module, which
  # goes 90 s of service time after its answer.
  sleep "$(awk -v s="$scale" 'BEGIN { w = 200 / s; if (w < 2) w = 2; printf "%.1f", w }')"
  local n0 c0 s0 r0 t0
  n0=$(cpu_ns "$pid"); c0=$(cpu_ticks "$pid"); s0=$(switches "$pid"); r0=$(rss_kb "$pid"); t0=$(date +%s.%N)
  sleep "$seconds"
  local n1 c1 s1 r1 t1 hwm thr
  n1=$(cpu_ns "$pid"); c1=$(cpu_ticks "$pid"); s1=$(switches "$pid"); r1=$(rss_kb "$pid"); t1=$(date +%s.%N)
  hwm=$(hwm_kb "$pid"); thr=$(threads "$pid")
  ctl host stop >/dev/null
  awk -v label="$label" -v ns="$((n1 - n0))" -v c="$((c1 - c0))" -v hz="$clk_tck" -v t0="$t0" -v t1="$t1" \
      -v sw="$((s1 - s0))" -v r0="$r0" -v r1="$r1" -v hwm="$hwm" -v thr="$thr" -v scale="$scale" 'BEGIN {
    real = t1 - t0; cpu = ns / 1e9; service = real * scale
    printf "%s\n", label
    printf "  real %.1f s, service time %.0f s (scale %g), %d threads\n", real, service, scale, thr
    printf "  CPU %.2f ms (%.4f%% of one core; %d clock ticks); per service hour %.2f ms\n", cpu * 1000,
           100 * cpu / real, c, cpu * 3600 * 1000 / service
    printf "  context switches %d; per service hour %.0f\n", sw, sw * 3600 / service
    printf "  RSS %d kB at start, %d kB at end, peak %d kB\n", r0, r1, hwm
  }'
}

echo "devicehost idle cost ($(nproc) cores, $(uname -r)), actSync $ACT_SYNC"
measure "1. $HOURS h of service time, scaled" "$SCALE" "$(awk -v s="$SCALE" -v h="$HOURS" 'BEGIN { printf "%.0f", h * 3600 / s }')"
measure "2. real time, scale 1" 1 "$REAL"
