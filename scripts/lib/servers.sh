# The download server (nginx with Basic authentication) and the time server
# (chrony) on one loopback address, as the device's peers. Sourced by
# scripts/run and bench/bench_journey.sh; every function takes the folder
# that holds the servers' files.

# The site list: one region for this country and its neighbours, whose
# servers are this one and a dead one, so the list has a fallback.
servers_write_site_list() {  # DIR IP DEAD_IP
  local dir=$1 ip=$2 dead=$3
  mkdir -p "$dir/www/clm"
  cat > "$dir/www/clm/CLM_SITE_LIST_UPDATE.INI" <<XML
<?xml version="1.0" encoding="UTF-8"?>
<SITE_LIST>
  <DATE YEAR="$(date -u +%Y)" MONTH="$(date -u +%-m)" DAY="$(date -u +%-d)"/>
  <REGION NAME="NA" PRIORITY="NA EU" COUNTRYLIST="US CA MX">
    <LIST><SERVER>$ip</SERVER><SERVER>$dead</SERVER></LIST>
  </REGION>
  <REGION NAME="EU" PRIORITY="EU NA" COUNTRYLIST="DE FR GB IT ES NL">
    <LIST><SERVER>$ip</SERVER><SERVER>$dead</SERVER></LIST>
  </REGION>
</SITE_LIST>
XML
}

# A sample ephemeris file of the usual size. The program never looks
# inside; the text at its start says what it is to anyone who does.
servers_write_sample() {  # FILE
  local file=$1
  [[ -s $file ]] && return 0
  mkdir -p "$(dirname "$file")"
  {
    printf 'SAMPLE EPHEMERIS FILE - generated for trying the program - not real orbit data\n'
    head -c 54562 /dev/urandom
  } | head -c 54562 > "$file.tmp" && mv "$file.tmp" "$file"
}

# nginx serving DIR/www on IP:PORT; /clm/ needs the account, and the
# ephemeris file is EPHEMERIS wherever it lives. Daemonized; its pid in
# DIR/nginx.pid.
servers_start_nginx() {  # DIR IP PORT USER PASSWORD_FILE EPHEMERIS
  local dir=$1 ip=$2 port=$3 user=$4 pwfile=$5 ee=$6
  mkdir -p "$dir/tmp" "$dir/www/clm"
  local hash
  # The password reaches openssl on its standard input, never on a command line.
  hash=$(openssl passwd -apr1 -stdin < "$pwfile") || return 1
  (umask 077 && printf '%s:%s\n' "$user" "$hash" > "$dir/htpasswd")
  cat > "$dir/nginx.conf" <<CONF
daemon on;
master_process off;
worker_processes 1;
pid $dir/nginx.pid;
error_log $dir/nginx-error.log;
events { worker_connections 64; }
http {
  access_log $dir/nginx-access.log;
  client_body_temp_path $dir/tmp/body; proxy_temp_path $dir/tmp/proxy;
  fastcgi_temp_path $dir/tmp/fcgi; uwsgi_temp_path $dir/tmp/uwsgi; scgi_temp_path $dir/tmp/scgi;
  sendfile on;
  keepalive_timeout 30;
  server {
    listen $ip:$port;
    root $dir/www;
    location /clm/ { auth_basic "clm"; auth_basic_user_file $dir/htpasswd; }
    location = /clm/packedEphemeris.ee {
      auth_basic "clm"; auth_basic_user_file $dir/htpasswd;
      alias $ee;
    }
  }
}
CONF
  rm -f "$dir/nginx.pid"
  nginx -p "$dir" -c "$dir/nginx.conf" 2> "$dir/nginx.out" || { cat "$dir/nginx.out" "$dir/nginx-error.log" >&2 2>/dev/null; return 1; }
  local i
  for i in $(seq 100); do
    [[ -s $dir/nginx.pid ]] && (exec 3<>"/dev/tcp/$ip/$port") 2>/dev/null && return 0
    sleep 0.05
  done
  echo "nginx did not come up on $ip:$port" >&2
  cat "$dir/nginx-error.log" >&2 2>/dev/null
  return 1
}

# chrony serving its own clock (the host's) on IP port 123, never touching
# the host clock. Daemonized; its pid in DIR/chronyd.pid.
servers_start_chrony() {  # DIR IP
  local dir=$1 ip=$2
  mkdir -p "$dir"
  cat > "$dir/chrony.conf" <<CONF
bindaddress $ip
port 123
allow 127.0.0.0/8
local stratum 8
cmdport 0
pidfile $dir/chronyd.pid
CONF
  rm -f "$dir/chronyd.pid"
  chronyd -x -u root -f "$dir/chrony.conf" > "$dir/chronyd.out" 2>&1 || { cat "$dir/chronyd.out" >&2; return 1; }
  local i
  for i in $(seq 50); do
    sntp -t 1 "$ip" > /dev/null 2>&1 && return 0
    sleep 0.1
  done
  echo "chrony does not answer on $ip:123" >&2
  cat "$dir/chronyd.out" >&2
  return 1
}

# The pid in a pid file when that process runs.
servers_running() {  # PIDFILE
  local pid
  [[ -s $1 ]] || return 1
  pid=$(< "$1")
  [[ $pid =~ ^[0-9]+$ ]] && kill -0 "$pid" 2>/dev/null && echo "$pid"
}

# Stops the process of a pid file and waits until it is gone.
servers_stop() {  # PIDFILE NAME
  local pid i
  pid=$(servers_running "$1") || { rm -f "$1"; return 0; }
  kill "$pid" 2>/dev/null || true
  for i in $(seq 100); do
    kill -0 "$pid" 2>/dev/null || { rm -f "$1"; return 0; }
    sleep 0.05
  done
  echo "$2 did not stop; killing it" >&2
  kill -9 "$pid" 2>/dev/null || true
  rm -f "$1"
}

# Prints an address outside the tests' 127.0.0.N that nothing answers on
# TCP 80 (tried up to 20 times; the last one tried when all answer).
servers_free_ip() {
  local ip
  for _ in $(seq 20); do
    ip=127.0.3.$((RANDOM % 250 + 2))
    (exec 3<>"/dev/tcp/$ip/80") 2>/dev/null || break
  done
  echo "$ip"
}
