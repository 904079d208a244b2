#!/usr/bin/python3
"""A scriptable HTTPS server on 127.0.0.1 for tests, demos and benchmarks.

It makes its own certificate authority (openssl CLI) and listens on several
ports that all serve the same routes:

  good       TLS, certificate for 127.0.0.1/localhost signed by the test CA
  wronghost  TLS, certificate for another host name, signed by the test CA
  unknownca  TLS, certificate for 127.0.0.1 signed by a CA nobody trusts
  http       plain HTTP
  proxy      an HTTP proxy that tunnels CONNECT requests to this machine
             (and records them)

Once listening it prints one JSON line on stdout, and with --ready-file
writes the same line to that file (atomically: it appears complete):
  {"event": "ready", "ca": "<ca.pem>", "ports": {"good": N, ...}, ...}

Routes map a request path (with or without its query) to a reply:
  {"status": 200, "headers": {"Name": "value"}, "body": "text",
   "body_b64": "...", "file": "/path", "size": N,
   "mode": "normal" | "nolength" | "chunked" | "close_mid_body" |
           "stall_mid_body" | "stall_before_headers" | "reset_before_headers",
   "stall_seconds": 120, "rate": 0, "cut_after": N,
   "ignore_range": false, "validators": true, "range_shift": 0, "overrun": 0,
   "multipart": "crlf" | "lf" | "none",
   "sequence": [{...}, ...], "repeat": false}
"body" may name the ports as @PORT_GOOD@, @PORT_WRONGHOST@, @PORT_UNKNOWNCA@,
@PORT_HTTP@, @PORT_PROXY@. "size" sends that many bytes of a fixed
pseudo-random pattern; "file" streams a file; "rate" (bytes per second, 0:
no limit) paces the body, so that a demo can show its progress. Paths without a route get 404.

A 200 reply carries a strong ETag (of its content) and a Last-Modified
date unless "validators" is false, and "Accept-Ranges: bytes" unless
"ignore_range" is true. Then a GET with "Range: bytes=A-" or "bytes=A-B"
gets 206 with that slice and its Content-Range, or 416 when A lies at or
past the end; an "If-Range" that matches neither validator gets the whole
200 reply. "range_shift" makes the 206 start that many bytes off the asked
position (with an honest Content-Range), as a faulty server would.
A list of ranges ("bytes=A-B,C-D") gets a 206 "multipart/byteranges"
answer, its lines ending in CRLF; "multipart": "lf" ends them in a bare
LF (as some caches write them), "multipart": "none" answers the list
with the whole 200 reply (a server that takes single ranges only).
"overrun" (with "size") sends that many bytes more than the content or the
slice holds, its Content-Length counting them and its Content-Range not.
Faults: "cut_after" ends the connection, without a TLS close_notify, after
that many bytes of the body; "reset_before_headers" resets the TCP
connection once the request has been read. "sequence" scripts the
requests to a route: the Nth request after the route was set takes the
Nth entry's members over the route's ("headers" merged), later requests
the route alone, e.g. [{"cut_after": 1000}, {"status": 503, "headers":
{"Retry-After": "1"}}]. With "repeat": true the sequence starts over
after the request that follows its last entry (for benchmarks that make
the same requests in every run). Each recorded request notes its "turn" (0 for the
first request to its route), "time" (seconds, monotonic), "status" and
"sent" (body bytes written, at least those that reached the client).

Routes come from --routes FILE (a JSON object path -> reply) and from
commands, one JSON object per line, each answered by one JSON line:
  {"cmd": "route", "path": "/x", "reply": {...}}   set or replace a route
  {"cmd": "requests"}                               every request so far
  {"cmd": "clear"}                                  forget recorded requests
  {"cmd": "quit"}
With --control stdin the commands come on stdin and the answers go to
stdout. With --control tcp (for a client whose pipes cannot reach this
process, such as a Windows program under Wine) the ready line also carries
"control" (a port on the --bind address) and "token"; the client connects
there and sends {"cmd": "hello", "token": "<token>"} first. Connections
without the token are closed; only the first that presents it is served.
Every request is recorded: listener, method, path, headers, body (base64),
and TLS handshakes that failed.

Paths written the Windows way ("X:\\dir\\file" or "X:/dir/file"), in the
options and in a route's "file", name the folder that drive X stands for in
the Wine prefix ($WINEPREFIX, default ~/.wine): $WINEPREFIX/dosdevices/x:.

The server stops by itself: when its control ends (stdin closes, the
control connection closes, or no control connection arrives within
CONTROL_WAIT_SECONDS), when its parent process goes away, or after
--max-seconds (0: no limit).
"""

