#!/usr/bin/env python3
"""The cost of a login, now that a login verifies the password's slow hash.

Against one copy of the server (demonstration accounts, no data folder), one request at a
time on a fresh connection each, interleaved so that all three meet the same machine:
a first login (the manager logged out before it, so the password's hash is verified), a
login of a manager who is logged in (the session remembers the verified password), and
GET sku as the reference. Prints the median and p99 of each and the ratios of the
medians to GET sku's. Goal: the median login within 20 ms.

Usage: bench/login-load.py [server binary]; starts the copy in a temporary directory
under the end-to-end locks, stops it by "halt", and kills only what it started.
"""
import http.client
import re
import statistics
import sys
import time

from load_common import ServerCopy, authorised, server_binary, take_locks

ROUNDS = 40        # first logins; each round also runs REPEATS of the others
REPEATS = 5
GOAL_MS = 20.0


def timed_get(port, target, headers):
    """One GET on its own connection: (milliseconds, status, body)."""
    started = time.perf_counter()
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
    connection.request("GET", target, headers=headers)
    answer = connection.getresponse()
    body = answer.read()
    connection.close()
    return (time.perf_counter() - started) * 1000, answer.status, body


def figures(times):
    ordered = sorted(times)
    return statistics.median(ordered), ordered[min(len(ordered) - 1, int(len(ordered) * 0.99))]


def main():
    binary = sys.argv[1] if len(sys.argv) > 1 else server_binary()
    take_locks()
    with ServerCopy(binary, "login-load", unset=("MP_DATA_DIR",)) as server:
        port = server.port
        version = {"Version": "2.57"}
        login = "/api/v1/login?login=%s&password=240915"
        reader = authorised(server.token)

        first, again, sku = [], [], []
        for _ in range(ROUNDS):
            # zakharova logs in afresh: her session ended with the logout before.
            ms, status, body = timed_get(port, login % "zakharova", version)
            assert status == 200, status
            first.append(ms)
            own = authorised(re.search(rb'"token":"([0-9A-F]+)"', body).group(1).decode())
            for _ in range(REPEATS):
                ms, status, _ = timed_get(port, login % "stepanova", version)
                assert status == 200, status
                again.append(ms)
                ms, status, _ = timed_get(port, "/api/v1/sku?scancode=2109800015585", reader)
                assert status == 200, status
                sku.append(ms)
            assert timed_get(port, "/api/v1/logout", own)[1] == 200

        sku_p50, sku_p99 = figures(sku)
        print("%-36s %9s %9s %9s" % ("", "p50 ms", "p99 ms", "p50/sku"))
        for name, times in (("first login (hash verified)", first),
                            ("login while logged in", again), ("GET sku (reference)", sku)):
            p50, p99 = figures(times)
            print("%-36s %9.2f %9.2f %9.1f" % ("%s, %d" % (name, len(times)), p50, p99, p50 / sku_p50))
        ok = figures(again)[0] <= GOAL_MS
        print("login goal (p50 <= %.0f ms while logged in): %s" % (GOAL_MS, "met" if ok else "MISSED"))
        return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
