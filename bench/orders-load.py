#!/usr/bin/env python3
"""The order book at size: the list, many lists at once, and saves against GET sku.

For each server binary given (the current build by default; a second binary, for example
one built from an earlier commit, is measured in the same run for a before/after):
  - a copy without a data folder gets BOOK orders of 5 lines, saved through the API;
  - one GET orders at a time, LISTS times, by curl (its time_total: from the connection to
    the last byte, which curl reads as fast as the server sends): the median and the size;
  - then 16 GET orders at once, 16 curl processes: how much they add to the peak resident
    size (VmHWM) (goal: at most 2x the list's size + 64 MB);
  - on a fresh copy, wrk -t2 -c16 with "Connection: close": GET sku and POST order (a new
    order of ten lines) alternating, ROUNDS rounds: medians of requests/s and their ratio
    (goal: saves >= 0.35x GET sku).
Goals for the list: one list <= 0.1 s.

Usage: bench/orders-load.py [binary [reference binary]]; every copy runs in a temporary
directory under the end-to-end locks, is stopped by "halt", and only what it started is
killed. ORDERS_LOAD_BOOK (default 20000) sets the book's size, ORDERS_LOAD_DURATION
(default 5s) each wrk run, ORDERS_LOAD_REFERENCE_LISTS (default 16) how many lists run at
once against the reference binary (a build that makes a tree per list needs about 12x the
list's size per list: fewer keep it within the machine's memory).
"""
import asyncio
import os
import statistics
import subprocess
import sys

from load_common import MIB, ServerCopy, exchange, resident_mb, server_binary, take_locks, wrk_rate

BOOK = int(os.environ.get("ORDERS_LOAD_BOOK", "20000"))
DURATION = os.environ.get("ORDERS_LOAD_DURATION", "5s")
LISTS = 5
CONCURRENT_LISTS = 16
REFERENCE_LISTS = int(os.environ.get("ORDERS_LOAD_REFERENCE_LISTS", str(CONCURRENT_LISTS)))
FILLERS = 16
ROUNDS = 3

POSITION = (
    '{"scancode":"2109800015585","quantity":"1.5","price":"955.50","realPrice":"1023.75",'
    '"sourcePrice":"1365.00","sum":"1433.25","discountProc":"30","discountType":"3",'
    '"discountSkuCard":"","discountOnOrder":"0.00","discountOnCard":"0.00",'
    '"vipGroupDiscount":"0.00","bonus":"0.00","bonusPerItem":"0.00","comment":"",'
    '"manager":{"id":"012400000015","fio":"Stepanova"}}')


def new_order(lines):
    return ('{"filename":"","sum":"14332.50","manager":{"id":"012400000015","fio":"Stepanova"},'
            '"buyer":{"fio":"","card":"","phone":""},"positions":[' +
            ",".join([POSITION] * lines) + "]}").encode()


class Server(ServerCopy):
    """A copy of binary without a data folder, logged in as a manager."""

    def __init__(self, binary):
        super().__init__(binary, "orders-load", unset=("MP_DATA_DIR", "MP_ORDER_DAYS"))

    def wrk(self, method, route, body=None):
        """requests/s of wrk -t2 -c16 on route; fails when an answer was not 2xx."""
        script = None
        if body is not None:
            script = os.path.join(self.work, "body.lua")
            with open(script, "w") as lua:
                lua.write('wrk.method = "%s"\nwrk.body = "%s"\n' %
                          (method, body.decode().replace('"', '\\"')))
        return wrk_rate("http://127.0.0.1:%d/api/v1/%s" % (self.port, route), self.headers, 16, DURATION, script)


async def fill(server, count):
    body = new_order(5)
    left = [count]

    async def filler():
        while left[0] > 0:
            left[0] -= 1
            status, _ = await exchange(server.port, "POST", "/api/v1/order", server.headers, body)
            if status != 200:
                raise RuntimeError("a save answered %d" % status)
    await asyncio.gather(*(filler() for _ in range(FILLERS)))


def start_list(server):
    """curl fetching GET orders into nothing; its output is "status seconds bytes"."""
    command = ["curl", "-s", "-o", "/dev/null", "-w", "%{http_code} %{time_total} %{size_download}"]
    for item in server.headers.items():
        command += ["-H", "%s: %s" % item]
    return subprocess.Popen(command + ["http://127.0.0.1:%d/api/v1/orders" % server.port],
                            stdout=subprocess.PIPE, text=True)


def timed_lists(server, count):
    """count lists at once; (seconds, bytes) of each."""
    lists = [start_list(server) for _ in range(count)]
    results = []
    for process in lists:
        status, seconds, size = process.communicate()[0].split()
        if status != "200":
            raise RuntimeError("GET orders answered %s" % status)
        results.append((float(seconds), int(size)))
    return results


def measure_book(binary, concurrent_lists):
    with Server(binary) as server:
        asyncio.run(fill(server, BOOK))
        lists = [timed_lists(server, 1)[0] for _ in range(LISTS)]
        size = lists[0][1]
        before = resident_mb(server.pid, "VmHWM")
        timed_lists(server, concurrent_lists)
        added = resident_mb(server.pid, "VmHWM") - before
        return {"list_s": statistics.median(t for t, _ in lists),
                "list_range": (min(t for t, _ in lists), max(t for t, _ in lists)), "size_mb": size / MIB,
                "peak_before_mb": before, "added_mb": added}


def measure_rates(binary):
    with Server(binary) as server:
        body = new_order(10)
        sku, saves = [], []
        for _ in range(ROUNDS):
            sku.append(server.wrk("GET", "sku?scancode=2103201591693"))
            saves.append(server.wrk("POST", "order", body))
        return {"sku": statistics.median(sku), "saves": statistics.median(saves)}


def main():
    binaries = sys.argv[1:] or [server_binary()]
    take_locks()
    print("The order book: %d orders of 5 lines; %d lists one at a time, then %d at once; "
          "GET sku and saves at 16 connections, %d rounds" % (BOOK, LISTS, CONCURRENT_LISTS, ROUNDS))
    met = True
    for binary in binaries:
        lists = CONCURRENT_LISTS if binary == binaries[0] else REFERENCE_LISTS
        book = measure_book(binary, lists)
        rates = measure_rates(binary)
        ratio = rates["saves"] / rates["sku"]
        added_goal = 2 * book["size_mb"] + 64
        print("== %s" % binary)
        print("  list %.1f MB: one GET orders %.3f s (median of %d, %.3f to %.3f; goal <= 0.1 s)" %
              (book["size_mb"], book["list_s"], LISTS, *book["list_range"]))
        print("  peak resident %.0f MB before, %d lists at once add %.0f MB (goal <= %.0f MB)" %
              (book["peak_before_mb"], lists, book["added_mb"], added_goal))
        print("  GET sku %.0f/s, saves %.0f/s: %.2fx (goal >= 0.35x)" %
              (rates["sku"], rates["saves"], ratio))
        if binary == binaries[0]:
            met = book["list_s"] <= 0.1 and book["added_mb"] <= added_goal and ratio >= 0.35
    print("order book goals (first binary): %s" % ("met" if met else "MISSED"))
    return 0 if met else 1


if __name__ == "__main__":
    sys.exit(main())
