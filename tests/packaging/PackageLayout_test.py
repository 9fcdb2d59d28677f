#!/usr/bin/python3
"""The Debian package: its control fields, the layout it installs, its maintainer scripts,
the systemd unit it ships (checked with systemd-analyze, its sandbox scored), and lintian's
verdict on the whole.

Usage: PackageLayout_test.py <path of the .deb>
"""

import os
import re
import shutil
import stat
import subprocess
import sys
import tempfile
import unittest

DEB = None  # set from the command line

# Every file and folder the package installs, and nothing else.
LAYOUT = {
    "etc/", "etc/logrotate.d/", "etc/logrotate.d/mpserver", "etc/mpserver/",
    "etc/mpserver/settings.txt",
    "usr/", "usr/lib/", "usr/lib/systemd/", "usr/lib/systemd/system/",
    "usr/lib/systemd/system/mpserver.service", "usr/lib/mpserver/", "usr/lib/mpserver/mpserver",
    "usr/lib/mpserver/mpserver.log", "usr/lib/tmpfiles.d/", "usr/lib/tmpfiles.d/mpserver.conf",
    "usr/sbin/", "usr/sbin/mpserver",
    "usr/share/", "usr/share/doc/", "usr/share/doc/mpserver/",
    "usr/share/doc/mpserver/README.md", "usr/share/doc/mpserver/openapi.yaml",
    "usr/share/doc/mpserver/copyright", "usr/share/doc/mpserver/changelog.gz",
    "usr/share/doc/mpserver/examples/", "usr/share/doc/mpserver/examples/nginx-site.conf",
    "usr/share/man/", "usr/share/man/man8/", "usr/share/man/man8/mpserver.8.gz",
}

# The most that `systemd-analyze security` may rate the unit's exposure (0 to 10).
MAX_EXPOSURE = 2.0


def run(*args, **kwargs):
    return subprocess.run(args, capture_output=True, text=True, check=False, **kwargs)


