#!/bin/bash
# Importing goods: "import goods" of 100,000 goods from CSV through --command against a
# server with a data folder.
#  - time: three imports, each replacing 100,000 goods by 100,000 others; their median.
#  - memory: the peak resident size during such an import (VmHWM, reset before it
#    through /proc/<pid>/clear_refs), against the catalogue's in-memory size, which is the
#    resident size of a server started on a folder of 100,000 goods less that of one
#    started on the demonstration goods.
#  - GET sku while imports run one after the other, against GET sku with none (wrk -t2
#    -c64 --latency, "Connection: close", three rounds alternating); the medians and the
#    ratio.
#
# Starts each copy of the server in a temporary directory under the end-to-end locks (the
# instance lock is machine-wide) and stops it, by its PID, on any exit.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
. "$root/bench/load-common.sh"
"$root/scripts/install-deps" bench

binary="$(server_binary)"

ROUNDS=3
GOODS=100000
DURATION="${IMPORT_LOAD_DURATION:-8s}"
SCANCODE=2103203471016
work="$(mktemp -d /tmp/import-load.XXXXXX)"
server_pid=""
console_fd=""
importer_pid=""

cleanup() {
  if [ -n "$importer_pid" ]; then kill "$importer_pid" 2>/dev/null || true; fi
  stop_server
  rm -rf "$work"
}
trap cleanup EXIT

# goods_file <path> <first scan code>: 100,000 goods, the demo good $SCANCODE among them.
goods_file() {
  awk -v n="$GOODS" -v first="$2" -v keep="$SCANCODE" 'BEGIN {
    print "scancode,name,rest,ordered,price,realPrice,sourcePrice,photo,info,unit,type,coeff,noDiscount,addDiscount,discountPriceCard"
    print keep ",ART-1\001ТКАНЬ ТЕКСТИЛЬНАЯ,12.5,0.00,1313.25,1313.25,1545.00,,\"A1, A2\001ШЕРСТЬ 70% ПЭ 30%\",м,00000001,1.000,4,1,1158.75"
    for (i = 1; i < n; i++)
      printf "%.0f,ART-%d\001ТОВАР ОБРАЗЦА %d,%d.00,0.00,%d.50,%d.50,%d.00,,\"B%d, C%d\001ОПИСАНИЕ ТОВАРА\",шт,00000001,1.000,0,0,%d.00\n", first + i, i, i, i % 97, i % 5000, i % 5000, i % 6000, i % 40, i % 9, i % 4000
  }' >"$1"
}

# import_goods <file>: runs the import through the control socket; fails when it fails.
import_goods() {
  local answer
  answer="$(cd "$work" && ./mpserver --command "import goods $1")" || { echo "import-load: $answer" >&2; return 1; }
}

resident_kb() { awk '/^VmRSS:/ { print $2 }' "/proc/$server_pid/status"; }
peak_kb() { awk '/^VmHWM:/ { print $2 }' "/proc/$server_pid/status"; }

sku_figures() {
  wrk_load 64 "http://127.0.0.1:$port/api/v1/sku?scancode=$SCANCODE" \
    -H "Authentication: LLH-Axout $token" -H 'Version: 2.57'
}

run() {
  cp "$binary" "$work/mpserver"
  goods_file "$work/a.csv" 4600000000000
  goods_file "$work/b.csv" 4700000000000
  echo "import goods: $GOODS goods from CSV ($(du -h "$work/a.csv" | cut -f1)), $ROUNDS rounds"

  start_server grigoryev "$work/demo"
  sleep 1
  local demo_kb; demo_kb="$(resident_kb)"
  import_goods "$work/a.csv"
  stop_server
  start_server grigoryev "$work/demo"
  sleep 1
  local full_kb; full_kb="$(resident_kb)"
  local catalogue_kb=$((full_kb - demo_kb))

  : >"$work/seconds.txt"
  : >"$work/peak.txt"
  local round file=b
  for round in $(seq "$ROUNDS"); do
    echo 5 >"/proc/$server_pid/clear_refs"
    local start end
    start="$(date +%s.%N)"
    import_goods "$work/$file.csv"
    end="$(date +%s.%N)"
    awk -v s="$start" -v e="$end" 'BEGIN { printf "%.3f\n", e - s }' | tee -a "$work/seconds.txt" |
      awk -v r="$round" '{ printf "  round %d  import %6.3f s", r, $1 }'
    peak_kb | tee -a "$work/peak.txt" | awk '{ printf "  peak resident %7.1f MB\n", $1 / 1024 }'
    if [ "$file" = b ]; then file=a; else file=b; fi
  done

  : >"$work/idle.txt"
  : >"$work/importing.txt"
  for round in $(seq "$ROUNDS"); do
    sku_figures | tee -a "$work/idle.txt" |
      awk -v r="$round" '{ printf "  round %d  GET sku, no import   %8.0f req/s  p50 %6.3f ms  p99 %7.3f ms\n", r, $1, $2, $3 }'
    (while true; do import_goods "$work/a.csv"; import_goods "$work/b.csv"; done) &
    importer_pid=$!
    sleep 0.2
    sku_figures | tee -a "$work/importing.txt" |
      awk -v r="$round" '{ printf "  round %d  GET sku, importing   %8.0f req/s  p50 %6.3f ms  p99 %7.3f ms\n", r, $1, $2, $3 }'
    kill "$importer_pid" 2>/dev/null || true
    wait "$importer_pid" 2>/dev/null || true
    importer_pid=""
    sleep 3  # lets an import that was running end
  done
  stop_server

  echo
  local seconds peak
  seconds="$(median <"$work/seconds.txt")"
  peak="$(median <"$work/peak.txt")"
  printf 'import of %d goods: median %.3f s (goal <= 5 s)\n' "$GOODS" "$seconds"
  printf 'catalogue in memory %.1f MB; peak resident during an import: median %.1f MB, %.2fx the catalogue (goal <= 3)\n' \
    "$(awk -v k="$catalogue_kb" 'BEGIN { print k / 1024 }')" "$(awk -v k="$peak" 'BEGIN { print k / 1024 }')" \
    "$(awk -v p="$peak" -v c="$catalogue_kb" 'BEGIN { print p / c }')"
  awk -v a="$(cut -d' ' -f1 "$work/importing.txt" | median)" -v b="$(cut -d' ' -f1 "$work/idle.txt" | median)" \
    'BEGIN { printf "GET sku req/s: median %.0f importing, %.0f not; ratio %.2f (goal >= 0.90)\n", a, b, a / b }'
}

take_locks
run
