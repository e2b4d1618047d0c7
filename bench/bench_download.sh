#!/bin/bash
# Download benchmark: DownloadFile and a whole worker run against nginx on
# loopback, side by side with curl fetching the same files and sntp
# querying the same chrony. Wall time, CPU time and peak resident memory,
# for the 54,562-byte file and a 200 MB file.
#
#   bench/bench_download.sh [BUILD_DIR] [RUNS]
#
# BUILD_DIR defaults to build/, RUNS (repetitions, the median is shown) to 5.
# Needs nginx, chrony, sntp, curl and openssl (scripts/packages.txt), and
# root for chrony's port 123.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build}
runs=${2:-5}
driver=$build/bin/bench_download
[ -x "$driver" ] || { echo "bench_download.sh: no $driver (build the bench_download target)" >&2; exit 1; }
for p in nginx chronyd sntp curl openssl python3; do
    command -v "$p" >/dev/null || [ -x "/usr/sbin/$p" ] || { echo "bench_download.sh: $p missing" >&2; exit 1; }
done
[ "$(id -u)" = 0 ] || { echo "bench_download.sh: chrony needs root for port 123" >&2; exit 1; }

work=$(mktemp -d /tmp/fixora-bench-XXXXXX)
nginx_pid=
chrony_pid=
cleanup() {
    [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null || true
    [ -n "$chrony_pid" ] && kill "$chrony_pid" 2>/dev/null && wait "$chrony_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

ip=127.0.0.$((RANDOM % 200 + 20))
port=$((RANDOM % 20000 + 20000))
user=VessikGPSAid
password=$(head -c 12 /dev/urandom | base64 | tr -dc 'A-Za-z0-9' | head -c 12)
umask 077
printf '%s\n' "$password" > "$work/password"
printf 'machine %s login %s password %s\n' "$ip" "$user" "$password" > "$work/netrc"

# The files: the site list, the 54,562-byte ephemeris file and 200 MB.
mkdir -p "$work/www/clm" "$work/tmp"
printf '<?xml version="1.0"?>\n<SiteList date="20261220"><Region code="US"/></SiteList>\n' \
    > "$work/www/clm/CLM_SITE_LIST_UPDATE.INI"
head -c 54562 /dev/urandom > "$work/www/clm/packedEphemeris.ee"
head -c $((200 * 1024 * 1024)) /dev/urandom > "$work/www/clm/big.ee"

hash=$(openssl passwd -apr1 -stdin < "$work/password")
printf '%s:%s\n' "$user" "$hash" > "$work/htpasswd"
cat > "$work/nginx.conf" <<EOF
daemon off;
master_process off;
worker_processes 1;
pid $work/nginx.pid;
error_log $work/nginx-error.log;
events { worker_connections 64; }
http {
  access_log off;
  client_body_temp_path $work/tmp/body; proxy_temp_path $work/tmp/proxy;
  fastcgi_temp_path $work/tmp/fcgi; uwsgi_temp_path $work/tmp/uwsgi; scgi_temp_path $work/tmp/scgi;
  sendfile on;
  server {
    listen $ip:$port;
    root $work/www;
    location /clm/ { auth_basic "clm"; auth_basic_user_file $work/htpasswd; }
  }
}
EOF
nginx -p "$work" -c "$work/nginx.conf" > "$work/nginx.out" 2>&1 &
nginx_pid=$!

cat > "$work/chrony.conf" <<EOF
bindaddress $ip
port 123
allow 127.0.0.0/8
local stratum 8
cmdport 0
pidfile $work/chronyd.pid
EOF
chronyd -x -d -u root -f "$work/chrony.conf" > "$work/chrony.out" 2>&1 &
chrony_pid=$!

for _ in $(seq 50); do
    curl -s -o /dev/null --netrc-file "$work/netrc" "http://$ip:$port/clm/CLM_SITE_LIST_UPDATE.INI" && break
    sleep 0.1
done
for _ in $(seq 50); do sntp "$ip" >/dev/null 2>&1 && break; sleep 0.2; done

# Runs a command RUNS times; prints the medians of wall ms, CPU ms and
# peak RSS KiB (of the process and its children).
measure() {
    python3 - "$runs" "$@" <<'PY'
import os, statistics, subprocess, sys, time
runs = int(sys.argv[1]); cmd = sys.argv[2:]
walls, cpus, rss = [], [], []
for _ in range(runs):
    t = time.perf_counter()
    p = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, ru = os.wait4(p.pid, 0)
    walls.append((time.perf_counter() - t) * 1000)
    if os.waitstatus_to_exitcode(status) != 0:
        print("FAILED", " ".join(cmd), file=sys.stderr); sys.exit(1)
    cpus.append((ru.ru_utime + ru.ru_stime) * 1000)
    rss.append(ru.ru_maxrss)
print("%.1f %.1f %d" % (statistics.median(walls), statistics.median(cpus), statistics.median(rss)))
PY
}

device=$work/device

row() {  # label bytes "wall cpu rss"
    read -r wall cpu rss <<< "$3"
    awk -v l="$1" -v b="$2" -v w="$wall" -v c="$cpu" -v r="$rss" \
        'BEGIN { printf "%-34s %10.1f %10.1f %10.1f %10.1f\n", l, w, c, r / 1024, (b / 1048576) / (w / 1000) }'
}

printf '%-34s %10s %10s %10s %10s\n' "" "wall ms" "CPU ms" "peak MiB" "MiB/s"
declare -A wall rss
for size in small big; do
    if [ $size = small ]; then file=packedEphemeris.ee; bytes=54562; else file=big.ee; bytes=$((200 * 1024 * 1024)); fi
    c=$(measure curl -s --netrc-file "$work/netrc" -o "$work/curl.out" "http://$ip:$port/clm/$file")
    d=$(measure "$driver" download --root "$device" --host "$ip" --port "$port" --user "$user" \
        --password-file "$work/password" --ini CLM_SITE_LIST_UPDATE.INI --ee "$file")
    row "curl, $file" "$bytes" "$c"
    row "DownloadFile, $file" "$bytes" "$d"
    wall[curl_$size]=${c%% *}
    wall[dl_$size]=${d%% *}
    # A whole run: both files and the time, against curl for both files
    # (one process, one connection) plus sntp.
    cs=$(measure curl -s --netrc-file "$work/netrc" -o "$work/curl1.out" \
        "http://$ip:$port/clm/CLM_SITE_LIST_UPDATE.INI" -o "$work/curl2.out" "http://$ip:$port/clm/$file")
    s=$(measure sntp "$ip")
    f=$(measure "$driver" fetch --root "$device" --host "$ip" --port "$port" --user "$user" \
        --password-file "$work/password" --ini CLM_SITE_LIST_UPDATE.INI --ee "$file" --sntp "$ip")
    row "curl, site list + $file" "$bytes" "$cs"
    row "sntp" 0 "$s"
    row "FetchEE run, site list + $file" "$bytes" "$f"
    wall[peers_$size]=$(awk -v a="${cs%% *}" -v b="${s%% *}" 'BEGIN { print a + b }')
    wall[run_$size]=${f%% *}
    rss[dl_$size]=$(echo "$d" | awk '{print $3}')
    rss[run_$size]=$(echo "$f" | awk '{print $3}')
done

echo
awk -v c="${wall[curl_small]}" -v d="${wall[dl_small]}" \
    'BEGIN { printf "small download, 54,562 B: %.2f x curl (goal <= 1.2)\n", d / c }'
awk -v c="${wall[curl_big]}" -v d="${wall[dl_big]}" \
    'BEGIN { printf "throughput, 200 MB: %.2f x curl (goal >= 0.9)\n", c / d }'
for size in small big; do
    awk -v p="${wall[peers_$size]}" -v r="${wall[run_$size]}" -v s=$size \
        'BEGIN { printf "whole run, %s: %.2f x (curl + sntp) (goal <= 1.5)\n", s, r / p }'
done
awk -v a="${rss[dl_small]}" -v b="${rss[dl_big]}" -v c="${rss[run_small]}" -v d="${rss[run_big]}" \
    'BEGIN { printf "peak memory, 54,562 B vs 200 MB: DownloadFile %.1f / %.1f MiB, run %.1f / %.1f MiB\n", a/1024, b/1024, c/1024, d/1024 }'
