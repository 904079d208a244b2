#!/usr/bin/python3
"""Makes a release the way the publishing tool lays it out, for the tests
and benchmarks of the differential update: the package
velmor-client-<V>.zip of a folder (deflated, fixed times, names sorted) and
its manifest velmor-client-<V>.manifest.json (format 1), and prints the
update information's members for them as one JSON object: "zipUrl" and
"zipManifest" (with --base-url), "zipSha256", and with --key the
signatures "zipSignature" and "zipManifestSignature" made by the
publisher's signing tool.

    make-release.py --tree DIR --version V --out DIR [--base-url URL] [--key PEM]
"""

import argparse
import hashlib
import json
import os
import struct
import subprocess
import sys
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
SIGN_TOOL = os.path.join(HERE, "..", "..", "tools", "packagesign", "velmor-package-sign.sh")


def build_package(tree, path):
    names = []
    for folder, dirs, files in os.walk(tree):
        dirs.sort()
        rel = os.path.relpath(folder, tree)
        if rel != ".":
            names.append(rel.replace(os.sep, "/") + "/")
        for name in sorted(files):
            names.append(name if rel == "." else rel.replace(os.sep, "/") + "/" + name)
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as package:
        for name in names:
            info = zipfile.ZipInfo(name, date_time=(2026, 12, 1, 12, 0, 0))
            if name.endswith("/"):
                info.external_attr = (0o40755 << 16) | 0x10
                package.writestr(info, b"")
            else:
                info.external_attr = 0o644 << 16
                info.compress_type = zipfile.ZIP_DEFLATED
                with open(os.path.join(tree, name), "rb") as source:
                    package.writestr(info, source.read())


def manifest_of(path, version):
    data = open(path, "rb").read()
    entries = []
    with zipfile.ZipFile(path) as package:
        for info in package.infolist():
            offset = info.header_offset
            name_length, extra_length = struct.unpack("<HH", data[offset + 26:offset + 30])
            length = 30 + name_length + extra_length + info.compress_size
            if info.flag_bits & 0x08:
                length += 16
            content = package.read(info)
            entries.append({"name": info.filename, "offset": offset, "length": length,
                            "size": info.file_size, "crc32": info.CRC,
                            "sha256": hashlib.sha256(content).hexdigest()})
        directory = package.start_dir
    return {"format": 1, "version": version,
            "package": {"name": os.path.basename(path), "size": len(data),
                        "sha256": hashlib.sha256(data).hexdigest()},
            "centralDirectory": {"offset": directory, "size": len(data) - directory,
                                 "sha256": hashlib.sha256(data[directory:]).hexdigest()},
            "entries": entries}


def sign(key, path):
    out = subprocess.run(["/bin/bash", SIGN_TOOL, "sign", key, path], check=True,
                         capture_output=True, text=True).stdout
    return json.loads(out)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tree", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--base-url", default="")
    parser.add_argument("--key")
    args = parser.parse_args()
    os.makedirs(args.out, exist_ok=True)
    package = os.path.join(args.out, "velmor-client-%s.zip" % args.version)
    manifest_path = os.path.join(args.out, "velmor-client-%s.manifest.json" % args.version)
    build_package(args.tree, package)
    manifest = manifest_of(package, args.version)
    with open(manifest_path, "w") as out:
        json.dump(manifest, out, indent=1)
        out.write("\n")
    info = {"zipSha256": manifest["package"]["sha256"]}
    if args.base_url:
        info["zipUrl"] = args.base_url.rstrip("/") + "/" + os.path.basename(package)
        info["zipManifest"] = args.base_url.rstrip("/") + "/" + os.path.basename(manifest_path)
    if args.key:
        info["zipSignature"] = sign(args.key, package)["zipSignature"]
        info["zipManifestSignature"] = sign(args.key, manifest_path)["zipSignature"]
    json.dump(info, sys.stdout)
    sys.stdout.write("\n")


if __name__ == "__main__":
    main()
