#!/usr/bin/env python3
"""GET sku while the discount-order executor is starved: its database write-locked by
another process and 600 devices reading positions (every tenth request a mark).

A copy of the server runs with a data folder. Each round measures GET sku with wrk
(-t2 -c64, "Connection: close") twice: quiet, then while another connection holds BEGIN
IMMEDIATE on the server's database and 600 clients each keep one request to the
discount-order routes in flight, sending the next as soon as one is answered. Prints the
medians of both rates, their ratio (goal >= 0.50), the most threads the server had under
load, and how the devices' requests were answered. Then, the database still locked, 8
clients post batches of 1 MiB (some 24,000 positions each) for 10 s: the peak resident size
(goal: within the body budget's bound, < 512 MB) and the answers.

Usage: bench/locked-load.py [server binary]; starts the copy in a temporary directory
under the end-to-end locks, stops it by "halt", and kills only what it started.
"""
import asyncio
import collections
import os
import sqlite3
import statistics
import sys
import threading
import time

from load_common import (MIB, ServerCopy, authorised, exchange, resident_mb, server_binary, status_field,
                         take_locks, wrk_rate)

ROUNDS = 3
SECONDS = 5
DEVICES = 600
QUERY = "?order=24238019&position=24237774"
GOAL = 0.50
BATCH_CLIENTS = 8
BATCH_SECONDS = 10
PEAK_GOAL_MB = 512


def sku_rate(url, token):
    return wrk_rate(url, authorised(token), 64, "%ds" % SECONDS)


def reader_headers(token):
    return {**authorised(token), "User-Type": "3"}


def shown(status):
    return str(status) if status else "none"


async def device(port, token, mark, stop, statuses):
    method, route = (("POST", "/api/v1/discount/order/position/found") if mark
                     else ("GET", "/api/v1/discount/order/position"))
    headers = reader_headers(token)
    while not stop.is_set():
        try:
            status, _ = await exchange(port, method, route + QUERY, headers)
            statuses[method + " " + shown(status)] += 1
        except OSError:
            statuses["failed"] += 1
            await asyncio.sleep(0.01)


def batch_body():
    element = '{"order":"24238019","position":"24237774"},'
    count = (MIB - 20) // len(element)
    return ('{"positions":[' + element * count)[:-1].encode() + b"]}"


async def batches(port, token, pid):
    body, headers = batch_body(), reader_headers(token)
    statuses, peak = collections.Counter(), [0.0]
    until = time.monotonic() + BATCH_SECONDS

    async def client():
        while time.monotonic() < until:
            try:
                status, _ = await exchange(port, "POST", "/api/v1/discount/order/positions", headers, body)
                statuses[shown(status)] += 1
            except OSError:
                statuses["failed"] += 1

    async def sample():
        while time.monotonic() < until + 1:
            peak[0] = max(peak[0], resident_mb(pid))
            await asyncio.sleep(0.02)

    await asyncio.gather(sample(), *[client() for _ in range(BATCH_CLIENTS)])
    return statuses, peak[0]


def load(port, token, stop, statuses):
    async def run():
        await asyncio.gather(*[device(port, token, i % 10 == 9, stop, statuses) for i in range(DEVICES)])
    asyncio.run(run())


def main():
    binary = sys.argv[1] if len(sys.argv) > 1 else server_binary()
    take_locks()
    with ServerCopy(binary, "locked-load", data_folder=True) as server:
        port, token = server.port, server.token
        database = os.path.join(server.work, "data", "mpserver.db")
        sku = "http://127.0.0.1:%d/api/v1/sku?scancode=2103203471016" % port

        quiet, loaded, most = [], [], 0
        statuses = collections.Counter()
        for round_number in range(1, ROUNDS + 1):
            quiet.append(sku_rate(sku, token))
            holder = sqlite3.connect(database, isolation_level=None)
            holder.execute("BEGIN IMMEDIATE")
            stop = threading.Event()
            devices = threading.Thread(target=load, args=(port, token, stop, statuses))
            devices.start()
            time.sleep(1)  # the devices fill the executor's places
            sampling = threading.Event()

            def sample():
                nonlocal most
                while not sampling.is_set():
                    most = max(most, status_field(server.pid, "Threads"))
                    time.sleep(0.02)
            sampler = threading.Thread(target=sample)
            sampler.start()
            loaded.append(sku_rate(sku, token))
            sampling.set()
            sampler.join()
            stop.set()
            devices.join()
            holder.execute("ROLLBACK")
            holder.close()
            print("  round %d  quiet %8.0f req/s  locked, %d devices %8.0f req/s" %
                  (round_number, quiet[-1], DEVICES, loaded[-1]))

        ratio = statistics.median(loaded) / statistics.median(quiet)
        print("GET sku, wrk -t2 -c64 -d%ds, %d rounds alternating" % (SECONDS, ROUNDS))
        print("median quiet %.0f req/s, locked %.0f req/s, ratio %.2f (goal >= %.2f)" %
              (statistics.median(quiet), statistics.median(loaded), ratio, GOAL))
        print("most threads of the server under load: %d" % most)
        print("the devices' answers: %s" % dict(sorted(statuses.items())))

        holder = sqlite3.connect(database, isolation_level=None)
        holder.execute("BEGIN IMMEDIATE")
        before = resident_mb(server.pid)
        answers, peak = asyncio.run(batches(port, token, server.pid))
        holder.execute("ROLLBACK")
        holder.close()
        print("%d clients posting 1 MiB batches for %d s, database locked: %s" %
              (BATCH_CLIENTS, BATCH_SECONDS, dict(sorted(answers.items()))))
        print("resident before %.0f MB, peak %.0f MB (goal < %d)" % (before, peak, PEAK_GOAL_MB))
        return 0 if ratio >= GOAL and peak < PEAK_GOAL_MB else 1


if __name__ == "__main__":
    sys.exit(main())
