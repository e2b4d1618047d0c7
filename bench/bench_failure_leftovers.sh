#!/bin/bash
# What failed updates leave behind, through the real program: kill -9 at
# random moments of an update (while connecting, while downloading, while
# copying the file into place), then a device whose \Temp\ lies on a small
# disk. After each failure it counts what is left (parts of downloads in
# \Temp\, copy temporaries beside the installed file), checks that the
# installed file is the old one or the new one whole, and runs the next
# update, which must install the served file and leave nothing behind.
#
#   bench/bench_failure_leftovers.sh [BUILD_DIR] [KILLS] [SMALL_DISK_RUNS]
#
# BUILD_DIR defaults to build/, KILLS (spread over the three moments) to
# 30, SMALL_DISK_RUNS to 4. The device and the servers' files live in
# out/leftovers-*/ of this tree, removed at the end. Needs root (nginx on
# port 80, chrony on port 123, a tmpfs mount), nginx, chrony, sntp,
# openssl and python3 (scripts/packages.txt).
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build}
build=$(cd "$build" && pwd)
kills=${2:-30}
small_runs=${3:-4}
ctl=$build/bin/devicectl
[ -x "$ctl" ] && [ -x "$build/bin/Fixora" ] || { echo "bench_failure_leftovers.sh: build devicectl and Fixora in $build first" >&2; exit 1; }
for p in nginx chronyd sntp openssl python3; do
    command -v "$p" >/dev/null || [ -x "/usr/sbin/$p" ] || { echo "bench_failure_leftovers.sh: $p missing" >&2; exit 1; }
done
[ "$(id -u)" = 0 ] || { echo "bench_failure_leftovers.sh: needs root for ports 80 and 123 and a tmpfs" >&2; exit 1; }
. "$here/scripts/lib/servers.sh"

mkdir -p "$here/out"
work=$(mktemp -d "$here/out/leftovers-XXXXXX")
export DEVICE_ROOT=$work/device
cleanup() {
    [ -s "$work/program.pid" ] && kill -9 "$(cat "$work/program.pid")" 2>/dev/null || true
    umount -l "$DEVICE_ROOT/fs/Temp" 2>/dev/null || true
    servers_stop "$work/nginx.pid" nginx
    servers_stop "$work/chronyd.pid" chrony
    rm -rf "$work"
}
trap cleanup EXIT

# An address outside the tests' 127.0.0.N, free on TCP 80 and UDP 123.
ip=$(servers_free_ip)
user=VessikGPSAid
umask 077
head -c 64 /dev/urandom | tr -dc 'A-Za-z0-9' | head -c 12 > "$work/password"
umask 022

# Both servers of the list are this one: a failed run moves the program on
# to the next server, which must be one that answers.
servers_write_site_list "$work" "$ip" "$ip"
# The file nginx serves is a link, switched between these.
head -c $((64 * 1024 * 1024)) /dev/urandom > "$work/large.ee"
head -c $((10 * 1024 * 1024)) /dev/urandom > "$work/ten.ee"
head -c $((16 * 1024 * 1024)) /dev/urandom > "$work/sixteen.ee"
servers_write_sample "$work/sample.ee"
ln -s "$work/large.ee" "$work/served.ee"
servers_start_nginx "$work" "$ip" 80 "$user" "$work/password" "$work/served.ee"
servers_start_chrony "$work" "$ip"
"$ctl" init --quiet --password-file "$work/password" --server "$ip" --sntp-server "$ip"

python3 - "$ctl" "$work" "$kills" "$small_runs" <<'PY'
import hashlib, os, random, signal, subprocess, sys, time

ctl, work, kills, small_runs = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
root = os.environ["DEVICE_ROOT"]
log = os.path.join(root, "debug.log")
windows = os.path.join(root, "fs", "Windows")
temp = os.path.join(root, "fs", "Temp")
installed = os.path.join(windows, "packedEphemeris.ee")
served_link = os.path.join(work, "served.ee")

