"""Loopback ports for the Python tests, chosen as the C++ tests choose them."""

import random
import socket


def free_port():
    """A loopback port that was free when asked, at random below the ephemeral range: a
    port from that range may meanwhile become the local end of another test's connection,
    and the server's bind would then fail."""
    with open("/proc/sys/net/ipv4/ip_local_port_range") as ports:
        ephemeral_low = int(ports.read().split()[0])
    for _ in range(1000):
        port = random.randrange(10000, max(11000, ephemeral_low))
        with socket.socket() as probe:
            try:
                probe.bind(("127.0.0.1", port))
            except OSError:
                continue
            return port
    raise OSError("no free loopback port")
