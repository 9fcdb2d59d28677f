# Shared by the HTTP load scripts (sourced): free loopback ports, waiting for a server, and
# the figures of a wrk run. The script sets $work (its temporary directory, where the
# server's console output lands as server.out) and ROUNDS.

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
