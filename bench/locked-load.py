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
import fcntl
import os
import re
import shutil
import socket
import sqlite3
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
ROUNDS = 3
SECONDS = 5
DEVICES = 600
QUERY = "?order=24238019&position=24237774"
GOAL = 0.50
MIB = 1024 * 1024
BATCH_CLIENTS = 8
BATCH_SECONDS = 10
PEAK_GOAL_MB = 512


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def thread_count(pid):
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith("Threads:"):
                return int(line.split()[1])
    return 0


def wrk_rate(url, token):
    out = subprocess.run(["wrk", "-t2", "-c64", "-d%ds" % SECONDS, "-H", "Connection: close",
                          "-H", "Authentication: LLH-Axout " + token, "-H", "Version: 2.57", url],
                         check=True, capture_output=True, text=True).stdout
    if "Non-2xx" in out:
        raise RuntimeError("GET sku answered other than 2xx:\n" + out)
    return float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1))


async def device(port, token, mark, stop, statuses):
    route = ("POST /api/v1/discount/order/position/found" if mark
             else "GET /api/v1/discount/order/position") + QUERY
    head = ("%s HTTP/1.1\r\nHost: x\r\nConnection: close\r\nAuthentication: LLH-Axout %s\r\n"
            "Version: 2.57\r\nUser-Type: 3\r\nContent-Length: 0\r\n\r\n" % (route, token)).encode()
    while not stop.is_set():
        try:
            reader, writer = await asyncio.open_connection("127.0.0.1", port)
            writer.write(head)
            answer = await reader.read()
            writer.close()
            match = re.match(rb"HTTP/1\.1 (\d+)", answer)
            statuses[("POST " if mark else "GET ") + (match.group(1).decode() if match else "none")] += 1
        except OSError:
            statuses["failed"] += 1
            await asyncio.sleep(0.01)


def resident_mb(pid):
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return 0.0


def batch_body():
    element = '{"order":"24238019","position":"24237774"},'
    count = (MIB - 20) // len(element)
    return ('{"positions":[' + element * count)[:-1].encode() + b"]}"


async def batches(port, token, pid):
    body = batch_body()
    head = ("POST /api/v1/discount/order/positions HTTP/1.1\r\nHost: x\r\nConnection: close\r\n"
            "Authentication: LLH-Axout %s\r\nVersion: 2.57\r\nUser-Type: 3\r\n"
            "Content-Length: %d\r\n\r\n" % (token, len(body))).encode()
    statuses, peak = collections.Counter(), [0.0]
    until = time.monotonic() + BATCH_SECONDS

    async def client():
        while time.monotonic() < until:
            try:
                reader, writer = await asyncio.open_connection("127.0.0.1", port)
                writer.write(head + body)
                await writer.drain()
                answer = await reader.read()
                writer.close()
                match = re.match(rb"HTTP/1\.1 (\d+)", answer)
                statuses[match.group(1).decode() if match else "none"] += 1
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
    binary = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build-bench", "mpserver")
    if not os.path.exists(binary):
        binary = os.path.join(ROOT, "build", "mpserver")
    work = tempfile.mkdtemp(prefix="locked-load.")
    locks = [open("/tmp/mp-e2e.lock", "w"), open("/tmp/mp-e2e-server.lock", "w")]
    for lock in locks:
        fcntl.flock(lock, fcntl.LOCK_EX)
    server = None
    try:
        shutil.copy(binary, os.path.join(work, "mpserver"))
        port = free_port()
        with open(os.path.join(work, "settings.txt"), "w") as settings:
            settings.write("%d\n" % port)
        env = dict(os.environ, MP_DATA_DIR=os.path.join(work, "data"))
        server = subprocess.Popen(["./mpserver", "settings.txt"], cwd=work, stdin=subprocess.PIPE, env=env,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for _ in range(300):
            try:
                socket.create_connection(("127.0.0.1", port), 0.1).close()
                break
            except OSError:
                time.sleep(0.1)
        login = urllib.request.Request("http://127.0.0.1:%d/api/v1/login?login=stepanova&password=240915" % port,
                                       headers={"Version": "2.57"})
        token = re.search(r'"token":"([0-9A-F]+)"', urllib.request.urlopen(login).read().decode()).group(1)
        sku = "http://127.0.0.1:%d/api/v1/sku?scancode=2103203471016" % port

        quiet, loaded, most = [], [], 0
        statuses = collections.Counter()
        for round_number in range(1, ROUNDS + 1):
            quiet.append(wrk_rate(sku, token))
            holder = sqlite3.connect(os.path.join(work, "data", "mpserver.db"), isolation_level=None)
            holder.execute("BEGIN IMMEDIATE")
            stop = threading.Event()
            devices = threading.Thread(target=load, args=(port, token, stop, statuses))
            devices.start()
            time.sleep(1)  # the devices fill the executor's places
            sampling = threading.Event()

            def sample():
                nonlocal most
                while not sampling.is_set():
                    most = max(most, thread_count(server.pid))
                    time.sleep(0.02)
            sampler = threading.Thread(target=sample)
            sampler.start()
            loaded.append(wrk_rate(sku, token))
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

        holder = sqlite3.connect(os.path.join(work, "data", "mpserver.db"), isolation_level=None)
        holder.execute("BEGIN IMMEDIATE")
        before = resident_mb(server.pid)
        answers, peak = asyncio.run(batches(port, token, server.pid))
        holder.execute("ROLLBACK")
        holder.close()
        print("%d clients posting 1 MiB batches for %d s, database locked: %s" %
              (BATCH_CLIENTS, BATCH_SECONDS, dict(sorted(answers.items()))))
        print("resident before %.0f MB, peak %.0f MB (goal < %d)" % (before, peak, PEAK_GOAL_MB))
        return 0 if ratio >= GOAL and peak < PEAK_GOAL_MB else 1
    finally:
        if server is not None:
            try:
                server.communicate(b"halt\n", timeout=10)
            except subprocess.TimeoutExpired:
                server.kill()
                server.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