class PackageTest(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="mpserver-package-")
        self.root = os.path.join(self.work, "root")
        self.control = os.path.join(self.work, "control")
        self.assertEqual(run("dpkg-deb", "-x", DEB, self.root).returncode, 0)
        self.assertEqual(run("dpkg-deb", "-e", DEB, self.control).returncode, 0)

    def tearDown(self):
        shutil.rmtree(self.work)

    def path(self, relative):
        return os.path.join(self.root, relative)

    def test_control_fields(self):
        self.assertTrue(os.path.basename(DEB).startswith("mpserver_2.25_"))
        fields = {}
        for line in run("dpkg-deb", "-f", DEB).stdout.splitlines():
            name, _, value = line.partition(": ")
            fields[name] = value
        self.assertEqual(fields["Package"], "mpserver")
        self.assertEqual(fields["Version"], "2.25")
        self.assertEqual(fields["Architecture"], run("dpkg", "--print-architecture").stdout.strip())
        for dependency in ("adduser", "libc6", "libstdc++6", "libsqlite3-0"):
            self.assertIn(dependency, fields["Depends"])

    def test_installs_exactly_the_layout(self):
        found = set()
        for top, dirs, files in os.walk(self.root):
            relative = os.path.relpath(top, self.root)
            for name in dirs:
                found.add(os.path.normpath(os.path.join(relative, name)) + "/")
            for name in files:
                found.add(os.path.normpath(os.path.join(relative, name)))
        self.assertEqual(found, LAYOUT)

        binary = os.stat(self.path("usr/lib/mpserver/mpserver"))
        self.assertEqual(stat.S_IMODE(binary.st_mode), 0o755)
        self.assertEqual(os.readlink(self.path("usr/lib/mpserver/mpserver.log")),
                         "/var/log/mpserver/mpserver.log")
        with open(self.path("etc/mpserver/settings.txt"), "rb") as settings:
            self.assertEqual(settings.read(), b"8080\n")
        with open(self.path("usr/lib/tmpfiles.d/mpserver.conf")) as tmpfiles:
            self.assertIn("f /tmp/Velmor.lock ", tmpfiles.read())
        with open(self.path("etc/logrotate.d/mpserver")) as logrotate:
            rule = [line.strip() for line in logrotate if not line.startswith("#")]
        self.assertIn("/var/log/mpserver/mpserver.log {", rule)
        # Renaming is enough: the server re-creates the log at its next line.
        self.assertIn("nocreate", rule)
        self.assertNotIn("copytruncate", rule)

    def test_installed_binary_answers_version(self):
        answer = run(self.path("usr/lib/mpserver/mpserver"), "--version")
        self.assertEqual(answer.returncode, 0)
        self.assertIn("2.25", answer.stdout)

    def test_conffiles_and_maintainer_scripts(self):
        with open(os.path.join(self.control, "conffiles")) as conffiles:
            self.assertEqual(conffiles.read().split(),
                             ["/etc/mpserver/settings.txt", "/etc/logrotate.d/mpserver"])
        for script in ("postinst", "prerm", "postrm"):
            with self.subTest(script=script):
                path = os.path.join(self.control, script)
                self.assertTrue(os.access(path, os.X_OK))
                self.assertEqual(run("sh", "-n", path).returncode, 0)
        with open(os.path.join(self.control, "postinst")) as postinst:
            self.assertIn("adduser --system", postinst.read())

    def test_data_go_only_on_purge(self):
        data = ["var/lib/mpserver/Tokens", "var/lib/mpserver/676.ZAP",
                "var/log/mpserver/mpserver.log", "var/log/mpserver/mpserver.log.1.gz"]
        for folder in ("var/lib/mpserver", "var/log/mpserver"):  # made by postinst
            os.makedirs(self.path(folder))
        for name in data:
            with open(self.path(name), "w") as file:
                file.write("x")
        postrm = os.path.join(self.control, "postrm")
        environment = dict(os.environ, DPKG_ROOT=self.root)

        self.assertEqual(run("sh", postrm, "remove", env=environment).returncode, 0)
        for name in data:
            self.assertTrue(os.path.exists(self.path(name)), name)

        self.assertEqual(run("sh", postrm, "purge", env=environment).returncode, 0)
        for name in data:
            self.assertFalse(os.path.exists(self.path(name)), name)
        self.assertFalse(os.path.exists(self.path("var/lib/mpserver")))
        self.assertFalse(os.path.exists(self.path("var/log/mpserver")))
        self.assertTrue(os.path.exists(self.path("etc/mpserver/settings.txt")))  # dpkg's to remove

    def test_systemd_unit(self):
        with open(self.path("usr/lib/systemd/system/mpserver.service")) as unit:
            text = unit.read()
        for setting in ("Type=simple", "User=mpserver", "WorkingDirectory=/var/lib/mpserver",
                        "ExecStart=/usr/lib/mpserver/mpserver /etc/mpserver/settings.txt",
                        "Environment=MP_DATA_DIR=/var/lib/mpserver",
                        "StandardInput=null", "KillSignal=SIGTERM", "Restart=on-failure",
                        "NoNewPrivileges=yes", "ProtectSystem=strict",
                        "ReadWritePaths=/var/lib/mpserver /var/log/mpserver", "PrivateTmp=yes",
                        "BindPaths=-/tmp/Velmor.lock", "UMask=0027", "CapabilityBoundingSet=",
                        "SystemCallFilter=@system-service", "MemoryDenyWriteExecute=yes"):
            self.assertIn("\n" + setting + "\n", text)

        # systemd-analyze checks the unit inside the scratch root, where the executable it
        # names exists; the standard targets it depends on come from the host.
        shutil.copytree("/usr/lib/systemd/system", self.path("usr/lib/systemd/system"),
                        symlinks=True, dirs_exist_ok=True)
        verify = run("systemd-analyze", "verify", "--root=" + self.root, "mpserver.service")
        self.assertEqual(verify.returncode, 0, verify.stderr)
        # A misspelt setting is only a warning, so any output at all is a failure.
        self.assertEqual(verify.stdout + verify.stderr, "")

        security = run("systemd-analyze", "security", "--offline=true",
                       "--root=" + self.root, "mpserver.service")
        self.assertEqual(security.returncode, 0, security.stderr)
        exposure = re.search(r"Overall exposure level for mpserver.service: ([0-9.]+)",
                             security.stdout)
        self.assertIsNotNone(exposure, security.stdout)
        self.assertLessEqual(float(exposure.group(1)), MAX_EXPOSURE, security.stdout)
        self.assertRegex(text, r"\nMemoryMax=[0-9]+[KMG]?\n")

    def test_lintian_reports_no_error(self):
        lintian = run("lintian", "--fail-on", "error", "--tag-display-limit", "0", DEB)
        self.assertEqual(lintian.returncode, 0, lintian.stdout + lintian.stderr)
        self.assertNotRegex(lintian.stdout, r"(?m)^E: ")


if __name__ == "__main__":
    DEB = sys.argv.pop(1)
    unittest.main(verbosity=2)
