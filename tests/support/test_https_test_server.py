"""The test server's TCP control, as a Windows program under Wine uses it:
the ready file, the token, paths written the Windows way, and the end of
the server when the control connection closes. Its answers to range
requests and its scripted faults, as the download's suites rely on them."""

import base64
import http.client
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


class TcpControlAfterParentTest(unittest.TestCase):
    """Wine starts a Unix program from a child that exits at once: a server
    with a TCP control outlives its parent and ends by its own rules."""

    def test_parent_gone_while_held(self):
        with tempfile.TemporaryDirectory() as root:
            ready = os.path.join(root, "ready.json")
            errors = os.path.join(root, "stderr.txt")
            # The child starts the server and leaves as soon as it is ready.
            launcher = subprocess.run(
                ["sh", "-c", '"$0" "$@" 2>"$ERRORS" </dev/null >/dev/null & '
                 'while [ ! -e "$READY" ]; do sleep 0.05; done',
                 sys.executable, SCRIPT, "--certdir", os.path.join(root, "certs"),
                 "--control", "tcp", "--ready-file", ready, "--max-seconds", "4"],
                env=dict(os.environ, READY=ready, ERRORS=errors), timeout=60)
            self.assertEqual(launcher.returncode, 0)
            with open(ready) as f:
                info = json.load(f)

            control = socket.create_connection(("127.0.0.1", info["control"]), timeout=10)
            with control, control.makefile("rb") as lines:
                control.sendall(json.dumps({"cmd": "hello", "token": info["token"]}).encode() + b"\n")
                self.assertEqual(json.loads(lines.readline()), {"ok": True})

                def ended():
                    with open(errors) as f:
                        return "https-test-server:" in f.read()
                self.assertTrue(wait_for(ended, 30), "the server did not say why it ended")
            with open(errors) as f:
                self.assertEqual(f.read().strip(), "https-test-server: time limit reached")


class RangesAndFaultsTest(unittest.TestCase):
    """Ranges, If-Range, scripted sequences and cuts, over real HTTPS."""

    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.TemporaryDirectory()
        cls.server = subprocess.Popen(
            [sys.executable, SCRIPT, "--certdir", os.path.join(cls.work.name, "certs"),
             "--control", "stdin", "--max-seconds", "120"],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, start_new_session=True)
        cls.ready = json.loads(cls.server.stdout.readline())
        cls.context = ssl.create_default_context(cafile=cls.ready["ca"])
        cls.body = bytes(range(256)) * 40

    @classmethod
    def tearDownClass(cls):
        cls.server.stdin.close()
        cls.server.wait(30)
        cls.server.stdout.close()
        cls.work.cleanup()

    def command(self, command):
        self.server.stdin.write(json.dumps(command).encode() + b"\n")
        self.server.stdin.flush()
        return json.loads(self.server.stdout.readline())

    def route(self, reply):
        reply = dict(reply, body_b64=base64.b64encode(self.body).decode())
        self.assertEqual(self.command({"cmd": "route", "path": "/f", "reply": reply}), {"ok": True})
        self.command({"cmd": "clear"})

    def get(self, headers=None):
        """(status, headers, body) of a GET of /f; the body as far as it came."""
        connection = http.client.HTTPSConnection("127.0.0.1", self.ready["ports"]["good"],
                                                 context=self.context, timeout=30)
        try:
            connection.request("GET", "/f", headers=headers or {})
            response = connection.getresponse()
            try:
                body = response.read()
            except http.client.IncompleteRead as cut:
                body = cut.partial
            return response.status, response.headers, body
        finally:
            connection.close()

    def test_ranges(self):
        self.route({})
        status, headers, body = self.get()
        self.assertEqual((status, body, headers["Accept-Ranges"]), (200, self.body, "bytes"))
        etag, date = headers["ETag"], headers["Last-Modified"]
        self.assertTrue(etag.startswith('"'))
        for condition in (etag, date):
            status, headers, body = self.get({"Range": "bytes=1000-", "If-Range": condition})
            self.assertEqual((status, headers["Content-Range"], body), (206, "bytes 1000-10239/10240", self.body[1000:]))
        status, headers, body = self.get({"Range": "bytes=10-19"})
        self.assertEqual((status, body), (206, self.body[10:20]))
        status, headers, _ = self.get({"Range": "bytes=10240-"})
        self.assertEqual((status, headers["Content-Range"]), (416, "bytes */10240"))
        status, _, body = self.get({"Range": "bytes=1000-", "If-Range": '"other"'})
        self.assertEqual((status, body), (200, self.body))

        self.route({"ignore_range": True})
        status, headers, body = self.get({"Range": "bytes=1000-"})
        self.assertEqual((status, body, headers["Accept-Ranges"]), (200, self.body, None))
        self.route({"validators": False, "range_shift": -10})
        status, headers, body = self.get({"Range": "bytes=1000-"})
        self.assertEqual((status, headers["ETag"], headers["Content-Range"], body),
                         (206, None, "bytes 990-10239/10240", self.body[990:]))

    def test_multipart_ranges(self):
        for mode, eol in (("crlf", b"\r\n"), ("lf", b"\n")):
            self.route({"multipart": mode})
            status, headers, body = self.get({"Range": "bytes=10-19,100-104"})
            self.assertEqual(status, 206)
            boundary = headers["Content-Type"].split("boundary=")[1].encode()
            parts = body.split(b"--" + boundary)
            self.assertEqual(parts[-1], b"--" + eol)
            self.assertEqual(len(parts), 4)
            for part, (first, end) in zip(parts[1:3], ((10, 20), (100, 105))):
                head, _, data = part.partition(eol + eol)
                self.assertIn(b"Content-Range: bytes %d-%d/10240" % (first, end - 1), head)
                self.assertEqual(data, self.body[first:end] + eol)
            self.assertEqual(int(headers["Content-Length"]), len(body))
        self.route({"multipart": "none"})
        self.assertEqual(self.get({"Range": "bytes=10-19,100-104"})[::2], (200, self.body))

    def test_sequence_and_cuts(self):
        self.route({"repeat": True, "sequence": [{"cut_after": 100}, {"status": 503, "body_b64": ""},
                                                 {"mode": "reset_before_headers"}]})
        self.assertEqual(self.get()[::2], (200, self.body[:100]))
        self.assertEqual(self.get()[::2], (503, b""))
        with self.assertRaises(OSError):
            self.get()
        self.assertEqual(self.get({"Range": "bytes=100-"})[::2], (206, self.body[100:]))
        self.assertEqual(self.get()[::2], (200, self.body[:100]))  # and again from the start
        requests = self.command({"cmd": "requests"})["requests"]
        self.assertEqual([(r["turn"], r.get("status"), r["sent"]) for r in requests],
                         [(0, 200, 100), (1, 503, 0), (2, None, 0), (3, 206, 10140), (4, 200, 100)])


if __name__ == "__main__":
    unittest.main()
