#!/usr/bin/python3
"""A throw-away RFC 3161 time-stamping service for the signing check: POSTs
of a time-stamp query (application/timestamp-query) are answered by
`openssl ts -reply` with a key and certificate given. Listens on 127.0.0.1,
writes its port to --port-file, ends with its parent (stdin closed) or
after --max-seconds.

    tsa-server.py --dir DIR --port-file FILE   (DIR holds tsa.pem, tsa.key, chain.pem)
"""
import argparse
import http.server
import os
import subprocess
import sys
import tempfile
import threading


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--dir", required=True)
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--max-seconds", type=float, default=600)
    args = parser.parse_args()
    folder = os.path.abspath(args.dir)
    config = os.path.join(folder, "tsa.cnf")
    with open(config, "w") as f:
        f.write("""[ tsa ]
default_tsa = tsa_config
[ tsa_config ]
serial = %s/tsaserial
crypto_device = builtin
signer_cert = %s/tsa.pem
certs = %s/chain.pem
signer_key = %s/tsa.key
signer_digest = sha256
default_policy = 1.2.3.4.1
digests = sha256, sha384, sha512, sha1
accuracy = secs:1
ordering = yes
tsa_name = no
ess_cert_id_chain = no
ess_cert_id_alg = sha256
""" % (folder, folder, folder, folder))
    with open(os.path.join(folder, "tsaserial"), "w") as f:
        f.write("01\n")

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_POST(self):
            query = self.rfile.read(int(self.headers.get("Content-Length", "0")))
            with tempfile.TemporaryDirectory() as scratch:
                qfile, rfile = os.path.join(scratch, "q.tsq"), os.path.join(scratch, "r.tsr")
                open(qfile, "wb").write(query)
                done = subprocess.run(["openssl", "ts", "-reply", "-config", config, "-queryfile", qfile,
                                       "-out", rfile], capture_output=True)
                if done.returncode != 0:
                    sys.stderr.write(done.stderr.decode(errors="replace"))
                    self.send_response(500)
                    self.end_headers()
                    return
                reply = open(rfile, "rb").read()
            self.send_response(200)
            self.send_header("Content-Type", "application/timestamp-reply")
            self.send_header("Content-Length", str(len(reply)))
            self.end_headers()
            self.wfile.write(reply)

        def log_message(self, *_):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    with open(args.port_file + ".tmp", "w") as f:
        f.write(str(server.server_address[1]))
    os.replace(args.port_file + ".tmp", args.port_file)
    threading.Thread(target=lambda: (sys.stdin.read(), server.shutdown()), daemon=True).start()
    threading.Timer(args.max_seconds, server.shutdown).start()
    server.serve_forever()
    os._exit(0)


if __name__ == "__main__":
    main()
