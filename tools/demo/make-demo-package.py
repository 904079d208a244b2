#!/usr/bin/python3
"""Builds the demo client package, a zip archive like the real one:

    make-demo-package.py --client <velmor-demo-client> --out velmor-demo.zip [--revision 2]
    make-demo-package.py --client <velmor-demo-client> --files DIR [--revision 2]

OrvaneClient.exe (the demo client program), uninstall.exe (a script),
a "data" folder, nested folders, an empty file and a few megabytes of
content, stored and deflated. The same inputs give the same bytes.
Revision 2 is the next version of the client: the same names with other
content (the client program too), and files and folders that revision 1
does not have.

With --files it writes the client's files into DIR (made anew) instead,
as a publisher has them before tools/publish/velmor-publish packs them.
"""
import argparse
import os
import random
import shutil
import zipfile

UNINSTALLER = b"""#!/bin/sh
# Demo uninstaller of the Velmor client package: says what it would remove.
echo "Velmor uninstaller (demo): would remove $(dirname "$0")"
"""

STAMP = (2026, 12, 1, 12, 0, 0)


def add(archive, name, data, mode=0o644, method=zipfile.ZIP_DEFLATED):
    info = zipfile.ZipInfo(name, STAMP)
    info.create_system = 3  # Unix: keeps the permission bits
    info.external_attr = (0o100000 | mode) << 16
    info.compress_type = method
    archive.writestr(info, data)


def add_folder(archive, name):
    info = zipfile.ZipInfo(name.rstrip("/") + "/", STAMP)
    info.create_system = 3
    info.external_attr = ((0o040000 | 0o755) << 16) | 0x10
    archive.writestr(info, b"")


class FolderArchive:
    """Takes the same calls as the zip archive and writes files instead."""

    def __init__(self, top):
        shutil.rmtree(top, ignore_errors=True)
        os.makedirs(top)
        self.top = top

    def writestr(self, info, data):
        path = os.path.join(self.top, info.filename)
        if info.is_dir():
            os.makedirs(path, exist_ok=True)
            return
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        os.chmod(path, (info.external_attr >> 16) & 0o777)

    def __enter__(self):
        return self

    def __exit__(self, *_):
        return False


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--client", required=True)
    target = parser.add_mutually_exclusive_group(required=True)
    target.add_argument("--out", help="the zip archive to write")
    target.add_argument("--files", help="the folder to write the client's files into")
    parser.add_argument("--megabytes", type=int, default=4)
    parser.add_argument("--revision", type=int, default=1)
    args = parser.parse_args()

    rng = random.Random(20261201 + args.revision - 1)
    version = b"" if args.revision == 1 else b"/* revision %d */\n" % args.revision
    with open(args.client, "rb") as f:
        client = f.read()
    if args.revision >= 2:
        # Another build of the client: an update replaces it (bytes after
        # the program's own change nothing when it runs).
        client += b"\0velmor demo client, revision %d\n" % args.revision
    with FolderArchive(args.files) if args.files else zipfile.ZipFile(args.out, "w") as archive:
        add(archive, "OrvaneClient.exe", client, 0o755)
        add(archive, "uninstall.exe", UNINSTALLER, 0o755)
        add_folder(archive, "data")
        add(archive, "data/config.json", b'{"channel": "pc_vuda_kwrst_01", "theme": "dark"}\n'
            if args.revision == 1 else b'{"channel": "pc_vuda_kwrst_01", "theme": "light"}\n')
        add(archive, "data/empty.dat", b"", method=zipfile.ZIP_STORED)
        add_folder(archive, "res")
        add_folder(archive, "res/ui")
        add_folder(archive, "res/ui/skins")
        add_folder(archive, "res/ui/skins/dark")
        add(archive, "res/ui/skins/dark/theme.qss",
            version + b"QWidget { background: #111113; color: #C6EC4B; }\n" * 200)
        add(archive, "res/ui/strings-zh.txt", "立即打开\n云电脑\n".encode("utf-8") * 500)
        # Incompressible media, stored, and compressible logs, deflated.
        add(archive, "res/media/intro.bin",
            bytes(rng.getrandbits(8) for _ in range(args.megabytes * 1024 * 1024 // 2)),
            method=zipfile.ZIP_STORED)
        add(archive, "res/media/notes.txt",
            b"".join(b"frame %08d ok\n" % i for i in range(args.megabytes * 1024 * 1024 // 2 // 15)))
        for i in range(40):
            add(archive, "plugins/plugin%02d/module.dat" % i, bytes(rng.getrandbits(8) for _ in range(2048)))
        if args.revision >= 2:
            add_folder(archive, "res/ui/skins/light")
            add(archive, "res/ui/skins/light/theme.qss", b"QWidget { background: #F4F4F6; }\n" * 100)
            add(archive, "plugins/plugin40/module.dat", bytes(rng.getrandbits(8) for _ in range(4096)))
            add(archive, "data/changelog.txt", b"revision %d\n" % args.revision, 0o600)


if __name__ == "__main__":
    main()
