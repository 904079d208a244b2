#!/usr/bin/env python3
"""Extracts archives made by Info-ZIP zip, Python's zipfile and bsdtar with
velmor-unzip and with Info-ZIP unzip, and compares the two trees: the same
paths, file contents, permission bits and modification times."""

import os
import shutil
import stat
import subprocess
import sys
import tempfile
import zipfile

VELMOR_UNZIP = sys.argv[1]


def make_source(root):
    os.makedirs(os.path.join(root, "bin"))
    os.makedirs(os.path.join(root, "data", "deep", "deeper"))
    os.makedirs(os.path.join(root, "empty dir"))
    os.makedirs(os.path.join(root, "中文目录"))

    def write(rel, data, mode=0o644, mtime=1700000000):
        path = os.path.join(root, rel)
        with open(path, "wb") as f:
            f.write(data)
        os.chmod(path, mode)
        os.utime(path, (mtime, mtime))

    write("readme.txt", b"hello\n" * 1000)
    write("empty.txt", b"")
    write("bin/tool.sh", b"#!/bin/sh\necho tool\n", 0o755)
    write("bin/locked.cfg", b"read only\n", 0o444)
    write("data/random.bin", os.urandom(300000), mtime=1600000000)
    write("data/deep/deeper/numbers.txt", "\n".join(str(i) for i in range(50000)).encode())
    write("data/with space.txt", b"spaces")
    write("中文目录/文件.txt", "你好，世界".encode())
    for d in ["bin", "data", "data/deep", "data/deep/deeper", "empty dir", "中文目录"]:
        os.utime(os.path.join(root, d), (1700000000, 1700000000))


def python_zip(source, target, compression):
    with zipfile.ZipFile(target, "w", compression) as z:
        for dirpath, dirnames, filenames in sorted(os.walk(source)):
            dirnames.sort()
            rel = os.path.relpath(dirpath, source)
            if rel != ".":
                z.write(dirpath, rel)
            for name in sorted(filenames):
                z.write(os.path.join(dirpath, name), os.path.normpath(os.path.join(rel, name)))


def run(cmd, cwd=None, ok=(0,)):
    result = subprocess.run(cmd, cwd=cwd, capture_output=True)
    if result.returncode not in ok:
        raise SystemExit("%s failed (%d): %s %s" % (cmd, result.returncode,
                                                    result.stdout.decode(errors="replace"),
                                                    result.stderr.decode(errors="replace")))
    return result


def snapshot(root):
    tree = {}
    for dirpath, dirnames, filenames in os.walk(root):
        for name in dirnames:
            tree[os.path.relpath(os.path.join(dirpath, name), root)] = ("dir",)
        for name in filenames:
            path = os.path.join(dirpath, name)
            st = os.lstat(path)
            assert stat.S_ISREG(st.st_mode), path
            with open(path, "rb") as f:
                data = f.read()
            tree[os.path.relpath(path, root)] = ("file", data, stat.S_IMODE(st.st_mode),
                                                 int(st.st_mtime))
    return tree


def describe(entry):
    if entry[0] == "dir":
        return "directory"
    return "file of %d bytes, mode %o, mtime %d" % (len(entry[1]), entry[2], entry[3])


def main():
    work = tempfile.mkdtemp(prefix="velmor-interop-")
    try:
        source = os.path.join(work, "source")
        make_source(source)
        archives = {}

        archives["infozip-deflated"] = os.path.join(work, "infozip.zip")
        run(["zip", "-q", "-r", archives["infozip-deflated"], "."], cwd=source)
        archives["infozip-stored"] = os.path.join(work, "infozip-stored.zip")
        run(["zip", "-q", "-r", "-0", archives["infozip-stored"], "."], cwd=source)
        archives["python-deflated"] = os.path.join(work, "python.zip")
        python_zip(source, archives["python-deflated"], zipfile.ZIP_DEFLATED)
        archives["python-stored"] = os.path.join(work, "python-stored.zip")
        python_zip(source, archives["python-stored"], zipfile.ZIP_STORED)
        archives["bsdtar-deflated"] = os.path.join(work, "bsdtar.zip")
        run(["bsdtar", "--format", "zip", "-cf", archives["bsdtar-deflated"], "."], cwd=source)
        archives["bsdtar-stored"] = os.path.join(work, "bsdtar-stored.zip")
        run(["bsdtar", "--format", "zip", "--options", "zip:compression=store", "-cf",
             archives["bsdtar-stored"], "."], cwd=source)
        # A stub in front of the zip data, as in a self-extracting archive.
        archives["infozip-prefixed"] = os.path.join(work, "prefixed.zip")
        with open(archives["infozip-prefixed"], "wb") as out:
            out.write(b"MZ" + os.urandom(4094))
            with open(archives["infozip-deflated"], "rb") as f:
                out.write(f.read())

        failures = []
        for label, archive in sorted(archives.items()):
            ours = os.path.join(work, "ours-" + label)
            theirs = os.path.join(work, "theirs-" + label)
            run([VELMOR_UNZIP, "extract", archive, ours])
            # Info-ZIP warns (exit 1) about bytes in front of the zip data.
            run(["unzip", "-q", "-o", archive, "-d", theirs], ok=(0, 1))
            mine, reference = snapshot(ours), snapshot(theirs)
            if len(reference) < 10:
                failures.append("%s: Info-ZIP extracted only %d paths" % (label, len(reference)))
            for path in sorted(set(mine) | set(reference)):
                a, b = mine.get(path), reference.get(path)
                if a != b:
                    failures.append("%s: %s: ours %s, Info-ZIP %s" % (
                        label, path, describe(a) if a else "missing",
                        describe(b) if b else "missing"))

        # The tool's own failure paths.
        not_zip = os.path.join(work, "not.zip")
        with open(not_zip, "wb") as f:
            f.write(b"not a zip archive" * 10)
        result = subprocess.run([VELMOR_UNZIP, "extract", not_zip, os.path.join(work, "x")],
                                capture_output=True)
        if result.returncode == 0:
            failures.append("extracting a file that is no archive reported success")
        listing = run([VELMOR_UNZIP, "list", archives["python-deflated"]]).stdout.decode()
        with zipfile.ZipFile(archives["python-deflated"]) as z:
            expected_lines = len(z.infolist()) + 1
        if len(listing.splitlines()) != expected_lines:
            failures.append("list printed %d lines, expected %d" % (len(listing.splitlines()),
                                                                    expected_lines))

        for failure in failures:
            print(failure)
        return 1 if failures else 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
