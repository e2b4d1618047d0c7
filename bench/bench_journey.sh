#!/bin/bash
# Journey benchmark: a tap on the update button of the running program
# until the served file is installed and the view repainted, against curl
# fetching the same two files plus sntp querying the same chrony. Also the
# resident memory of the program and of devicehost during the journeys.
#
#   bench/bench_journey.sh [BUILD_DIR] [RUNS]
#
# BUILD_DIR defaults to build/, RUNS (repetitions, the median is shown) to 10.
# Needs root (nginx on port 80, chrony on port 123), nginx, chrony, sntp,
# curl, openssl and python3 (scripts/packages.txt).
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build}
build=$(cd "$build" && pwd)
runs=${2:-10}
ctl=$build/bin/devicectl
[ -x "$ctl" ] && [ -x "$build/bin/Fixora" ] || { echo "bench_journey.sh: build devicectl and Fixora in $build first" >&2; exit 1; }
for p in nginx chronyd sntp curl openssl python3; do
    command -v "$p" >/dev/null || [ -x "/usr/sbin/$p" ] || { echo "bench_journey.sh: $p missing" >&2; exit 1; }
done
[ "$(id -u)" = 0 ] || { echo "bench_journey.sh: needs root for ports 80 and 123" >&2; exit 1; }
. "$here/scripts/lib/servers.sh"

work=$(mktemp -d /tmp/fixora-journey-XXXXXX)
export DEVICE_ROOT=$work/device
cleanup() {
    "$ctl" windows 2>/dev/null | awk -F'\t' '$4 == "title=\"Fixora\"" { sub(/.*pid=/, "", $2); print $2 }' |
        sort -u | while read -r pid; do kill "$pid" 2>/dev/null || true; done
    "$ctl" host stop >/dev/null 2>&1 || true
    servers_stop "$work/nginx.pid" nginx
    servers_stop "$work/chronyd.pid" chrony
    rm -rf "$work"
}
trap cleanup EXIT

# An address outside the tests' 127.0.0.N, free on TCP 80 and UDP 123.
ip=$(servers_free_ip)
dead=127.0.3.1
user=VessikGPSAid
umask 077
head -c 64 /dev/urandom | tr -dc 'A-Za-z0-9' | head -c 12 > "$work/password"
printf 'machine %s login %s password %s\n' "$ip" "$user" "$(cat "$work/password")" > "$work/netrc"

servers_write_site_list "$work" "$ip" "$dead"
servers_write_sample "$work/sample.ee"
servers_start_nginx "$work" "$ip" 80 "$user" "$work/password" "$work/sample.ee"
servers_start_chrony "$work" "$ip"
"$ctl" init --quiet --password-file "$work/password" --server "$ip" --sntp-server "$ip"
"$ctl" run --detach '\Windows\Fixora.exe' > "$work/program.pid"
"$ctl" host start >/dev/null

python3 - "$ctl" "$runs" "$ip" "$work" "$(cat "$work/program.pid")" <<'PY'
import hashlib, os, statistics, subprocess, sys, time
ctl, runs, ip, work, program = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4], int(sys.argv[5])
root = os.environ["DEVICE_ROOT"]
log = os.path.join(root, "debug.log")
installed = os.path.join(root, "fs", "Windows", "packedEphemeris.ee")
served = hashlib.sha256(open(os.path.join(work, "sample.ee"), "rb").read()).hexdigest()

def devicectl(*args):
    return subprocess.run([ctl, *args], capture_output=True, text=True, check=True).stdout

def button():
    for line in devicectl("windows").splitlines():
        f = line.strip().split("\t")
        if len(f) > 7 and f[3] == 'title="Fixora"' and f[4] == "id=206" and f[7] == "visible":
            l, t, r, b = map(int, f[6][5:].split(","))
            return (l + r) // 2, (t + b) // 2
    return None

def host_pid():
    out = subprocess.run([ctl, "host", "status"], capture_output=True, text=True).stdout
    return int(out.split("pid ")[1].split(")")[0]) if "pid " in out else None

def status_kib(pid, field):
    try:
        for line in open("/proc/%d/status" % pid):
            if line.startswith(field + ":"):
                return int(line.split()[1])
    except OSError:
        pass
    return 0

