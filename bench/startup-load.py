#!/usr/bin/env python3
"""Start-up with a big order book in the data folder.

A data folder is made by a copy of the server (its schema and demonstration data), then
BOOK orders of 5 lines are added to its database directly, as saves would have stored
them. Each server binary given (the current build by default; a second one, for example
built from an earlier commit, is measured in the same run for a before/after) is then
started on that folder ROUNDS times, alternating, and timed from the start of its process
until its port takes a connection (it listens once every data set is loaded); the medians
and the spread are printed, and the peak resident size after the start.
Goal: 100,000 orders load in <= 3 s.

Usage: bench/startup-load.py [binary [reference binary]]; every copy runs in a temporary
directory under the end-to-end locks, is stopped by "halt", and only what it started is
killed. STARTUP_LOAD_BOOK (default 100000) sets the number of orders.
"""
import os
import shutil
import sqlite3
import statistics
import sys
import tempfile

from load_common import ServerCopy, resident_mb, server_binary, take_locks

BOOK = int(os.environ.get("STARTUP_LOAD_BOOK", "100000"))
LINES = 5
ROUNDS = 5
GOAL_S = 3.0

LINE = ("2109800015585", "1.5", "955.50", "1023.75", "1365.00", "1433.25", "30", "3", "",
        "0.00", "0.00", "0.00", "0.00", "0.00", "", "012400000015", "Степанова")


def make_folder(binary, folder):
    """The data folder of a fresh copy, then BOOK orders of LINES lines added to it."""
    with ServerCopy(binary, "startup-load", unset=("MP_ORDER_DAYS",), data_folder=folder):
        pass
    database = sqlite3.connect(os.path.join(folder, "mpserver.db"))
    with database:
        first = database.execute("SELECT coalesce(max(id), 0) + 1 FROM orders").fetchone()[0]
        number = 100000
        for i in range(BOOK):
            order_id = first + i
            name = str(number + i)
            database.execute(
                'INSERT INTO orders (id, "filename", "number", "date", "sum", managerId, '
                "managerFio, buyerFio, buyerCard, buyerPhone) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                (order_id, name, name, "241218 14:25", "7166.25", "012400000015", "Степанова",
                 "Иванов", "2701200002028", "9032223344"))
            database.executemany(
                "INSERT INTO order_positions VALUES (?, ?, " + ", ".join("?" * len(LINE)) + ")",
                [(order_id, line) + LINE for line in range(LINES)])
        database.execute("UPDATE counters SET value = ? WHERE name = 'nextOrderNumber'",
                         (number + BOOK,))
    database.close()


def main():
    binaries = sys.argv[1:] or [server_binary()]
    take_locks()
    work = tempfile.mkdtemp(prefix="startup-load.")
    try:
        folder = os.path.join(work, "data")
        make_folder(binaries[0], folder)
        size = os.path.getsize(os.path.join(folder, "mpserver.db")) / (1024 * 1024)
        print("Start-up with %d orders of %d lines in the data folder (%.0f MB), %d starts each" %
              (BOOK, LINES, size, ROUNDS))
        times = {binary: [] for binary in binaries}
        peaks = {binary: [] for binary in binaries}
        for _ in range(ROUNDS):
            for binary in binaries:
                with ServerCopy(binary, "startup-load", unset=("MP_ORDER_DAYS",), data_folder=folder) as server:
                    times[binary].append(server.started_s)
                    peaks[binary].append(resident_mb(server.pid, "VmHWM"))
        for binary in binaries:
            print("== %s" % binary)
            print("  start-up %.2f s (median of %d, %.2f to %.2f; goal <= %.1f s), peak resident %.0f MB" %
                  (statistics.median(times[binary]), ROUNDS, min(times[binary]), max(times[binary]),
                   GOAL_S, statistics.median(peaks[binary])))
        if len(binaries) > 1:
            print("first/second: %.2fx" % (statistics.median(times[binaries[0]]) /
                                           statistics.median(times[binaries[1]])))
        met = statistics.median(times[binaries[0]]) <= GOAL_S
        print("start-up goal (first binary): %s" % ("met" if met else "MISSED"))
        return 0 if met else 1
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
