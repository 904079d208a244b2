"""The test server's TCP control, as a Windows program under Wine uses it:
the ready file, the token, paths written the Windows way, and the end of
the server when the control connection closes."""

import json
import os
import socket
import ssl
import stat
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.request

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                      "tools", "testserver", "https_test_server.py")


def wait_for(predicate, seconds):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if predicate():
            return True
        time.sleep(0.05)
    return False


class TcpControlTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.TemporaryDirectory()
        root = cls.work.name
        # A Wine prefix whose drive D: is the folder "d-drive".
        cls.drive = os.path.join(root, "d-drive")
        os.makedirs(os.path.join(cls.drive, "pkg"))
        os.makedirs(os.path.join(root, "prefix", "dosdevices"))
        os.symlink(cls.drive, os.path.join(root, "prefix", "dosdevices", "d:"))
        with open(os.path.join(cls.drive, "pkg", "client.zip"), "wb") as f:
            f.write(b"PK package bytes")

        ready = os.path.join(cls.drive, "ready.json")
        env = dict(os.environ, WINEPREFIX=os.path.join(root, "prefix"))
        cls.server = subprocess.Popen(
            [sys.executable, SCRIPT, "--certdir", "D:\\certs", "--control", "tcp",
             "--ready-file", "D:/ready.json", "--max-seconds", "120"],
            env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, start_new_session=True)
        if not wait_for(lambda: os.path.exists(ready), 60):
            cls.server.kill()
            raise AssertionError("no ready file")
        cls.ready_mode = stat.S_IMODE(os.stat(ready).st_mode)
        with open(ready) as f:
            cls.ready = json.load(f)

    @classmethod
    def tearDownClass(cls):
        if cls.server.poll() is None:
            cls.server.kill()
        cls.server.wait()
        cls.work.cleanup()

    def connect(self, token):
        connection = socket.create_connection(("127.0.0.1", self.ready["control"]), timeout=10)
        connection.sendall(json.dumps({"cmd": "hello", "token": token}).encode() + b"\n")
        return connection, connection.makefile("rb")

    def command(self, connection, lines, command):
        connection.sendall(json.dumps(command).encode() + b"\n")
        return json.loads(lines.readline())

    def test_control_session(self):
        # The ready file is private (it carries the token), and the
        # certificates went to the drive's folder.
        self.assertEqual(self.ready_mode, 0o600)
        self.assertTrue(os.path.exists(os.path.join(self.drive, "certs", "ca.pem")))

        # Without the token the connection is closed unanswered.
        stranger, stranger_lines = self.connect("0" * 32)
        self.assertEqual(stranger_lines.readline(), b"")
        stranger_lines.close()
        stranger.close()
        self.assertIsNone(self.server.poll())

        control, lines = self.connect(self.ready["token"])
        self.assertEqual(json.loads(lines.readline()), {"ok": True})
        self.assertEqual(self.command(control, lines, {"cmd": "route", "path": "/pkg",
                                                       "reply": {"file": "D:\\pkg\\client.zip"}}),
                         {"ok": True})
        context = ssl.create_default_context(cafile=os.path.join(self.drive, "certs", "ca.pem"))
        url = "https://127.0.0.1:%d/pkg" % self.ready["ports"]["good"]
        self.assertEqual(urllib.request.urlopen(url, context=context, timeout=30).read(), b"PK package bytes")
        requests = self.command(control, lines, {"cmd": "requests"})["requests"]
        self.assertEqual([r["path"] for r in requests], ["/pkg"])

        # A second client cannot take over once the control is held.
        with self.assertRaises(OSError):
            late, late_lines = self.connect(self.ready["token"])
            if not late_lines.readline():
                raise ConnectionResetError("closed")

        # Closing the control connection ends the server.
        lines.close()
        control.close()
        self.assertTrue(wait_for(lambda: self.server.poll() is not None, 30), "server still running")


if __name__ == "__main__":
    unittest.main()
