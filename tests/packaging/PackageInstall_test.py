#!/usr/bin/python3
"""The Debian package as dpkg installs it: into a scratch root, an overlay of this machine's
root file system in a mount namespace of the test's own, so the machine itself does not
change. After the maintainer scripts: who owns what and with which mode, what the service
account may write, and that the installed server, run as the unit runs it (its account,
umask and data folder, a /proc that shows only the account's own processes and no system
files), writes its log through the link into /var/log/mpserver and answers root's
`mpserver --command` from any folder, that logrotate rotates that log, and what removing
and purging the package leave.

Mounting and chroot need root: without it the test reports itself skipped (exit code 77).
Usage: PackageInstall_test.py <path of the .deb>
"""

import os
import shutil
import stat
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "testing"))
from ports import free_port  # noqa: E402

DEB = None  # set from the command line
SKIPPED = 77
NAMESPACE_MARK = "MP_PACKAGE_TEST_NAMESPACE"


def run(*args, **kwargs):
    return subprocess.run(args, capture_output=True, text=True, check=False, **kwargs)


def eventually(read, until):
    """read() once until(value) holds or 5 s have passed: the log's writer runs behind."""
    deadline = time.monotonic() + 5
    while True:
        value = read()
        if until(value) or time.monotonic() > deadline:
            return value
        time.sleep(0.05)


def first_line(path):
    """The file's first line; empty while the log's writer has yet to re-create the file."""
    try:
        with open(path, "rb") as text:
            return text.readline().decode("cp1251")
    except FileNotFoundError:
        return ""


class ScratchRoot:
    """This machine's root file system with a writable layer on top, the package installed."""

    def __init__(self):
        self.work = tempfile.mkdtemp(prefix="mpserver-install-")
        self.root = os.path.join(self.work, "root")
        for name in ("upper", "overlay-work", "root"):
            os.mkdir(os.path.join(self.work, name))
        self.mounts = []
        try:
            self.prepare()
        except Exception:
            self.close()
            raise

    def prepare(self):
        self.mount(self.root, "-t", "overlay", "-o",
                   "lowerdir=/,upperdir={0}/upper,workdir={0}/overlay-work".format(self.work),
                   "overlay")
        # What systemd gives the unit (ProtectProc=invisible, ProcSubset=pid), for everyone.
        self.mount(self.path("proc"), "-t", "proc", "-o", "hidepid=invisible,subset=pid", "proc")
        self.mount(self.path("dev"), "--bind", "/dev")
        self.mount(self.path("tmp"), "-t", "tmpfs", "tmpfs")
        self.mount(self.path("run"), "-t", "tmpfs", "tmpfs")  # no service manager runs here
        shutil.copy(DEB, self.path("tmp/mpserver.deb"))
        self.dpkg("-i", "/tmp/mpserver.deb")

    def mount(self, target, *args):
        result = run("mount", *args, target)
        if result.returncode != 0:
            raise RuntimeError("mount {}: {}".format(" ".join(args), result.stderr))
        self.mounts.append(target)

    def close(self):
        for target in reversed(self.mounts):
            run("umount", "-l", target)
        shutil.rmtree(self.work, ignore_errors=True)

    def path(self, relative):
        return os.path.join(self.root, relative.lstrip("/"))

    def chroot(self, *args, user=None, **kwargs):
        account = ["--userspec=" + user] if user else []
        return run("chroot", *account, self.root, *args, **kwargs)

    def dpkg(self, *args):
        result = self.chroot("dpkg", *args)
        if result.returncode != 0:
            raise RuntimeError("dpkg {}: {}{}".format(" ".join(args), result.stdout, result.stderr))

    def account(self, name):
        """(uid, gid) of an account of the scratch root, None when there is none."""
        entry = self.entry("passwd", name)
        return (int(entry[2]), int(entry[3])) if entry else None

    def group(self, name):
        return int(self.entry("group", name)[2])

    def entry(self, table, name):
        with open(self.path("etc/" + table)) as lines:
            for line in lines:
                fields = line.split(":")
                if fields[0] == name:
                    return fields
        return None


