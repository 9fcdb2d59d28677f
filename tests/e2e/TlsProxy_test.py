#!/usr/bin/python3
"""The server behind nginx over TLS, as the shipped site file sets it up.

The server runs with MP_LISTEN_ADDRESS=127.0.0.1 and MP_TRUSTED_PROXIES=127.0.0.1; nginx
runs the sample site file (its ports, certificate and log paths moved into a temporary
directory) with a self-signed certificate that openssl makes here. Clients connect over
HTTPS from several loopback addresses (127.0.0.5, ...), so the server can only tell them
apart by what the proxy says: they log in, save an order and are throttled.

Usage: TlsProxy_test.py <server binary> <packaging/nginx-site.conf> <docs/order.json>
"""

import fcntl
import http.client
import json
import os
import shutil
import socket
import ssl
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "testing"))
from ports import free_port  # noqa: E402

BINARY = SITE = ORDER_JSON = None  # set from the command line
# Only one server may run on the machine: the end-to-end tests share this lock.
MACHINE_LOCK = "/tmp/mp-e2e-server.lock"
VERSION = {"Version": "2.57"}
RIGHT_PASSWORD = "240915"


def accepts(address, port):
    try:
        socket.create_connection((address, port), timeout=1).close()
        return True
    except OSError:
        return False


def wait_port(port, process, what):
    deadline = time.monotonic() + 15
    while not accepts("127.0.0.1", port):
        if process.poll() is not None or time.monotonic() > deadline:
            raise RuntimeError(what + " did not start")
        time.sleep(0.05)


def site_file(directory, nginx_port, server_port):
    """The sample site file with its ports and paths moved into directory."""
    with open(SITE) as file:
        text = file.read()
    moves = [
        ("listen 443 ssl;", "listen 127.0.0.1:%d ssl;" % nginx_port),
        ("listen [::]:443 ssl;", ""),
        ("/etc/ssl/certs/mpserver.crt", os.path.join(directory, "cert.pem")),
        ("/etc/ssl/private/mpserver.key", os.path.join(directory, "key.pem")),
        ("/var/log/nginx/mpserver.access.log", os.path.join(directory, "access.log")),
        ("http://127.0.0.1:8080;", "http://127.0.0.1:%d;" % server_port),
    ]
    for old, new in moves:
        if old not in text:
            raise RuntimeError("the site file no longer holds " + old)
        text = text.replace(old, new)
    return text


