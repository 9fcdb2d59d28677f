#!/usr/bin/env python3
"""Memory under the largest bodies the server takes, and after them.

One burst against a copy of the server: 24 managers' saves of 1 MiB bodies at once from
eight loopback addresses (half of them real orders of about 2,400 positions, half 1 MiB of
"{}" values, the costliest body to parse), repeated for as long as the slow clients send,
and 600 clients without a token that each announce a 1 MiB body and send it slowly over
8 s (refused at their header). Prints the answers by status, the
peak resident size during the burst, and how the resident size falls in the 10 s after
it. Goals: peak under 512 MB; below 64 MB within 10 s.

Usage: bench/memory-load.py [server binary]; starts the copy in a temporary directory
under the end-to-end locks, stops it by "halt", and kills only what it started.
"""
import asyncio
import collections
import sys
import time

from load_common import MIB, ServerCopy, answer_status, exchange, resident_mb, server_binary, take_locks

SAVERS = 24
SLOW_CLIENTS = 600
SLOW_SECONDS = 8.0
FALL_SECONDS = 10.0
PEAK_GOAL_MB = 512
FALL_GOAL_MB = 64

POSITION = (
    '{"scancode":"2103201591693","quantity":"1","price":"1308.75","realPrice":"1483.25",'
    '"sourcePrice":"1745.00","sum":"1308.75","discountProc":"25","discountType":"3",'
    '"discountSkuCard":"","discountOnOrder":"0.00","discountOnCard":"0.00",'
    '"vipGroupDiscount":"0.00","bonus":"0.00","bonusPerItem":"0.00","comment":"",'
    '"manager":{"id":"012400000015","fio":"Stepanova"}}')


def order_body():
    """Order 675 saved again, with as many positions as fit into 1 MiB."""
    head = ('{"filename":"675","sum":"1308.75","manager":{"id":"012400000015","fio":"Stepanova"},'
            '"buyer":{"fio":"","card":"","phone":""},"positions":[')
    count = (MIB - len(head) - 2) // (len(POSITION) + 1)
    return (head + ",".join([POSITION] * count) + "]}").encode()


def flood_body():
    """1 MiB of empty objects in one list."""
    head, tail = '{"filename":"","positions":[', "{}]}"
    return (head + "{}," * ((MIB - len(head) - len(tail)) // 3) + tail).encode()


async def saver(port, headers, body, source, until, statuses):
    while time.monotonic() < until:
        try:
            status, _ = await exchange(port, "POST", "/api/v1/order", headers, body, source)
            statuses[status] += 1
        except OSError:
            statuses[0] += 1


async def slow_client(port, statuses):
    """Announces 1 MiB and sends it over SLOW_SECONDS, unless answered first."""
    try:
        reader, writer = await asyncio.open_connection("127.0.0.1", port)
        writer.write(b"POST /api/v1/order HTTP/1.1\r\nHost: x\r\nContent-Length: %d\r\n\r\n" % MIB)
        await writer.drain()
        chunk, steps = b"{" * (MIB // 32), 32
        answer = asyncio.ensure_future(reader.read())
        for _ in range(steps):
            done, _ = await asyncio.wait([answer], timeout=SLOW_SECONDS / steps)
            if done:
                break
            writer.write(chunk)
            await writer.drain()
        data = await asyncio.wait_for(answer, 20)
        writer.close()
        statuses[answer_status(data)] += 1
    except (OSError, asyncio.TimeoutError):
        statuses[0] += 1


async def burst(port, headers, pid):
    peak = [0.0]

    async def sample(until):
        while time.monotonic() < until:
            peak[0] = max(peak[0], resident_mb(pid))
            await asyncio.sleep(0.02)

    bodies = [order_body(), flood_body()]
    saves, slow = collections.Counter(), collections.Counter()
    until = time.monotonic() + SLOW_SECONDS
    sampler = asyncio.ensure_future(sample(until + 5))
    # From eight addresses: the bodies of one address may hold only a quarter of the budget.
    tasks = [saver(port, headers, bodies[i % 2], "127.0.0.%d" % (1 + i % 8), until, saves)
             for i in range(SAVERS)]
    tasks += [slow_client(port, slow) for _ in range(SLOW_CLIENTS)]
    await asyncio.gather(*tasks)
    sampler.cancel()
    return saves, slow, max(peak[0], resident_mb(pid, "VmHWM"))


def main():
    binary = sys.argv[1] if len(sys.argv) > 1 else server_binary()
    take_locks()
    with ServerCopy(binary, "memory-load") as server:
        before = resident_mb(server.pid)
        saves, slow, peak = asyncio.run(burst(server.port, server.headers, server.pid))
        ended = time.monotonic()
        fell_at, samples = None, []
        while time.monotonic() - ended < FALL_SECONDS:
            rss = resident_mb(server.pid)
            samples.append(rss)
            if fell_at is None and rss < FALL_GOAL_MB:
                fell_at = time.monotonic() - ended
            time.sleep(0.1)

        print("%d saves of 1 MiB at a time (orders and floods of {}) for %.0f s: %s" %
              (SAVERS, SLOW_SECONDS, dict(sorted(saves.items()))))
        print("%d slow clients, 1 MiB each over %.0f s: %s" % (SLOW_CLIENTS, SLOW_SECONDS, dict(sorted(slow.items()))))
        print("resident before %.0f MB, peak %.0f MB (goal < %d), after the burst %.0f MB, at %.0f s %.0f MB" %
              (before, peak, PEAK_GOAL_MB, samples[0], FALL_SECONDS, samples[-1]))
        print("below %d MB after %s" % (FALL_GOAL_MB, "%.1f s" % fell_at if fell_at is not None else "more than %.0f s" % FALL_SECONDS))
        ok = peak < PEAK_GOAL_MB and fell_at is not None
        print("memory goals: %s" % ("met" if ok else "MISSED"))
        return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
