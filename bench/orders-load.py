#!/usr/bin/env python3
"""The order book at size: the list, many lists at once, and saves against GET sku.

For each server binary given (the current build by default; a second binary, for example
one built from an earlier commit, is measured in the same run for a before/after):
  - a copy without a data folder gets BOOK orders of 5 lines, saved through the API;
  - one GET orders at a time, LISTS times: the median time to the whole answer and its size;
  - then 16 GET orders at once: how much they add to the peak resident size (VmHWM)
    (goal: at most 2x the list's size + 64 MB);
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
import fcntl
import os
import re
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.request

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BOOK = int(os.environ.get("ORDERS_LOAD_BOOK", "20000"))
DURATION = os.environ.get("ORDERS_LOAD_DURATION", "5s")
LISTS = 5
CONCURRENT_LISTS = 16
REFERENCE_LISTS = int(os.environ.get("ORDERS_LOAD_REFERENCE_LISTS", str(CONCURRENT_LISTS)))
FILLERS = 16
ROUNDS = 3
MB = 1024 * 1024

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


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def resident_mb(pid, field):
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1]) / 1024
    return 0.0


async def exchange(port, method, target, headers, body=b""):
    """One request on its own connection; returns (status, body length)."""
    reader, writer = await asyncio.open_connection("127.0.0.1", port, limit=4 * MB)
    head = "%s %s HTTP/1.1\r\nHost: x\r\nConnection: close\r\n" % (method, target)
    head += "".join("%s: %s\r\n" % item for item in headers.items())
    head += "Content-Length: %d\r\n\r\n" % len(body)
    writer.write(head.encode() + body)
    await writer.drain()
    answer = await reader.read()
    writer.close()
    match = re.match(rb"HTTP/1\.1 (\d+)", answer)
    return (int(match.group(1)) if match else 0), len(answer) - answer.find(b"\r\n\r\n") - 4


class Server:
    """A copy of binary in its own directory, logged in as a manager."""

    def __init__(self, binary):
        self.work = tempfile.mkdtemp(prefix="orders-load.")
        shutil.copy(binary, os.path.join(self.work, "mpserver"))
        self.port = free_port()
        with open(os.path.join(self.work, "settings.txt"), "w") as settings:
            settings.write("%d\n" % self.port)
        env = {k: v for k, v in os.environ.items() if k not in ("MP_DATA_DIR", "MP_ORDER_DAYS")}
        self.process = subprocess.Popen(["./mpserver", "settings.txt"], cwd=self.work, env=env,
                                        stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)
        for _ in range(300):
            try:
                socket.create_connection(("127.0.0.1", self.port), 0.1).close()
                break
            except OSError:
                time.sleep(0.1)
        login = urllib.request.Request(
            "http://127.0.0.1:%d/api/v1/login?login=stepanova&password=240915" % self.port,
            headers={"Version": "2.57"})
        self.token = re.search(r'"token":"([0-9A-F]+)"',
                               urllib.request.urlopen(login).read().decode()).group(1)
        self.headers = {"Authentication": "LLH-Axout " + self.token, "Version": "2.57",
                        "User-Type": "4", "Content-Type": "application/json"}

    def stop(self):
        try:
            self.process.communicate(b"halt\n", timeout=20)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        shutil.rmtree(self.work, ignore_errors=True)

    def wrk(self, method, route, body=None):
        """requests/s of wrk -t2 -c16 on route; fails when an answer was not 2xx."""
        command = ["wrk", "-t2", "-c16", "-d" + DURATION, "-H", "Connection: close"]
        for item in self.headers.items():
            command += ["-H", "%s: %s" % item]
        if body is not None:
            script = os.path.join(self.work, "body.lua")
            with open(script, "w") as lua:
                lua.write('wrk.method = "%s"\nwrk.body = "%s"\n' %
                          (method, body.decode().replace('"', '\\"')))
            command += ["-s", script]
        report = subprocess.run(command + ["http://127.0.0.1:%d/api/v1/%s" % (self.port, route)],
                                check=True, capture_output=True, text=True).stdout
        if "Non-2xx" in report:
            raise RuntimeError("wrk on %s: some answers were not 2xx" % route)
        return float(re.search(r"Requests/sec:\s+([\d.]+)", report).group(1))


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


async def timed_list(server):
    start = time.monotonic()
    status, size = await exchange(server.port, "GET", "/api/v1/orders", server.headers)
    if status != 200:
        raise RuntimeError("GET orders answered %d" % status)
    return time.monotonic() - start, size


def measure_book(binary, concurrent_lists):
    server = Server(binary)
    try:
        asyncio.run(fill(server, BOOK))
        lists = [asyncio.run(timed_list(server)) for _ in range(LISTS)]
        size = lists[0][1]
        before = resident_mb(server.process.pid, "VmHWM")

        async def concurrent():
            await asyncio.gather(*(timed_list(server) for _ in range(concurrent_lists)))
        asyncio.run(concurrent())
        added = resident_mb(server.process.pid, "VmHWM") - before
        return {"list_s": statistics.median(t for t, _ in lists), "size_mb": size / MB,
                "peak_before_mb": before, "added_mb": added}
    finally:
        server.stop()


def measure_rates(binary):
    server = Server(binary)
    try:
        body = new_order(10)
        sku, saves = [], []
        for _ in range(ROUNDS):
            sku.append(server.wrk("GET", "sku?scancode=2103201591693"))
            saves.append(server.wrk("POST", "order", body))
        return {"sku": statistics.median(sku), "saves": statistics.median(saves)}
    finally:
        server.stop()


def main():
    binaries = sys.argv[1:] or [os.path.join(ROOT, "build-bench", "mpserver")]
    locks = [open("/tmp/mp-e2e.lock", "w"), open("/tmp/mp-e2e-server.lock", "w")]
    for lock in locks:
        fcntl.flock(lock, fcntl.LOCK_EX)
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
        print("  list %.1f MB: one GET orders %.3f s (median of %d; goal <= 0.1 s)" %
              (book["size_mb"], book["list_s"], LISTS))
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
