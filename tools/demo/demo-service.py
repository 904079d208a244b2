#!/usr/bin/python3
"""The demo update service: the update information, the client package and
the event endpoint over HTTPS on one port, with a demo CA of its own. It
runs the project's HTTPS test server (tools/testserver) with these routes:

  GET  /PC/velmor_updateInfo                     the updateInfo.json that tools/publish/velmor-publish
                                                 wrote beside the package
  GET  /packages/velmor-client-<V>.zip           the package (paced with --rate) and its manifest,
       /packages/velmor-client-<V>.manifest.json at the paths of the update information's URLs
  POST /api/v1/orvane_pc/openapi/event_invoke    {"code": 0}; every event is appended to events.jsonl

A package without updateInfo.json beside it (the Windows demo package) is
served as /packages/velmor-demo.zip, with update information the service
writes itself: "zipUrl", "zipSha256" and, with --sign-key, "zipSignature".

    demo-service.py --dir DIR --port PORT --package ZIP [--name HOST]... [--rate BYTES_PER_S]
                    [--update-status 500] [--event-stall] [--sign-key KEYFILE] [--certs-only]

DIR keeps the CA (DIR/certs/ca.pem, made on the first run and reused, so
that a build can compile it in) and the server certificate, valid for
127.0.0.1, localhost and every --name. With --sign-key the package is
signed with that Ed25519 key (tools/packagesign/velmor-package-sign.sh),
as a publisher does. When it listens the service writes
DIR/ready.json; it stops on SIGTERM or SIGINT, or when its parent ends.
With --event-stall the event is recorded but never answered (the installer
then waits for it until its time-out: a pause before its completion).
"""
import argparse
import base64
import hashlib
import json
import os
import signal
import subprocess
import sys
import threading
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
# The project's HTTPS test server provides the TLS set-up and the routes.
sys.path.insert(0, os.path.join(HERE, "..", "testserver"))
import https_test_server as server  # noqa: E402
EVENT_PATH = "/api/v1/orvane_pc/openapi/event_invoke"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--dir", required=True)
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--package", required=True)
    parser.add_argument("--name", action="append", default=[], help="host name the certificate is for")
    parser.add_argument("--rate", type=float, default=0, help="package bytes per second (0: no limit)")
    parser.add_argument("--update-status", type=int, default=200)
    parser.add_argument("--event-stall", action="store_true", help="record the event, never answer it")
    parser.add_argument("--sign-key", help="Ed25519 key that signs the package (zipSignature)")
    parser.add_argument("--certs-only", action="store_true", help="make the CA and certificate, then stop")
    args = parser.parse_args()

    certdir = os.path.join(args.dir, "certs")
    os.makedirs(certdir, exist_ok=True)
    if not os.path.exists(os.path.join(certdir, "ca.pem")):
        server.make_ca(certdir, "ca", "/CN=Velmor Demo CA")
    # The server certificate must name every host the installer was built
    # with; make it again when the names change.
    san = ",".join(["IP:127.0.0.1", "DNS:localhost"] + ["DNS:" + n for n in sorted(set(args.name))])
    san_file = os.path.join(certdir, "server.san")
    if not os.path.exists(os.path.join(certdir, "server.pem")) or \
            not os.path.exists(san_file) or open(san_file).read() != san:
        server.make_leaf(certdir, "server", "ca", "/CN=Velmor Demo Service", san)
        with open(san_file, "w") as f:
            f.write(san)
    server.ensure_certificates(certdir)
    if args.certs_only:
        print(os.path.abspath(os.path.join(certdir, "ca.pem")))
        return 0

    package_route = {"file": os.path.abspath(args.package), "rate": args.rate,
                     "headers": {"Content-Type": "application/zip"}}
    routes = {"/packages/velmor-demo.zip": package_route}
    published = os.path.join(os.path.dirname(os.path.abspath(args.package)), "updateInfo.json")
    info = {"zipUrl": "https://127.0.0.1:%d/packages/velmor-demo.zip" % args.port}
    if os.path.exists(published):
        # A release as velmor-publish wrote it: served as it is.
        with open(published, encoding="utf-8") as f:
            info = json.load(f)
        folder = os.path.dirname(published)
        manifest = os.path.join(folder, info["zipManifest"].rsplit("/", 1)[1])
        routes = {urllib.parse.urlsplit(info["zipUrl"]).path: package_route,
                  urllib.parse.urlsplit(info["zipManifest"]).path:
                      {"file": manifest, "headers": {"Content-Type": "application/json"}}}
    elif args.sign_key:
        signer = os.path.join(HERE, "..", "packagesign", "velmor-package-sign.sh")
        signed = subprocess.run(["bash", signer, "sign", args.sign_key, args.package],
                                check=True, capture_output=True, text=True).stdout
        info.update(json.loads(signed))
    else:
        with open(args.package, "rb") as f:
            info["zipSha256"] = hashlib.sha256(f.read()).hexdigest()
    events_file = os.path.join(args.dir, "events.jsonl")

    class DemoState(server.State):
        def record(self, entry):
            super().record(entry)
            if entry.get("path", "").split("?")[0] == EVENT_PATH:
                body = base64.b64decode(entry.get("body", "")).decode("utf-8", "replace")
                with open(events_file, "a", encoding="utf-8") as f:
                    f.write(json.dumps({"method": entry.get("method"), "path": entry.get("path"),
                                        "body": body}, ensure_ascii=False) + "\n")

    state = DemoState()
    json_headers = {"Content-Type": "application/json"}
    state.set_route("/PC/velmor_updateInfo", {"status": args.update_status, "headers": json_headers,
                                              "body": json.dumps(info)})
    for path, route in routes.items():
        state.set_route(path, route)
    event_route = {"headers": json_headers, "body": '{"code": 0}'}
    if args.event_stall:
        event_route = {"mode": "stall_before_headers", "stall_seconds": 600}
    state.set_route(EVENT_PATH, event_route)

    listener = server.Listener(("127.0.0.1", args.port), "good", server.tls_context(certdir, "server"),
                               state, False)
    state.ports["good"] = listener.server_address[1]
    threading.Thread(target=listener.serve_forever, daemon=True).start()
    threading.Thread(target=server.watchdog, args=(os.getppid(), 0), daemon=True).start()

    stop = threading.Event()
    for sig in (signal.SIGTERM, signal.SIGINT):
        signal.signal(sig, lambda *_: stop.set())
    ready = {"ca": os.path.abspath(os.path.join(certdir, "ca.pem")), "port": args.port,
             "pid": os.getpid(), "events": os.path.abspath(events_file)}
    with open(os.path.join(args.dir, "ready.json.tmp"), "w") as f:
        json.dump(ready, f)
    os.replace(os.path.join(args.dir, "ready.json.tmp"), os.path.join(args.dir, "ready.json"))
    print(json.dumps(ready), flush=True)
    stop.wait()
    listener.shutdown()
    return 0


if __name__ == "__main__":
    sys.exit(main())
