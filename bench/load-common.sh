# Shared by the HTTP load scripts (sourced): the end-to-end locks, free loopback ports, a
# copy of the server started and stopped, and the figures of a wrk run. The script sets
# $root (the repository), $work (its temporary directory, where the copy $work/mpserver
# runs and its console output lands as server.out), ROUNDS and DURATION.

# A loopback port nothing listens on, below the ephemeral ports: wrk's closed connections
# leave those in TIME_WAIT, where a server could not listen.
free_port() {
  local port
  while true; do
    port=$((20000 + RANDOM % 12000))
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null || { echo "$port"; return; }
  done
}

wait_port() {
  for _ in $(seq 100); do
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0
    sleep 0.1
  done
  echo "$(basename "$0"): nothing listens on port $1" >&2
  cat "$work/server.out" >&2 2>/dev/null || true
  return 1
}

# start_server <login> [data folder]: starts $work/mpserver, its console on a pipe that stays
# open until stop_server; sets $server_pid, $console_fd, $port and $token (of <login>).
# With a data folder the copy keeps its data there; without, it runs in the environment
# as given.
start_server() {
  port="$(free_port)"
  echo "$port" >"$work/settings.txt"
  mkfifo "$work/console"
  if [ -n "${2:-}" ]; then
    (cd "$work" && MP_DATA_DIR="$2" exec ./mpserver settings.txt <console >server.out 2>&1 8>&- 9>&-) &
  else
    (cd "$work" && exec ./mpserver settings.txt <console >server.out 2>&1 8>&- 9>&-) &
  fi
  server_pid=$!
  exec {console_fd}>"$work/console"
  wait_port "$port"
  token="$(curl -sf -H 'Version: 2.57' \
    "http://127.0.0.1:$port/api/v1/login?login=$1&password=240915" |
    sed -n 's/.*"token":"\([0-9A-F]*\)".*/\1/p')"
  [ -n "$token" ] || { echo "$(basename "$0"): login failed" >&2; return 1; }
}

# Stops the copy that runs, if any, by "halt"; kills it, by its PID, when that does not end
# it within 10 s.
stop_server() {
  if [ -n "${server_pid:-}" ] && kill -0 "$server_pid" 2>/dev/null; then
    echo halt >&"$console_fd" || true
    for _ in $(seq 100); do kill -0 "$server_pid" 2>/dev/null || break; sleep 0.1; done
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  server_pid=""
  if [ -n "${console_fd:-}" ]; then exec {console_fd}>&-; console_fd=""; fi
  rm -f "$work/console"
}

# The shared end-to-end lock, then the lock the test fixture holds while a server copy
# runs: no other copy of the server starts meanwhile. Held on descriptors 9 and 8 until
# the script ends; what the script starts gets "8>&- 9>&-".
take_locks() {
  exec 9>/tmp/mp-e2e.lock
  flock 9
  exec 8>/tmp/mp-e2e-server.lock
  flock 8
}

# wrk_load <connections> <url> [wrk options...]: one wrk run of $DURATION, two threads,
# "Connection: close"; prints "requests/s p50-ms p99-ms".
wrk_load() {
  local connections="$1" url="$2"
  shift 2
  wrk -t2 -c"$connections" -d"$DURATION" --latency -H 'Connection: close' "$@" "$url" | wrk_figures
}

# Reads the report of wrk --latency and prints "requests/s p50-ms p99-ms"; fails when some
# answers were not 2xx.
wrk_figures() {
  awk '
    function ms(v) {
      if (v ~ /us$/) return substr(v, 1, length(v) - 2) / 1000
      if (v ~ /ms$/) return substr(v, 1, length(v) - 2) + 0
      if (v ~ /s$/) return substr(v, 1, length(v) - 1) * 1000
      return v + 0
    }
    $1 == "50%" { p50 = ms($2) }
    $1 == "99%" { p99 = ms($2) }
    $1 == "Requests/sec:" { rps = $2 }
    /Non-2xx/ { bad = $NF }
    END { if (bad > 0) { print bad " answers were not 2xx" > "/dev/stderr"; exit 1 }
          printf "%s %.3f %.3f\n", rps, p50, p99 }'
}

median() { sort -g | sed -n "$(( (ROUNDS + 1) / 2 ))p"; }

# The server to load: the benchmark build, else the normal one.
server_binary() {
  local binary="$root/build-bench/mpserver"
  [ -x "$binary" ] || binary="$root/build/mpserver"
  [ -x "$binary" ] || { echo "$(basename "$0"): build the server first (make build)" >&2; return 1; }
  echo "$binary"
}
