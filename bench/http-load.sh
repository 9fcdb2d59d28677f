#!/bin/bash
# HTTP load, side by side: our server on its heaviest read route (GET sku with a valid
# token) against nginx serving the very same answer bytes as a static file, both with
# "Connection: close". wrk -t2 -c64 -d10s --latency, three rounds alternating; the
# medians of requests/s, p50 and p99 of both, and the ratio ours/nginx.
# Then the discount-order routes, whose every read and mark is run by the main thread's
# request executor, against GET sku on the same server, with the same wrk settings and
# rounds alternating: GET discount/order/position, POST discount/order/position/found
# (wrk with a Lua script for the method) and GET discount/orders; their medians and their
# ratios to GET sku.
#
# Starts a copy of the server in a temporary directory under the end-to-end locks (the
# instance lock is machine-wide) and one nginx; stops both, by their PIDs, on any exit.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
. "$root/bench/load-common.sh"
"$root/scripts/install-deps" bench

binary="$(server_binary)"

ROUNDS=3
DURATION="${HTTP_LOAD_DURATION:-10s}"
SCANCODE=2103203471016
work="$(mktemp -d /tmp/http-load.XXXXXX)"
server_pid=""
nginx_pid=""
console_fd=""

cleanup() {
  stop_server
  if [ -n "$nginx_pid" ]; then kill "$nginx_pid" 2>/dev/null || true; fi
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# One wrk run: measure <url> [wrk options...]; prints "requests/s p50-ms p99-ms".
measure() { wrk_load 64 "$@"; }

# The discount-order routes against GET sku: discount_orders <base URL> <sku route> <headers...>
discount_orders() {
  local base="$1" sku_route="$2"
  shift 2
  local position="order=24238019&position=24237774"
  printf 'wrk.method = "POST"\n' >"$work/post.lua"
  local names=(sku position found list)
  local targets=("$sku_route" "discount/order/position?$position"
    "discount/order/position/found?$position" "discount/orders")
  local scripts=("" "" "$work/post.lua" "")
  echo
  echo "Discount orders against GET sku, same server and settings, $ROUNDS rounds alternating"
  local round i
  for i in "${!names[@]}"; do : >"$work/${names[$i]}.txt"; done
  for round in $(seq "$ROUNDS"); do
    for i in "${!names[@]}"; do
      local script=()
      [ -z "${scripts[$i]}" ] || script=(-s "${scripts[$i]}")
      measure "$base/${targets[$i]}" "$@" "${script[@]}" | tee -a "$work/${names[$i]}.txt" |
        awk -v r="$round" -v n="${names[$i]}" \
          '{ printf "  round %d  %-8s %10.0f req/s  p50 %7.3f ms  p99 %7.3f ms\n", r, n, $1, $2, $3 }'
    done
  done
  echo
  printf '%-8s %12s %10s %10s\n' "median" "requests/s" "p50 ms" "p99 ms"
  for i in "${!names[@]}"; do
    local file="$work/${names[$i]}.txt"
    printf '%-8s %12.0f %10.3f %10.3f\n' "${names[$i]}" "$(cut -d' ' -f1 "$file" | median)" \
      "$(cut -d' ' -f2 "$file" | median)" "$(cut -d' ' -f3 "$file" | median)"
  done
  local sku_rps sku_p50
  sku_rps="$(cut -d' ' -f1 "$work/sku.txt" | median)"
  sku_p50="$(cut -d' ' -f2 "$work/sku.txt" | median)"
  for i in 1 2 3; do
    local file="$work/${names[$i]}.txt"
    awk -v n="${names[$i]}" -v a="$(cut -d' ' -f1 "$file" | median)" -v b="$sku_rps" \
      -v c="$(cut -d' ' -f2 "$file" | median)" -v d="$sku_p50" \
      'BEGIN { printf "%s/sku: requests/s %.2f (goal >= 0.50), p50 %.2f (goal <= 2.00)\n", n, a / b, c / d }'
  done
}

run() {
  # Our server, its console on a pipe that stays open until "halt".
  cp "$binary" "$work/mpserver"
  start_server stepanova
  local base="http://127.0.0.1:$port/api/v1"
  local headers=(-H "Authentication: LLH-Axout $token" -H 'Version: 2.57')
  local route="sku?scancode=$SCANCODE"
  curl -sf "${headers[@]}" "$base/$route" >"$work/answer.json" ||
    { echo "http-load: GET sku failed" >&2; return 1; }

  # nginx: the same bytes as a static file, no keep-alive, no access log.
  local nginx_port
  nginx_port="$(free_port)"
  mkdir -p "$work/www/api/v1"
  cp "$work/answer.json" "$work/www/api/v1/sku"
  chmod -R a+rX "$work/www"
  chmod a+x "$work"
  cat >"$work/nginx.conf" <<EOF
worker_processes auto;
daemon off;
pid $work/nginx.pid;
error_log $work/nginx-error.log;
events { worker_connections 4096; }
http {
  access_log off;
  keepalive_timeout 0;
  client_body_temp_path $work/nginx-tmp;
  server {
    listen 127.0.0.1:$nginx_port;
    root $work/www;
    location / { default_type "application/json; charset=UTF-8"; }
  }
}
EOF
  nginx -c "$work/nginx.conf" -p "$work" 8>&- 9>&- &
  nginx_pid=$!
  wait_port "$nginx_port"

  echo "GET /api/v1/$route: $(wc -c <"$work/answer.json") bytes of answer;" \
    "wrk -t2 -c64 -d$DURATION -H 'Connection: close' --latency, $ROUNDS rounds alternating"
  : >"$work/ours.txt"
  : >"$work/nginx.txt"
  for round in $(seq "$ROUNDS"); do
    measure "$base/$route" "${headers[@]}" | tee -a "$work/ours.txt" |
      awk -v r="$round" '{ printf "  round %d  ours   %10.0f req/s  p50 %7.3f ms  p99 %7.3f ms\n", r, $1, $2, $3 }'
    measure "http://127.0.0.1:$nginx_port/api/v1/$route" "${headers[@]}" | tee -a "$work/nginx.txt" |
      awk -v r="$round" '{ printf "  round %d  nginx  %10.0f req/s  p50 %7.3f ms  p99 %7.3f ms\n", r, $1, $2, $3 }'
  done

  local ours_rps ours_p50 ours_p99 nginx_rps nginx_p50 nginx_p99
  ours_rps="$(cut -d' ' -f1 "$work/ours.txt" | median)"
  ours_p50="$(cut -d' ' -f2 "$work/ours.txt" | median)"
  ours_p99="$(cut -d' ' -f3 "$work/ours.txt" | median)"
  nginx_rps="$(cut -d' ' -f1 "$work/nginx.txt" | median)"
  nginx_p50="$(cut -d' ' -f2 "$work/nginx.txt" | median)"
  nginx_p99="$(cut -d' ' -f3 "$work/nginx.txt" | median)"
  echo
  printf '%-8s %12s %10s %10s\n' "median" "requests/s" "p50 ms" "p99 ms"
  printf '%-8s %12.0f %10.3f %10.3f\n' ours "$ours_rps" "$ours_p50" "$ours_p99"
  printf '%-8s %12.0f %10.3f %10.3f\n' nginx "$nginx_rps" "$nginx_p50" "$nginx_p99"
  awk -v a="$ours_rps" -v b="$nginx_rps" -v c="$ours_p99" -v d="$nginx_p99" \
    'BEGIN { printf "ours/nginx: requests/s %.2f (goal >= 0.80), p99 %.2f (goal <= 2.00)\n", a / b, c / d }'

  discount_orders "$base" "$route" "${headers[@]}"
}

take_locks
run
