#!/bin/bash
# Saving orders, with and without a data folder: POST order of a new order of ten lines
# (wrk -t2 -c16 --latency, "Connection: close", a Lua script for the method and the body),
# against the server started once without MP_DATA_DIR and once with it, three rounds
# alternating; the medians of saves/s, p50 and p99 of both, and the ratio folder/memory.
# Every round starts its server afresh (the data folder stays from round to round, so it
# grows as it would in use).
#
# Starts each copy of the server in a temporary directory under the end-to-end locks (the
# instance lock is machine-wide) and stops it, by its PID, on any exit.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
. "$root/bench/load-common.sh"
"$root/scripts/install-deps" bench

binary="$(server_binary)"

ROUNDS=3
DURATION="${SAVE_LOAD_DURATION:-8s}"
work="$(mktemp -d /tmp/save-load.XXXXXX)"
server_pid=""
console_fd=""
unset MP_DATA_DIR  # the memory rounds run without a data folder

cleanup() {
  stop_server
  rm -rf "$work"
}
trap cleanup EXIT

# The save body: a new order (empty "filename") of ten lines of a known good.
write_script() {
  local line='{"scancode":"2109800015585","quantity":"1.5","price":"955.50","realPrice":"1023.75","sourcePrice":"1365.00","sum":"1433.25","discountProc":"30","discountType":"3","discountSkuCard":"","discountOnOrder":"0.00","discountOnCard":"0.00","vipGroupDiscount":"0.00","bonus":"0.00","bonusPerItem":"0.00","comment":"","manager":{"id":"012400000015","fio":"Stepanova"}}'
  local lines="$line"
  for _ in $(seq 9); do lines="$lines,$line"; done
  local body='{"filename":"","sum":"14332.50","manager":{"id":"012400000015","fio":"Stepanova"},"buyer":{"fio":"","card":"","phone":""},"positions":['"$lines"']}'
  body="${body//\"/\\\"}"
  printf 'wrk.method = "POST"\nwrk.body = "%s"\nwrk.headers["Content-Type"] = "application/json"\n' \
    "$body" >"$work/save.lua"
}

# One wrk run against the server that runs: prints "saves/s p50-ms p99-ms".
measure() {
  local url="http://127.0.0.1:$port/api/v1/order"
  local status
  status="$(curl -s -o /dev/null -w '%{http_code}' -X POST -H "Authentication: LLH-Axout $token" \
    -H 'Version: 2.57' -H 'User-Type: 3' --data-binary "@$work/body.json" "$url")"
  [ "$status" = 200 ] || { echo "save-load: a save answered $status" >&2; return 1; }
  wrk_load 16 "$url" -H "Authentication: LLH-Axout $token" -H 'Version: 2.57' -H 'User-Type: 3' \
    -s "$work/save.lua"
}

run() {
  cp "$binary" "$work/mpserver"
  write_script
  sed -n 's/^wrk.body = "\(.*\)"$/\1/p' "$work/save.lua" | sed 's/\\"/"/g' >"$work/body.json"
  : >"$work/memory.txt"
  : >"$work/folder.txt"
  echo "POST order (a new order of ten lines), without and with a data folder, $ROUNDS rounds"
  local round
  for round in $(seq "$ROUNDS"); do
    for kind in memory folder; do
      local folder=""
      [ "$kind" = memory ] || folder="$work/data"
      start_server grigoryev "$folder"
      measure | tee -a "$work/$kind.txt" |
        awk -v r="$round" -v k="$kind" \
          '{ printf "  round %d  %-7s %8.0f saves/s  p50 %7.3f ms  p99 %7.3f ms\n", r, k, $1, $2, $3 }'
      stop_server
    done
  done
  echo
  printf '%-8s %10s %10s %10s\n' "median" "saves/s" "p50 ms" "p99 ms"
  for kind in memory folder; do
    printf '%-8s %10.0f %10.3f %10.3f\n' "$kind" "$(cut -d' ' -f1 "$work/$kind.txt" | median)" \
      "$(cut -d' ' -f2 "$work/$kind.txt" | median)" "$(cut -d' ' -f3 "$work/$kind.txt" | median)"
  done
  awk -v a="$(cut -d' ' -f1 "$work/folder.txt" | median)" \
    -v b="$(cut -d' ' -f1 "$work/memory.txt" | median)" \
    'BEGIN { printf "folder/memory: saves/s %.2f (goal >= 0.50)\n", a / b }'
  echo "data folder after the rounds: $(du -sh "$work/data" | cut -f1)"
}

take_locks
run