deadline = time.time() + 30
while (b := button()) is None or "IOCTL_SERVICE_STARTED" not in open(log, errors="replace").read():
    if time.time() > deadline:
        sys.exit("bench_journey.sh: the program's button or the service did not come up")
    time.sleep(0.1)
host = host_pid()

def journey():
    start_size = os.path.getsize(log)
    before = os.stat(installed).st_mtime_ns if os.path.exists(installed) else 0
    rss = {"program": 0, "devicehost": 0}
    t0 = time.perf_counter()
    subprocess.run([ctl, "tap", str(b[0]), str(b[1])], check=True, capture_output=True)
    installed_at = None
    while time.perf_counter() - t0 < 60:
        rss["program"] = max(rss["program"], status_kib(program, "VmRSS"))
        if host:
            rss["devicehost"] = max(rss["devicehost"], status_kib(host, "VmRSS"))
        with open(log, "rb") as f:
            f.seek(start_size)
            done = b"CFixoraView::OnThreadFinished()" in f.read()
        if done and os.path.exists(installed) and os.stat(installed).st_mtime_ns != before:
            installed_at = time.perf_counter()
            break
        time.sleep(0.002)
    if installed_at is None:
        sys.exit("bench_journey.sh: no install within 60 s")
    # A screenshot asks the program to compose, which paints what is
    # pending first: once it returns, the view has repainted.
    for attempt in range(20):
        shot = subprocess.run([ctl, "screenshot", os.path.join(work, "shot.png")], capture_output=True, text=True)
        if shot.returncode == 0:
            break
        print("screenshot attempt %d after %.0f ms: %s" % (attempt, (time.perf_counter() - t0) * 1000, shot.stderr.strip()), file=sys.stderr)
    else:
        sys.exit("bench_journey.sh: screenshot: " + shot.stderr.strip())
    painted_at = time.perf_counter()
    if hashlib.sha256(open(installed, "rb").read()).hexdigest() != served:
        sys.exit("bench_journey.sh: the installed file is not the served one")
    return (installed_at - t0) * 1000, (painted_at - t0) * 1000, rss

def peers():
    t0 = time.perf_counter()
    subprocess.run(["curl", "-s", "--netrc-file", os.path.join(work, "netrc"),
                    "-o", os.path.join(work, "c1"), "http://%s/clm/CLM_SITE_LIST_UPDATE.INI" % ip,
                    "-o", os.path.join(work, "c2"), "http://%s/clm/packedEphemeris.ee" % ip], check=True)
    t1 = time.perf_counter()
    subprocess.run(["sntp", ip], check=True, capture_output=True)
    t2 = time.perf_counter()
    return (t1 - t0) * 1000, (t2 - t1) * 1000

journey()  # a first run warms caches and applies the site list
inst, paint, curl, sntp = [], [], [], []
rss = {"program": 0, "devicehost": 0}
for _ in range(runs):
    i, p, r = journey()
    inst.append(i); paint.append(p)
    for k in rss: rss[k] = max(rss[k], r[k])
    c, s = peers()
    curl.append(c); sntp.append(s)
med = statistics.median
peer_total = med([c + s for c, s in zip(curl, sntp)])
print("median of %d runs, wall ms" % runs)
print("  %-44s %8.1f" % ("tap -> installed", med(inst)))
print("  %-44s %8.1f" % ("tap -> installed and repainted", med(paint)))
print("  %-44s %8.1f" % ("curl, site list + ephemeris file (one process)", med(curl)))
print("  %-44s %8.1f" % ("sntp, same chrony", med(sntp)))
print("  %-44s %8.1f" % ("curl + sntp", peer_total))
print("journey / (curl + sntp): %.2f (goal <= 1.2)" % (med(paint) / peer_total))
print("resident memory during the journeys, peak of samples: program %.1f MiB, devicehost %.1f MiB"
      % (rss["program"] / 1024, rss["devicehost"] / 1024))
print("peak resident (VmHWM) at the end: program %.1f MiB (goal < 32), devicehost %.1f MiB"
      % (status_kib(program, "VmHWM") / 1024, status_kib(host, "VmHWM") / 1024 if host else 0))
PY
