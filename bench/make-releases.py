#!/usr/bin/python3
"""Releases for the differential update benchmark: the client-like package
of make-package.py unpacked as release 1.0, and releases 1.1, 1.2 and 1.3
that change about 1 %, 10 % and 50 % of the package's bytes (whole files
chosen at random, the same ones for the same seed, each rewritten in its
first bytes so that its compressed size stays about the same). Each
release is made by tests/worker/make-release.py (package and manifest, as
the publishing tool lays them out). Prints one JSON object: for each
version, the share asked, the bytes of the changed entries and the
package's size.

    make-releases.py --package ZIP --out DIR
"""

import argparse
import json
import os
import random
import shutil
import subprocess
import sys
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
MAKE_RELEASE = os.path.join(HERE, "..", "tests", "worker", "make-release.py")
TARGETS = [("1.1", 0.01), ("1.2", 0.10), ("1.3", 0.50)]


def make_release(tree, version, out):
    subprocess.run([sys.executable, MAKE_RELEASE, "--tree", tree, "--version", version, "--out", out],
                   check=True, stdout=subprocess.DEVNULL)
    return json.load(open(os.path.join(out, "velmor-client-%s.manifest.json" % version)))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--package", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--seed", type=int, default=28)
    args = parser.parse_args()
    out = args.out
    base_tree = os.path.join(out, "tree-1.0")
    if os.path.isdir(out):
        shutil.rmtree(out)
    os.makedirs(out)
    with zipfile.ZipFile(args.package) as package:
        package.extractall(base_tree)
    base = make_release(base_tree, "1.0", out)
    files = [e for e in base["entries"] if not e["name"].endswith("/") and e["size"] > 0]
    summary = {"1.0": {"package": base["package"]["size"]}}
    for version, share in TARGETS:
        rng = random.Random("%d-%s" % (args.seed, version))
        chosen, changed = [], 0
        pool = files[:]
        rng.shuffle(pool)
        for entry in pool:
            if changed >= share * base["package"]["size"]:
                break
            chosen.append(entry)
            changed += entry["length"]
        tree = os.path.join(out, "tree-" + version)
        shutil.copytree(base_tree, tree)
        for entry in chosen:
            path = os.path.join(tree, entry["name"])
            with open(path, "r+b") as f:
                head = bytearray(f.read(64))
                for i in range(len(head)):
                    head[i] ^= 0x5A
                f.seek(0)
                f.write(head)
        manifest = make_release(tree, version, out)
        old = {(e["name"], e["sha256"]) for e in base["entries"]}
        changed_bytes = sum(e["length"] for e in manifest["entries"]
                            if (e["name"], e["sha256"]) not in old or e["name"].endswith("/"))
        summary[version] = {"share": share, "files": len(chosen), "changedBytes": changed_bytes,
                            "directory": manifest["centralDirectory"]["size"],
                            "package": manifest["package"]["size"]}
        shutil.rmtree(tree)
    json.dump(summary, sys.stdout)
    sys.stdout.write("\n")


if __name__ == "__main__":
    main()