def digest(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()

digests = {name: digest(os.path.join(work, name)) for name in ("large.ee", "ten.ee", "sixteen.ee", "sample.ee")}

site_list = os.path.join(work, "www", "clm", "CLM_SITE_LIST_UPDATE.INI")
site_list_text = open(site_list).read()

def grow_site_list(size):
    # The same list, grown by a comment: as a server adds to it.
    padding = size - len(site_list_text) - len("<!---->\n")
    with open(site_list + ".new", "w") as f:
        f.write(site_list_text + "<!--" + "x" * max(padding, 0) + "-->\n")
    os.chmod(site_list + ".new", 0o644)
    os.replace(site_list + ".new", site_list)

def serve(name):
    tmp = served_link + ".new"
    os.symlink(os.path.join(work, name), tmp)
    os.replace(tmp, served_link)
    return name

def devicectl(*args, check=True):
    return subprocess.run([ctl, *args], capture_output=True, text=True, check=check).stdout

def stat_or_none(path):
    try:
        return os.stat(path)
    except FileNotFoundError:
        return None

def read_from(path, offset):
    try:
        with open(path, "rb") as f:
            f.seek(offset)
            return f.read()
    except FileNotFoundError:
        return b""

def log_mark():
    st = stat_or_none(log)
    return (st.st_ino, st.st_size) if st else (0, 0)

def log_since(mark):
    """What the log got since the mark, also when it moved to debug.log.old
    meanwhile (for a moment there is no debug.log at all)."""
    ino, offset = mark
    now, old = stat_or_none(log), stat_or_none(log + ".old")
    if now is not None and now.st_ino == ino:
        return read_from(log, offset)
    text = read_from(log + ".old", offset) if old is not None and old.st_ino == ino else b""
    return text + read_from(log, 0)

program = None
last_run = b""

def start():
    global program
    # The program keeps the streams it was given: a file, not a pipe that
    # would never end.
    pidfile = os.path.join(work, "program.pid")
    with open(pidfile, "w") as out:
        subprocess.run([ctl, "run", "--detach", "\\Windows\\Fixora.exe"], stdin=subprocess.DEVNULL, stdout=out,
                       stderr=subprocess.DEVNULL, check=True)
    program = int(open(pidfile).read().strip())
    deadline = time.time() + 20
    while button() is None:
        if time.time() > deadline:
            sys.exit("bench_failure_leftovers.sh: the program's button did not come up")
        time.sleep(0.05)

def stop(sig=signal.SIGKILL):
    global program
    if program is None:
        return
    try:
        os.kill(program, sig)
    except ProcessLookupError:
        pass
    deadline = time.time() + 10
    while os.path.exists("/proc/%d" % program) and time.time() < deadline:
        try:
            os.waitpid(program, os.WNOHANG)
        except ChildProcessError:
            pass
        time.sleep(0.01)
    program = None

def button():
    for line in devicectl("windows", check=False).splitlines():
        f = line.strip().split("\t")
        if len(f) > 7 and f[3] == 'title="Fixora"' and f[4] == "id=206" and f[7] == "visible":
            l, t, r, b = map(int, f[6][5:].split(","))
            return (l + r) // 2, (t + b) // 2
    return None

def tap():
    b = None
    deadline = time.time() + 10
    while (b := button()) is None and time.time() < deadline:
        time.sleep(0.05)
    if b is None:
        sys.exit("bench_failure_leftovers.sh: no update button\n" + devicectl("windows", check=False) +
                 open(log, errors="replace").read()[-2000:])
    subprocess.run([ctl, "tap", str(b[0]), str(b[1])], check=True, capture_output=True)

def leftovers(served):
    """Copy temporaries beside the installed file, and files in \\Temp\\ that
    are not a whole download of what is served now."""
    found = []
    for name in os.listdir(windows):
        if name.startswith(".") and ".copy-" in name:
            found.append(("Windows/" + name, os.path.getsize(os.path.join(windows, name))))
    whole = {"CLM_SITE_LIST_UPDATE.INI": None, "packedEphemeris.ee": digests[served]}
    for name in os.listdir(temp):
        path = os.path.join(temp, name)
        want = whole.get(name, "")
        if want is None or (want and os.path.getsize(path) == os.path.getsize(os.path.join(work, served))
                            and digest(path) == want):
            continue
        found.append(("Temp/" + name, os.path.getsize(path)))
    return found

def installed_state():
    if not os.path.exists(installed):
        return "none"
    d = digest(installed)
    for name, want in digests.items():
        if d == want:
            return name
    return "TORN"

def update(served, timeout=120):
    """A tap, until the run ended; True when the served file is installed."""
    mark = log_mark()
    before = os.stat(installed).st_mtime_ns if os.path.exists(installed) else 0
    before_copies = copy_temporaries()
    tap()
    deadline = time.time() + timeout
    while b"CFixoraView::OnThreadFinished()" not in log_since(mark):
        if time.time() > deadline:
            return False
        time.sleep(0.02)
    # The copy comes after the end message; a failed run copies nothing.
    finished = time.time()
    global last_run
    while time.time() < finished + 30:
        last_run = log_since(mark)
        if os.path.exists(installed) and os.stat(installed).st_mtime_ns != before:
            return installed_state() == served
        text = log_since(mark)
        if b"CopyFile error" in text or b"not installed" in text:
            return False
        if copy_temporaries() <= before_copies and time.time() > finished + 3:
            return False
        time.sleep(0.02)
    return False

def copy_temporaries():
    return {n for n in os.listdir(windows) if n.startswith(".") and ".copy-" in n}

def copy_temporary():
    return bool(copy_temporaries())

def wait_moment(moment, mark, spread=0.0, limit=60):
    deadline = time.time() + limit
    # A copy's own temporary, not one an earlier kill left.
    earlier = copy_temporaries()
    while time.time() < deadline:
        if moment == "connect":
            if b"new thread: FetchEE()" in log_since(mark):
                return True
        elif moment == "download":
            # The site list takes one chunk; the second is the ephemeris file's.
            if log_since(mark).count(b"some bytes written") >= 2:
                time.sleep(random.uniform(0, spread))
                return True
        elif moment == "late download":
            p = os.path.join(temp, "packedEphemeris.ee")
            if os.path.exists(p) and os.path.getsize(p) >= 8 << 20:
                return True
        elif moment == "copy":
            if copy_temporaries() - earlier:
                return True
        time.sleep(0.0005)
    return False

random.seed(23)
moments = ["connect", "download", "copy"]
rows = {m: {"kills": 0, "caught": 0, "torn": 0, "left_after_kill": 0, "bytes_after_kill": 0,
            "left_after_next": 0, "next_ok": 0} for m in moments}
serve("large.ee")
start()
if not update("large.ee"):
    sys.exit("bench_failure_leftovers.sh: the first update failed:\n" + open(log, errors="replace").read()[-3000:])
for k in range(kills):
    m = moments[k % 3]
    r = rows[m]
    r["kills"] += 1
    earlier = {name for name, _ in leftovers("large.ee")}
    mark = log_mark()
    tap()
    if wait_moment(m, mark, spread=0.05):
        r["caught"] += 1
    stop()
    if installed_state() not in digests:
        r["torn"] += 1
    left = [(name, size) for name, size in leftovers("large.ee") if name not in earlier]
    r["left_after_kill"] += len(left)
    r["bytes_after_kill"] += sum(size for _, size in left)
    start()
    ok = update("large.ee")
    r["next_ok"] += ok
    after = [(name, size) for name, size in leftovers("large.ee") if name not in earlier]
    r["left_after_next"] += len(after)
    if not ok:
        print("  kill %d (%s): next update FAILED" % (k, m), file=sys.stderr)
stop()
remaining = leftovers("large.ee")

print("kill -9 during an update of a %d MiB file, then the next update (files each kill left)" %
      (os.path.getsize(os.path.join(work, "large.ee")) >> 20))
print("  %-9s %5s %7s %11s %20s %22s %12s" % ("moment", "kills", "caught", "torn files", "left after the kill",
                                              "left after next update", "next update"))
for m in moments:
    r = rows[m]
    print("  %-9s %5d %7d %11d %9d (%6.1f MiB) %22d %9d/%d" % (m, r["kills"], r["caught"], r["torn"], r["left_after_kill"],
          r["bytes_after_kill"] / 1048576, r["left_after_next"], r["next_ok"], r["kills"]))
print("  left after all %d kills and their next updates: %d files, %.1f MiB" %
      (kills, len(remaining), sum(size for _, size in remaining) / 1048576))

# A small disk: \Temp\ on a 12 MiB filesystem.
subprocess.run(["mount", "-t", "tmpfs", "-o", "size=12m", "tmpfs", temp], check=True)
print("\\Temp\\ on a 12 MiB disk")
print("  %-44s %8s %22s %12s" % ("run", "result", "left after it", "next update"))
try:
    start()
    for run in range(small_runs):
        # A file larger than the disk fails to download...
        serve("sixteen.ee")
        failed_as_expected = not update("sixteen.ee")
        stop()
        left = leftovers("sixteen.ee")
        # ...and the one after it succeeds, also when the server's site
        # list has grown meanwhile and needs more room than the one stored.
        grow_site_list(4096 * (run + 1) + 2048)
        serve("sample.ee")
        start()
        ok = update("sample.ee")
        print("  %-44s %8s %14d (%5.1f MiB) %9s" % ("16 MiB served, then the sample, list grown", "failed" if failed_as_expected else "SUCCEEDED",
              len(left), sum(s for _, s in left) / 1048576, "ok" if ok else "FAILED"))
        if not ok:
            print(last_run[-4000:].decode(errors="replace"), file=sys.stderr)
        # A run killed late in a 10 MiB download fills most of the disk...
        serve("ten.ee")
        mark = log_mark()
        tap()
        wait_moment("late download", mark)
        stop()
        left = leftovers("ten.ee")
        start()
        # ...and the next one of the same file still succeeds.
        ok = update("ten.ee")
        after = leftovers("ten.ee")
        print("  %-44s %8s %14d (%5.1f MiB) %9s  (left after it: %d)" % ("10 MiB, killed while downloading, again", "killed",
              len(left), sum(s for _, s in left) / 1048576, "ok" if ok else "FAILED", len(after)))
    stop()
finally:
    stop()
    subprocess.run(["umount", "-l", temp])
PY