class InstalledPackage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = ScratchRoot()

    @classmethod
    def tearDownClass(cls):
        cls.scratch.close()

    def test_ownership_and_modes(self):
        scratch = self.scratch
        root_ids = (0, 0)
        account = scratch.account("mpserver")
        self.assertIsNotNone(account)
        adm = scratch.group("adm")
        cases = [
            # path, owner and group, mode, kind
            ("usr/lib/mpserver", root_ids, 0o755, stat.S_IFDIR),
            ("usr/lib/mpserver/mpserver", root_ids, 0o755, stat.S_IFREG),
            ("usr/sbin/mpserver", root_ids, 0o755, stat.S_IFREG),
            ("etc/mpserver/settings.txt", root_ids, 0o644, stat.S_IFREG),
            ("var/lib/mpserver", account, 0o750, stat.S_IFDIR),
            ("var/log/mpserver", (account[0], adm), 0o2750, stat.S_IFDIR),
        ]
        for path, (uid, gid), mode, kind in cases:
            with self.subTest(path=path):
                info = os.lstat(scratch.path(path))
                self.assertEqual((info.st_uid, info.st_gid), (uid, gid))
                self.assertEqual(stat.S_IMODE(info.st_mode), mode)
                self.assertEqual(stat.S_IFMT(info.st_mode), kind)
        self.assertEqual(os.readlink(scratch.path("usr/lib/mpserver/mpserver.log")),
                         "/var/log/mpserver/mpserver.log")

    def test_service_account_writes_only_its_data_and_log(self):
        entry = self.scratch.chroot("getent", "passwd", "mpserver").stdout.strip().split(":")
        self.assertLess(int(entry[2]), 1000)  # a system account
        self.assertEqual(entry[6], "/usr/sbin/nologin")
        cases = [
            ("/usr/lib/mpserver", False),
            ("/usr/lib/mpserver/mpserver", False),
            ("/usr/sbin/mpserver", False),
            ("/etc/mpserver/settings.txt", False),
            ("/var/lib/mpserver", True),
            ("/var/log/mpserver", True),
        ]
        for path, writable in cases:
            with self.subTest(path=path):
                test = self.scratch.chroot("test", "-w", path, user="mpserver:mpserver")
                self.assertEqual(test.returncode == 0, writable)

    def test_service_enabled(self):
        self.assertTrue(os.path.islink(self.scratch.path(
            "etc/systemd/system/multi-user.target.wants/mpserver.service")))
        self.assertTrue(os.path.exists(self.scratch.path("tmp/Velmor.lock")))

    def test_installed_server_as_the_unit_runs_it(self):
        scratch = self.scratch
        port = free_port()
        with open(scratch.path("etc/mpserver/settings.txt"), "w") as settings:
            settings.write("{}\n".format(port))
        server = subprocess.Popen(
            ["chroot", "--userspec=mpserver:mpserver", scratch.root, "sh", "-c",
             "umask 0027 && cd /var/lib/mpserver && MP_DATA_DIR=/var/lib/mpserver "
             "exec /usr/lib/mpserver/mpserver /etc/mpserver/settings.txt"],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        try:
            self.check_running_server(server)
        finally:
            if server.poll() is None:
                server.kill()
            output = server.communicate()[0].decode("utf-8", "replace")
        self.assertEqual(server.returncode, 0, output)

    def command(self, line):
        """root's `mpserver --command` from the root folder, as an operator types it."""
        return self.scratch.chroot("sh", "-c", 'cd / && exec mpserver --command "$0"', line)

    def wait_for_answer(self, line):
        deadline = time.monotonic() + 15
        while True:
            answer = self.command(line)
            if answer.returncode == 0 or time.monotonic() > deadline:
                return answer
            time.sleep(0.2)

    def check_running_server(self, server):
        scratch = self.scratch
        log = scratch.path("var/log/mpserver/mpserver.log")
        self.assertIn("Версия 2.25", self.wait_for_answer("v").stdout)
        account = scratch.account("mpserver")

        # The log lies where the link points, in the account's hands, readable by adm.
        info = os.lstat(log)
        self.assertEqual((info.st_uid, info.st_gid), (account[0], scratch.group("adm")))
        self.assertEqual(stat.S_IMODE(info.st_mode), 0o640)
        database = os.lstat(scratch.path("var/lib/mpserver/mpserver.db"))
        self.assertEqual(database.st_uid, account[0])
        self.assertEqual(stat.S_IMODE(database.st_mode), 0o640)

        # "clear log" re-creates the file behind the link; the link stays.
        self.assertEqual(self.command("clear log").returncode, 0)
        first = eventually(lambda: first_line(log), bool)
        self.assertIn("Лог-файл /var/log/mpserver/mpserver.log", first)
        self.assertTrue(os.path.islink(scratch.path("usr/lib/mpserver/mpserver.log")))

        # logrotate renames the log as the account; the server's next line starts a new one.
        rotate = scratch.chroot("logrotate", "--force", "--state", "/tmp/logrotate.state",
                                "/etc/logrotate.d/mpserver")
        self.assertEqual(rotate.returncode, 0, rotate.stderr)
        rotated = os.lstat(log + ".1")
        self.assertEqual(rotated.st_uid, account[0])
        self.assertFalse(os.path.exists(log))

        # A restart starts the executable again from /proc/self/exe; then the stop.
        self.command("restart")
        self.assertIn("Версия 2.25", self.wait_for_answer("v").stdout)
        self.assertTrue(eventually(lambda: os.path.exists(log), bool))
        self.assertEqual(self.command("halt").returncode, 0)
        server.wait(timeout=15)


class RemoveAndPurge(unittest.TestCase):
    def test_remove_keeps_the_data_and_purge_removes_them(self):
        scratch = ScratchRoot()
        try:
            data = ["var/lib/mpserver/mpserver.db", "var/lib/mpserver/Tokens",
                    "var/log/mpserver/mpserver.log", "var/log/mpserver/mpserver.log.1.gz"]
            for name in data:
                with open(scratch.path(name), "w") as file:
                    file.write("x")

            scratch.dpkg("-r", "mpserver")
            self.assertFalse(os.path.exists(scratch.path("usr/lib/mpserver")))
            for name in data:
                self.assertTrue(os.path.exists(scratch.path(name)), name)

            scratch.dpkg("-P", "mpserver")
            for path in ("var/lib/mpserver", "var/log/mpserver", "etc/mpserver",
                         "etc/logrotate.d/mpserver"):
                self.assertFalse(os.path.exists(scratch.path(path)), path)
            self.assertIsNotNone(scratch.account("mpserver"))  # system accounts stay
        finally:
            scratch.close()


def main():
    global DEB
    DEB = os.path.abspath(sys.argv.pop(1))
    if os.geteuid() != 0:
        print("skipped: installing into a scratch root needs root")
        sys.exit(SKIPPED)
    if os.environ.get(NAMESPACE_MARK) != "1":
        # Every mount of the test lives and dies with a mount namespace of its own.
        os.environ[NAMESPACE_MARK] = "1"
        os.execvp("unshare", ["unshare", "--mount", "--propagation", "private",
                              sys.executable, os.path.abspath(__file__), DEB] + sys.argv[1:])
    unittest.main(verbosity=2)


if __name__ == "__main__":
    main()
