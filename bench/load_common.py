"""Shared by the Python load scripts: the server binary to load, the end-to-end locks, a
copy of the server in a temporary directory, one HTTP exchange on its own connection, the
fields of /proc/<pid>/status and the rate of a wrk run."""
import asyncio
import fcntl
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import urllib.request

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "testing"))
from ports import free_port  # noqa: E402

MIB = 1024 * 1024
VERSION = "2.57"
PASSWORD = "240915"


def server_binary():
    """The benchmark build of the server, else the normal one."""
    binary = os.path.join(ROOT, "build-bench", "mpserver")
    return binary if os.path.exists(binary) else os.path.join(ROOT, "build", "mpserver")


_locks = []


def take_locks():
    """The shared end-to-end lock, then the lock the test fixture holds while a server copy
    runs: no other copy of the server starts meanwhile. Held until the script ends."""
    for path in ("/tmp/mp-e2e.lock", "/tmp/mp-e2e-server.lock"):
        lock = open(path, "w")
        fcntl.flock(lock, fcntl.LOCK_EX)
        _locks.append(lock)


def status_field(pid, name):
    """The number in the field name of /proc/<pid>/status (kB for the sizes); 0 without it."""
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith(name + ":"):
                return int(line.split()[1])
    return 0


def resident_mb(pid, field="VmRSS"):
    return status_field(pid, field) / 1024


def answer_status(answer):
    """The status of a raw HTTP answer; 0 when it has no status line."""
    match = re.match(rb"HTTP/1\.1 (\d+)", answer)
    return int(match.group(1)) if match else 0


async def exchange(port, method, target, headers, body=b"", source=None):
    """One request on its own connection ("Connection: close"), from the loopback address
    source when given; returns (status, length of the answer's body)."""
    reader, writer = await asyncio.open_connection("127.0.0.1", port, limit=4 * MIB,
                                                   local_addr=(source, 0) if source else None)
    head = "%s %s HTTP/1.1\r\nHost: x\r\nConnection: close\r\n" % (method, target)
    head += "".join("%s: %s\r\n" % item for item in headers.items())
    head += "Content-Length: %d\r\n\r\n" % len(body)
    writer.write(head.encode() + body)
    await writer.drain()
    answer = await reader.read()
    writer.close()
    return answer_status(answer), len(answer) - answer.find(b"\r\n\r\n") - 4


def authorised(token):
    """The headers of a request with the session token."""
    return {"Authentication": "LLH-Axout " + token, "Version": VERSION}


def login(port, name="stepanova"):
    """Logs the account in; returns the session's token."""
    request = urllib.request.Request("http://127.0.0.1:%d/api/v1/login?login=%s&password=%s" %
                                     (port, name, PASSWORD), headers={"Version": VERSION})
    answer = urllib.request.urlopen(request).read().decode()
    return re.search(r'"token":"([0-9A-F]+)"', answer).group(1)


def wrk_rate(url, headers, connections, duration, script=None):
    """requests/s of wrk -t2 with "Connection: close" on url; fails when an answer was not
    2xx."""
    command = ["wrk", "-t2", "-c%d" % connections, "-d" + duration, "-H", "Connection: close"]
    for item in headers.items():
        command += ["-H", "%s: %s" % item]
    if script is not None:
        command += ["-s", script]
    report = subprocess.run(command + [url], check=True, capture_output=True, text=True).stdout
    if "Non-2xx" in report:
        raise RuntimeError("wrk on %s: some answers were not 2xx:\n%s" % (url, report))
    return float(re.search(r"Requests/sec:\s+([\d.]+)", report).group(1))


class ServerCopy:
    """A copy of binary in a temporary directory (prefix name), on a free loopback port,
    its console on a pipe; logged in as the manager stepanova, whose token and headers for
    saves it keeps. unset: environment variables the copy runs without; data_folder: the
    copy keeps its data in the folder "data" of its directory, or in the folder it names.
    started_s: the seconds from the start of the process until its port took a connection.
    Stopped by "halt", killed only when that does not end it; a with block stops it at its
    end."""

    def __init__(self, binary, name, unset=(), data_folder=False):
        self.work = tempfile.mkdtemp(prefix=name + ".")
        self.process = None
        try:
            shutil.copy(binary, os.path.join(self.work, "mpserver"))
            self.port = free_port()
            with open(os.path.join(self.work, "settings.txt"), "w") as settings:
                settings.write("%d\n" % self.port)
            env = {k: v for k, v in os.environ.items() if k not in unset}
            if data_folder:
                env["MP_DATA_DIR"] = data_folder if isinstance(data_folder, str) else os.path.join(self.work, "data")
            start = time.monotonic()
            self.process = subprocess.Popen(["./mpserver", "settings.txt"], cwd=self.work, env=env,
                                            stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                            stderr=subprocess.DEVNULL)
            self.pid = self.process.pid
            for _ in range(3000):
                try:
                    socket.create_connection(("127.0.0.1", self.port), 0.1).close()
                    break
                except OSError:
                    time.sleep(0.01)
            self.started_s = time.monotonic() - start
            self.token = login(self.port)
            self.headers = {**authorised(self.token), "User-Type": "4", "Content-Type": "application/json"}
        except BaseException:
            self.stop()
            raise

    def stop(self):
        if self.process is not None:
            try:
                self.process.communicate(b"halt\n", timeout=20)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
            self.process = None
        shutil.rmtree(self.work, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.stop()