import argparse
import base64
import email.utils
import hashlib
import json
import os
import random
import re
import secrets
import select
import socket
import ssl
import struct
import subprocess
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

CHUNK = 256 * 1024
CONTROL_WAIT_SECONDS = 60
WINDOWS_PATH = re.compile(r"^([A-Za-z]):[\\/](.*)$", re.DOTALL)


def unix_path(path):
    """The Unix path of a path given the Windows way, through the drive
    links of the Wine prefix; any other path unchanged."""
    match = WINDOWS_PATH.match(path)
    if not match:
        return path
    prefix = os.environ.get("WINEPREFIX") or os.path.join(os.path.expanduser("~"), ".wine")
    drive = os.path.join(prefix, "dosdevices", match.group(1).lower() + ":")
    rest = match.group(2).replace("\\", "/")
    return os.path.join(drive, rest) if rest else drive


def run_openssl(args, cwd):
    subprocess.run(["openssl"] + args, cwd=cwd, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def make_ca(certdir, name, subject):
    run_openssl(["req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                 "-nodes", "-keyout", name + ".key", "-out", name + ".pem", "-days", "30",
                 "-subj", subject,
                 "-addext", "basicConstraints=critical,CA:TRUE",
                 "-addext", "keyUsage=critical,keyCertSign,cRLSign"], certdir)


def make_leaf(certdir, name, ca, subject, san):
    run_openssl(["req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                 "-nodes", "-keyout", name + ".key", "-out", name + ".pem", "-days", "30",
                 "-subj", subject, "-CA", ca + ".pem", "-CAkey", ca + ".key",
                 "-addext", "subjectAltName=" + san,
                 "-addext", "basicConstraints=critical,CA:FALSE",
                 "-addext", "extendedKeyUsage=serverAuth"], certdir)


def ensure_certificates(certdir):
    """Creates the test CAs and server certificates unless they exist."""
    os.makedirs(certdir, exist_ok=True)
    if not os.path.exists(os.path.join(certdir, "ca.pem")):
        make_ca(certdir, "ca", "/CN=Velmor Test CA")
    if not os.path.exists(os.path.join(certdir, "other-ca.pem")):
        make_ca(certdir, "other-ca", "/CN=Untrusted Test CA")
    leaves = {
        "server": ("ca", "/CN=127.0.0.1", "IP:127.0.0.1,DNS:localhost"),
        "wronghost": ("ca", "/CN=wrong.host.invalid", "DNS:wrong.host.invalid"),
        "unknownca": ("other-ca", "/CN=127.0.0.1", "IP:127.0.0.1,DNS:localhost"),
    }
    for name, (ca, subject, san) in leaves.items():
        if not os.path.exists(os.path.join(certdir, name + ".pem")):
            make_leaf(certdir, name, ca, subject, san)


class State:
    def __init__(self):
        self.lock = threading.Lock()
        self.routes = {}
        self.turns = {}
        self.requests = []
        self.ports = {}
        self.pattern = bytes(random.Random(20261216).getrandbits(8) for _ in range(CHUNK))

    def set_route(self, path, reply):
        with self.lock:
            self.routes[path] = reply
            self.turns[path] = 0

    def route_for(self, path):
        """The reply for this request, its "sequence" entry applied, and
        the request's turn on the route; (None, 0) without a route."""
        with self.lock:
            key = path if path in self.routes else path.split("?", 1)[0]
            route = self.routes.get(key)
            if route is None:
                return None, 0
            turn = self.turns.get(key, 0)
            self.turns[key] = turn + 1
        sequence = route.get("sequence", [])
        step = turn % (len(sequence) + 1) if route.get("repeat") else turn
        if step >= len(sequence):
            return route, turn
        merged = dict(route)
        merged.update(sequence[step])
        merged["headers"] = dict(route.get("headers", {}), **sequence[step].get("headers", {}))
        return merged, turn

    def record(self, entry):
        with self.lock:
            self.requests.append(entry)

    def note(self, entry, **values):
        with self.lock:
            entry.update(values)

    def add_sent(self, entry, count):
        with self.lock:
            entry["sent"] += count

    def pattern_at(self, position, limit):
        """Bytes of the "size" pattern from position on, at most limit and
        never past the end of one pattern block: the same bytes at the same
        position, however the body is cut into pieces or ranges."""
        start = position % CHUNK
        return self.pattern[start:start + min(limit, CHUNK - start)]

    def recorded(self):
        with self.lock:
            return list(self.requests)

    def clear(self):
        with self.lock:
            self.requests.clear()

    def substitute(self, text):
        for name, port in self.ports.items():
            text = text.replace("@PORT_%s@" % name.upper(), str(port))
        return text


def wait_for_close(sock, seconds):
    """Holds a connection open without sending, until the peer closes it."""
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        readable, _, _ = select.select([sock], [], [], 0.2)
        if readable:
            try:
                if not sock.recv(4096):
                    return
            except (OSError, ssl.SSLError):
                return



class Pacer:
    """Holds a reply body to its route's "rate" (bytes per second; 0: no
    limit): pieces of a twentieth of a second, each sent when its time
    comes."""

    def __init__(self, route):
        self.rate = float(route.get("rate", 0))
        self.began = time.monotonic()

    def next_piece(self, wanted, sent):
        """The size of the next piece of at most wanted bytes, after sent
        bytes; waits until it may go."""
        if self.rate <= 0:
            return wanted
        ahead = sent / self.rate - (time.monotonic() - self.began)
        if ahead > 0:
            time.sleep(ahead)
        return min(wanted, max(1, int(self.rate / 20)))

class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    timeout = 60
    abrupt = False  # end the connection without a TLS close_notify

    def log_message(self, fmt, *args):
        if self.server.verbose:
            sys.stderr.write("%s %s\n" % (self.server.name, fmt % args))

    def do_GET(self):
        self.answer()

    do_POST = do_PUT = do_DELETE = do_HEAD = do_GET

    def do_CONNECT(self):
        if self.server.name != "proxy":
            self.send_error(405)
            return
        self.server.state.record({"listener": "proxy", "method": "CONNECT", "path": self.path,
                                  "headers": [[k, v] for k, v in self.headers.items()],
                                  "body": ""})
        host, _, port = self.path.rpartition(":")
        if host.strip("[]") not in ("127.0.0.1", "localhost", "::1"):
            self.send_error(403, "tunnels only to this machine")
            return
        try:
            upstream = socket.create_connection((host, int(port)), timeout=10)
        except (OSError, ValueError):
            self.send_error(502)
            return
        self.send_response(200, "Connection established")
        self.end_headers()
        self.close_connection = True
        upstream.settimeout(None)
        self.connection.settimeout(None)
        pair = [self.connection, upstream]
        try:
            while True:
                readable, _, _ = select.select(pair, [], [], self.timeout)
                if not readable:
                    return
                for src in readable:
                    data = src.recv(CHUNK)
                    if not data:
                        return
                    (upstream if src is self.connection else self.connection).sendall(data)
        except OSError:
            return
        finally:
            upstream.close()

    def answer(self):
        state = self.server.state
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length > 0 else b""
        route, turn = state.route_for(self.path)
        entry = {"listener": self.server.name, "method": self.command, "path": self.path,
                 "headers": [[k, v] for k, v in self.headers.items()],
                 "body": base64.b64encode(body).decode("ascii"),
                 "turn": turn, "time": time.monotonic(), "sent": 0}
        state.record(entry)
        if route is None:
            route = {"status": 404, "body": "no route for this path\n"}
        mode = route.get("mode", "normal")
        stall = float(route.get("stall_seconds", 120))
        if mode == "stall_before_headers":
            self.close_connection = True
            wait_for_close(self.connection, stall)
            return
        if mode == "reset_before_headers":
            self.close_connection = True
            self.abrupt = True
            # A zero linger time makes the close a TCP reset.
            self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            self.connection.close()
            return

        if "file" in route:
            path = unix_path(route["file"])
            info = os.stat(path)
            size = info.st_size
            source = open(path, "rb")
            identity = "file:%d:%d:%d" % (info.st_ino, info.st_size, info.st_mtime_ns)
            modified = info.st_mtime
        elif "size" in route:
            size = int(route["size"])
            source = None
            identity = "size:%d" % size
            modified = 1767225600  # 2026-01-01
        else:
            if "body_b64" in route:
                data = base64.b64decode(route["body_b64"])
            else:
                data = state.substitute(route.get("body", "")).encode("utf-8")
            size = len(data)
            source = None
            identity = "body:" + hashlib.sha256(data).hexdigest()
            modified = 1767225600

        status = int(route.get("status", 200))
        headers = {name: state.substitute(value) for name, value in route.get("headers", {}).items()}
        given = {name.lower() for name in headers}
        if status == 200 and route.get("validators", True):
            if "etag" not in given:
                headers["ETag"] = '"%s"' % hashlib.sha256(identity.encode()).hexdigest()[:20]
            if "last-modified" not in given:
                headers["Last-Modified"] = email.utils.formatdate(modified, usegmt=True)
        ranges = status == 200 and not route.get("ignore_range", False)
        if ranges:
            headers["Accept-Ranges"] = "bytes"

        # The slice [first, end) of the content that this reply sends.
        first, end = 0, size
        asked = self.headers.get("Range") if ranges and self.command == "GET" else None
        condition = self.headers.get("If-Range")
        if asked and condition is not None and \
                condition not in (headers.get("ETag"), headers.get("Last-Modified")):
            asked = None  # the content changed: the whole of it
        multipart = route.get("multipart", "crlf")
        parts = parse_ranges(asked) if asked and "," in asked else None
        if parts is not None and multipart == "none":
            asked = None  # a list of ranges answered with the whole content
        elif parts is not None:
            self.send_multipart(entry, route, parts, size, source, data if source is None and "size" not in route
                                else None, headers, "\n" if multipart == "lf" else "\r\n")
            if source is not None:
                source.close()
            return
        if asked:
            wanted = parse_range(asked)
            if wanted is not None and wanted[0] >= size:
                status = 416
                headers["Content-Range"] = "bytes */%d" % size
                first = end = 0
            elif wanted is not None:
                first = max(0, min(size, wanted[0] + int(route.get("range_shift", 0))))
                end = size if wanted[1] is None else min(size, wanted[1] + 1)
                status = 206
                headers["Content-Range"] = "bytes %d-%d/%d" % (first, end - 1, size)
        if source is not None:
            source.seek(first)
        state.note(entry, status=status)

        pacer = Pacer(route)

        def pieces(limit):
            """The reply body in pieces, stopping after limit bytes."""
            sent = 0
            while sent < limit:
                n = pacer.next_piece(min(CHUNK, limit - sent), sent)
                if source is not None:
                    piece = source.read(n)
                    if not piece:
                        return
                elif "size" in route:
                    piece = state.pattern_at(first + sent, n)
                else:
                    piece = data[first + sent:first + sent + n]
                sent += len(piece)
                state.add_sent(entry, len(piece))
                yield piece

        body_size = end - first
        if "size" in route:
            body_size += int(route.get("overrun", 0))
        cut = route.get("cut_after")
        if mode in ("close_mid_body", "stall_mid_body"):
            cut = body_size // 2
        try:
            self.send_response(status)
            for name, value in headers.items():
                self.send_header(name, value)
            if mode == "chunked":
                self.send_header("Transfer-Encoding", "chunked")
            elif mode == "nolength":
                self.send_header("Connection", "close")
                self.close_connection = True
            else:
                self.send_header("Content-Length", str(body_size))
            self.end_headers()
            if self.command == "HEAD":
                return
            if cut is not None and int(cut) < body_size:
                for piece in pieces(int(cut)):
                    self.wfile.write(piece)
                self.wfile.flush()
                self.close_connection = True
                self.abrupt = mode != "stall_mid_body"
                if mode == "stall_mid_body":
                    wait_for_close(self.connection, stall)
                return
            for piece in pieces(body_size):
                if mode == "chunked":
                    self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
                else:
                    self.wfile.write(piece)
            if mode == "chunked":
                self.wfile.write(b"0\r\n\r\n")
            self.wfile.flush()
        except (OSError, ssl.SSLError):
            self.close_connection = True
        finally:
            if source is not None:
                source.close()


    def send_multipart(self, entry, route, spans, size, source, data, headers, eol):
        """A 206 "multipart/byteranges" answer with the spans, its lines
        ending in eol (CRLF, or the bare LF some servers write)."""
        state = self.server.state
        spans = [(first, min(end, size)) for first, end in spans if first < size]
        if not spans:
            self.send_response(416)
            self.send_header("Content-Range", "bytes */%d" % size)
            self.send_header("Content-Length", "0")
            self.end_headers()
            state.note(entry, status=416)
            return
        boundary = "velmor%016x" % random.getrandbits(64)
        e = eol.encode()
        pieces = []
        for first, end in spans:
            head = (b"--" + boundary.encode() + e + b"Content-Type: application/octet-stream" + e
                    + b"Content-Range: bytes %d-%d/%d" % (first, end - 1, size) + e + e)
            pieces.append((head, first, end))
        closing = b"--" + boundary.encode() + b"--" + e
        length = sum(len(h) + (end - first) + len(e) for h, first, end in pieces) + len(closing)
        state.note(entry, status=206)
        self.send_response(206)
        for name, value in headers.items():
            if name.lower() != "content-type":
                self.send_header(name, value)
        self.send_header("Content-Type", "multipart/byteranges; boundary=" + boundary)
        self.send_header("Content-Length", str(length))
        self.end_headers()
        pacer = Pacer(route)
        sent = 0
        try:
            for head, first, end in pieces:
                self.wfile.write(head)
                state.add_sent(entry, len(head))
                at = first
                while at < end:
                    n = pacer.next_piece(min(CHUNK, end - at), sent)
                    if source is not None:
                        source.seek(at)
                        piece = source.read(n)
                    elif data is not None:
                        piece = data[at:at + n]
                    else:
                        piece = state.pattern_at(at, n)
                    self.wfile.write(piece)
                    state.add_sent(entry, len(piece))
                    sent += len(piece)
                    at += len(piece)
                self.wfile.write(e)
                state.add_sent(entry, len(e))
            self.wfile.write(closing)
            state.add_sent(entry, len(closing))
            self.wfile.flush()
        except (OSError, ssl.SSLError):
            self.close_connection = True

def parse_ranges(value):
    """[(first, end)] of "bytes=A-B,C-D,..." (every range closed); None otherwise."""
    unit, _, byte_ranges = value.partition("=")
    if unit.strip() != "bytes":
        return None
    spans = []
    for item in byte_ranges.split(","):
        first, dash, last = item.strip().partition("-")
        if not dash or not first.isdigit() or not last.isdigit() or int(last) < int(first):
            return None
        spans.append((int(first), int(last) + 1))
    return spans


def parse_range(value):
    """(first, last or None) of "bytes=A-" or "bytes=A-B"; None otherwise."""
    unit, _, byte_range = value.partition("=")
    first, dash, last = byte_range.strip().partition("-")
    if unit.strip() != "bytes" or not dash or not first.isdigit() or (last and not last.isdigit()):
        return None
    if last and int(last) < int(first):
        return None
    return int(first), int(last) if last else None


class Listener(ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, address, name, context, state, verbose):
        self.name = name
        self.context = context
        self.state = state
        self.verbose = verbose
        super().__init__(address, Handler)

    def finish_request(self, request, client_address):
        if self.context is None:
            return super().finish_request(request, client_address)
        request.settimeout(30)
        try:
            tls = self.context.wrap_socket(request, server_side=True)
        except (OSError, ssl.SSLError) as error:
            self.state.record({"listener": self.name, "tls_failure": str(error)})
            return
        abrupt = True
        try:
            tls.settimeout(None)
            handler = self.RequestHandlerClass(tls, client_address, self)
            abrupt = handler.abrupt
        finally:
            if not abrupt:
                # close_notify, so that a body delimited by the end of the
                # connection reads as complete.
                try:
                    tls.settimeout(1)
                    tls.unwrap()
                except (OSError, ssl.SSLError, ValueError):
                    pass
            tls.close()


def tls_context(certdir, name):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(os.path.join(certdir, name + ".pem"), os.path.join(certdir, name + ".key"))
    return context


def run_command(state, line):
    """The answer to one command line; None for "quit"."""
    try:
        command = json.loads(line)
        cmd = command.get("cmd")
        if cmd == "route":
            state.set_route(command["path"], command["reply"])
            return {"ok": True}
        if cmd == "requests":
            return {"ok": True, "requests": state.recorded()}
        if cmd == "clear":
            state.clear()
            return {"ok": True}
        if cmd == "quit":
            return None
        return {"ok": False, "error": "unknown command"}
    except (ValueError, KeyError, TypeError, AttributeError) as error:
        return {"ok": False, "error": str(error)}


def read_commands(state, out_lock):
    for line in sys.stdin:
        line = line.strip()
        if not line:
            continue
        answer = run_command(state, line)
        if answer is None:
            break
        with out_lock:
            sys.stdout.write(json.dumps(answer) + "\n")
            sys.stdout.flush()
    os._exit(0)


def authenticated(connection, token):
    """None when the first line on the connection is the hello with the
    token, else why not."""
    # As long as a client has to connect: Wine may tell a Windows program
    # that its connect succeeded seconds after it was made (and accepted).
    connection.settimeout(CONTROL_WAIT_SECONDS)
    try:
        line = connection.makefile("rb").readline(4096)
    except OSError as error:
        return "no hello (%s)" % (error or type(error).__name__)
    if not line:
        return "closed before its hello"
    try:
        hello = json.loads(line.decode("utf-8"))
    except (ValueError, UnicodeDecodeError):
        return "not a hello"
    if not (isinstance(hello, dict) and hello.get("cmd") == "hello"
            and secrets.compare_digest(str(hello.get("token", "")), token)):
        return "without the token"
    connection.settimeout(None)
    return None


def serve_control_connection(control, state, token):
    """Serves the first connection that presents the token; ends the process
    when it closes, or when none arrives within CONTROL_WAIT_SECONDS."""
    control.settimeout(CONTROL_WAIT_SECONDS)
    while True:
        try:
            connection, _ = control.accept()
        except socket.timeout:
            sys.stderr.write("https-test-server: no control connection\n")
            os._exit(0)
        refused = authenticated(connection, token)
        if refused is None:
            break
        sys.stderr.write("https-test-server: control connection %s, closed\n" % refused)
        connection.close()
    control.close()
    connection.sendall(b'{"ok": true}\n')
    with connection, connection.makefile("rb") as lines:
        try:
            for line in lines:
                line = line.strip()
                if not line:
                    continue
                answer = run_command(state, line.decode("utf-8", "replace"))
                if answer is None:
                    break
                connection.sendall(json.dumps(answer).encode("utf-8") + b"\n")
        except OSError:
            pass
    os._exit(0)


def watchdog(parent, max_seconds):
    """Ends the server when `parent` (None: not watched) is gone or the time is up."""
    start = time.monotonic()
    while True:
        time.sleep(0.5)
        if parent is not None and os.getppid() != parent:
            sys.stderr.write("https-test-server: parent process gone\n")
            os._exit(0)
        if max_seconds > 0 and time.monotonic() - start > max_seconds:
            sys.stderr.write("https-test-server: time limit reached\n")
            os._exit(0)


def main():
    parser = argparse.ArgumentParser(description="Scriptable HTTPS test server (see the module text).")
    parser.add_argument("--certdir", required=True, help="where the CA and certificates live (made if missing)")
    parser.add_argument("--bind", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=0, help="port of the 'good' listener (0: any free one)")
    parser.add_argument("--routes", help="JSON file: an object path -> reply")
    parser.add_argument("--control", choices=["none", "stdin", "tcp"], default="none")
    parser.add_argument("--ready-file", help="also write the ready line to this file")
    parser.add_argument("--max-seconds", type=float, default=900)
    parser.add_argument("--verbose", action="store_true")
    args = parser.parse_args()
    parent = os.getppid()  # before the certificates: making them takes a while
    for name in ("certdir", "routes", "ready_file"):
        if getattr(args, name):
            setattr(args, name, unix_path(getattr(args, name)))

    try:
        ensure_certificates(args.certdir)
    except subprocess.CalledProcessError as error:
        sys.stderr.write("https-test-server: openssl failed: %s\n" % error.stderr.decode(errors="replace"))
        return 1

    state = State()
    if args.routes:
        with open(args.routes, encoding="utf-8") as f:
            for path, reply in json.load(f).items():
                state.set_route(path, reply)

    listeners = [
        Listener((args.bind, args.port), "good", tls_context(args.certdir, "server"), state, args.verbose),
        Listener((args.bind, 0), "wronghost", tls_context(args.certdir, "wronghost"), state, args.verbose),
        Listener((args.bind, 0), "unknownca", tls_context(args.certdir, "unknownca"), state, args.verbose),
        Listener((args.bind, 0), "http", None, state, args.verbose),
        Listener((args.bind, 0), "proxy", None, state, args.verbose),
    ]
    for listener in listeners:
        state.ports[listener.name] = listener.server_address[1]
        threading.Thread(target=listener.serve_forever, daemon=True).start()

    # With a TCP control the connection bounds the server's life. Its
    # parent is then no guide: Wine starts a Unix program from a child that
    # exits at once, so the parent changes under the server while it starts.
    watched_parent = None if args.control == "tcp" else parent
    threading.Thread(target=watchdog, args=(watched_parent, args.max_seconds), daemon=True).start()

    ready = {"event": "ready", "ca": os.path.abspath(os.path.join(args.certdir, "ca.pem")),
             "certdir": os.path.abspath(args.certdir), "ports": state.ports, "pid": os.getpid()}
    if args.control == "tcp":
        control = socket.create_server((args.bind, 0))
        token = secrets.token_hex(16)
        ready.update({"control": control.getsockname()[1], "token": token})
    out_lock = threading.Lock()
    try:
        with out_lock:
            sys.stdout.write(json.dumps(ready) + "\n")
            sys.stdout.flush()
    except (OSError, ValueError):
        pass  # no usable stdout (started by a program that gave it none)
    if args.ready_file:
        # Readable by this user alone: it carries the control token.
        temporary = args.ready_file + ".tmp"
        try:
            os.unlink(temporary)  # left by an earlier run that died
        except FileNotFoundError:
            pass
        with os.fdopen(os.open(temporary, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600), "w") as f:
            f.write(json.dumps(ready) + "\n")
        os.replace(temporary, args.ready_file)

    if args.control == "stdin":
        read_commands(state, out_lock)
    elif args.control == "tcp":
        serve_control_connection(control, state, token)
    else:
        while True:
            time.sleep(3600)
    return 0


if __name__ == "__main__":
    sys.exit(main())