class TlsProxy(unittest.TestCase):
    def setUp(self):
        self.lock = open(MACHINE_LOCK, "a")
        self.addCleanup(self.lock.close)
        fcntl.flock(self.lock, fcntl.LOCK_EX)
        self.dir = tempfile.mkdtemp(prefix="mpserver-tls-")
        self.addCleanup(shutil.rmtree, self.dir, ignore_errors=True)
        self.server_port = free_port()
        self.nginx_port = free_port()
        path = lambda name: os.path.join(self.dir, name)
        subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                        "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2",
                        "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                        "-keyout", path("key.pem"), "-out", path("cert.pem")],
                       check=True, capture_output=True)

        shutil.copy(BINARY, path("mpserver"))
        with open(path("settings.txt"), "w") as settings:
            settings.write("%d\n" % self.server_port)
        env = dict(os.environ, MP_LISTEN_ADDRESS="127.0.0.1", MP_TRUSTED_PROXIES="127.0.0.1")
        env.pop("MP_DATA_DIR", None)
        self.console = open(path("console.txt"), "w")
        self.server = subprocess.Popen([path("mpserver"), "settings.txt"], cwd=self.dir,
                                       env=env, stdin=subprocess.PIPE, stdout=self.console)
        self.addCleanup(self.stop_server)
        wait_port(self.server_port, self.server, "the server")

        with open(path("site.conf"), "w") as site:
            site.write(site_file(self.dir, self.nginx_port, self.server_port))
        with open(path("nginx.conf"), "w") as conf:
            conf.write("""daemon off;
master_process off;
pid %(d)s/nginx.pid;
error_log %(d)s/nginx-error.log;
events { worker_connections 64; }
http {
  client_body_temp_path %(d)s/body;
  proxy_temp_path %(d)s/proxy;
  include %(d)s/site.conf;
}
""" % {"d": self.dir})
        self.nginx = subprocess.Popen(["nginx", "-p", self.dir, "-c", path("nginx.conf"),
                                       "-e", path("nginx-error.log")])
        self.addCleanup(self.stop_nginx)
        wait_port(self.nginx_port, self.nginx, "nginx")
        self.tls = ssl.create_default_context(cafile=path("cert.pem"))

    def stop_nginx(self):
        self.nginx.terminate()
        self.nginx.wait(timeout=15)

    def stop_server(self):
        try:
            if self.server.poll() is None:
                self.server.communicate(b"halt\n", timeout=15)
        except subprocess.TimeoutExpired:
            self.server.kill()
            self.server.wait()
        self.console.close()

    def request(self, client, method, target, headers, body=None):
        """One HTTPS request through nginx from the loopback address client."""
        connection = http.client.HTTPSConnection("127.0.0.1", self.nginx_port, timeout=60,
                                                 context=self.tls, source_address=(client, 0))
        try:
            connection.request(method, "/api/v1/" + target, body=body, headers=headers)
            answer = connection.getresponse()
            return answer.status, answer.getheader("Retry-After"), answer.read()
        finally:
            connection.close()

    def login(self, client, login, password):
        return self.request(client, "GET", "login?login=%s&password=%s" % (login, password),
                            VERSION)

    def log_lines(self, until):
        """The log's lines once until(lines) holds: the log's writer runs behind requests."""
        deadline = time.monotonic() + 15
        while True:
            with open(os.path.join(self.dir, "mpserver.log"), "rb") as log:
                lines = log.read().decode("cp1251").split("\r\n")
            if until(lines) or time.monotonic() > deadline:
                return lines
            time.sleep(0.05)

    def test_login_save_and_throttling_through_https(self):
        # Login and a saved order through TLS.
        status, _, body = self.login("127.0.0.5", "zakharova", RIGHT_PASSWORD)
        self.assertEqual(status, 200)
        answer = json.loads(body)
        manager = dict(VERSION, **{"Authentication": "LLH-Axout " + answer["token"],
                                   "User-Type": str(answer["type"]),
                                   "Content-Type": "application/json"})
        with open(ORDER_JSON, "rb") as order:
            status, _, body = self.request("127.0.0.5", "POST", "order", manager, order.read())
        self.assertEqual(status, 200, body)
        self.assertIn(b"filename", body)

        # 20 wrong passwords from one client address, then even the right one is refused,
        # while another client behind the same proxy still logs in.
        for attempt in range(20):
            status, _, _ = self.login("127.0.0.6", "stepanova", "999111")
            self.assertEqual(status, 403, attempt)
        for _ in range(2):
            status, retry_after, body = self.login("127.0.0.6", "stepanova", RIGHT_PASSWORD)
            self.assertEqual(status, 429)
            self.assertEqual(body, b"")
            self.assertTrue(3500 < int(retry_after) <= 3600, retry_after)
        self.assertEqual(self.login("127.0.0.7", "stepanova", RIGHT_PASSWORD)[0], 200)

        # One account guessed from many addresses: 50 failures, then it is refused anywhere.
        for last in range(10, 60):
            status, _, _ = self.login("127.0.0.%d" % last, "volkova", "999111")
            self.assertEqual(status, 403, last)
        self.assertEqual(self.login("127.0.0.60", "volkova", RIGHT_PASSWORD)[0], 429)

        lines = self.log_lines(lambda lines: any(line.endswith(" volkova (127.0.0.60)")
                                                 for line in lines))
        self.assertTrue(any(line.endswith("Подключение zakharova") for line in lines))
        refusals = [line for line in lines if "429 - Слишком много попыток входа:" in line]
        self.assertEqual(len(refusals), 2, refusals)  # one per run: the address, the account
        self.assertTrue(refusals[0].endswith(" stepanova (127.0.0.6)"), refusals[0])
        self.assertTrue(refusals[1].endswith(" volkova (127.0.0.60)"), refusals[1])
        forbidden = [line for line in lines if "403 - Доступ запрещен:" in line]
        self.assertEqual(len(forbidden), 70)
        self.assertTrue(all(line.endswith(" (127.0.0.6)") for line in forbidden[:20]))
        self.assertFalse(any("999111" in line for line in lines))

        # Only the proxy reaches the server: it listens on 127.0.0.1 alone.
        self.assertFalse(accepts("127.0.0.2", self.server_port))


if __name__ == "__main__":
    BINARY, SITE, ORDER_JSON = sys.argv[1:4]
    unittest.main(argv=sys.argv[:1], verbosity=2)
