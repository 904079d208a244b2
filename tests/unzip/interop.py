#!/usr/bin/env python3
"""Extracts archives made by Info-ZIP zip, Python's zipfile, bsdtar and 7z
(plain and Zip64 ones) with velmor-unzip (on its default threads, then on
one, two and eight) and with Info-ZIP unzip, and compares the trees: the
same paths, file contents, permission bits and modification times. The archives are made in UTC; extracted again in
another time zone, files whose archive holds exact UTC times keep the
source's times (Info-ZIP reads no NTFS times, and none from the directory
header, so there the source is the reference)."""

import os
import shutil
import stat
import struct
import subprocess
import sys
import tempfile
import time
import zipfile
import zlib

VELMOR_UNZIP = sys.argv[1]
MADE_IN = dict(os.environ, TZ="UTC")
ELSEWHERE = dict(os.environ, TZ="Asia/Shanghai")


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


def walk(source):
    """(relative path, full path, is a directory) of the tree, in order."""
    for dirpath, dirnames, filenames in sorted(os.walk(source)):
        dirnames.sort()
        rel = os.path.relpath(dirpath, source)
        if rel != ".":
            yield rel, dirpath, True
        for name in sorted(filenames):
            yield os.path.normpath(os.path.join(rel, name)), os.path.join(dirpath, name), False


def python_zip(source, target, compression, extra=None):
    """extra(mtime) gives the extra field of each file (both headers)."""
    with zipfile.ZipFile(target, "w", compression) as z:
        for rel, path, is_dir in walk(source):
            if is_dir or extra is None:
                z.write(path, rel)
                continue
            info = zipfile.ZipInfo.from_file(path, rel)
            info.compress_type = compression
            info.extra = extra(int(os.stat(path).st_mtime))
            with open(path, "rb") as f:
                z.writestr(info, f.read())


def python_zip64(source, target):
    """Zip64 everywhere Python's zipfile puts it: force_zip64 for every
    file's local header, and limits lowered so that the directory headers
    and the end of the archive get their Zip64 records as well."""
    limits = zipfile.ZIP64_LIMIT, zipfile.ZIP_FILECOUNT_LIMIT
    zipfile.ZIP64_LIMIT, zipfile.ZIP_FILECOUNT_LIMIT = 0, 1
    try:
        with zipfile.ZipFile(target, "w", zipfile.ZIP_DEFLATED) as z:
            for rel, path, is_dir in walk(source):
                if is_dir:
                    z.write(path, rel)
                    continue
                info = zipfile.ZipInfo.from_file(path, rel)
                info.compress_type = zipfile.ZIP_DEFLATED
                with open(path, "rb") as f, z.open(info, "w", force_zip64=True) as out:
                    out.write(f.read())
    finally:
        zipfile.ZIP64_LIMIT, zipfile.ZIP_FILECOUNT_LIMIT = limits


def ntfs_times(mtime):
    filetime = (mtime + 11644473600) * 10000000
    return struct.pack("<HHIHHQQQ", 0x000A, 32, 0, 1, 24, filetime, filetime, filetime)


def old_unix_times(mtime):
    return struct.pack("<HHii", 0x5855, 8, mtime, mtime)


def run(cmd, cwd=None, ok=(0,), env=MADE_IN, stdin=None):
    result = subprocess.run(cmd, cwd=cwd, capture_output=True, env=env, stdin=stdin)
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


def make_archives(work, source):
    """label -> (archive, whether it holds exact UTC times)."""
    archives = {}

    def path(label):
        return os.path.join(work, label + ".zip")

    def made(label, exact, *cmd, **kwargs):
        run(list(cmd), cwd=source, **kwargs)
        archives[label] = (path(label), exact)

    made("infozip-deflated", True, "zip", "-q", "-r", path("infozip-deflated"), ".")
    made("infozip-stored", True, "zip", "-q", "-r", "-0", path("infozip-stored"), ".")
    made("infozip-zip64", True, "zip", "-q", "-r", "-fz", path("infozip-zip64"), ".")
    # Written to a pipe: sizes in data descriptors after the data.
    made("infozip-streamed", True, "sh", "-c", "zip -q -r - . | cat > '%s'" % path("infozip-streamed"))
    # From standard input the size is unknown: Zip64 local header and
    # data descriptor.
    with open(os.path.join(source, "data", "random.bin"), "rb") as data:
        made("infozip-stdin-zip64", False, "sh", "-c", "zip -q - - | cat > '%s'" % path("infozip-stdin-zip64"),
             stdin=data)
    made("bsdtar-deflated", True, "bsdtar", "--format", "zip", "-cf", path("bsdtar-deflated"), ".")
    made("bsdtar-stored", True, "bsdtar", "--format", "zip", "--options", "zip:compression=store", "-cf",
         path("bsdtar-stored"), ".")
    made("bsdtar-zip64", True, "bsdtar", "--format", "zip", "--options", "zip:zip64", "-cf",
         path("bsdtar-zip64"), ".")
    # NTFS times in the directory headers only.
    made("7z-deflated", True, "7z", "a", "-tzip", "-bso0", "-bsp0", path("7z-deflated"), ".")

    def python(label, exact, make):
        make(path(label))
        archives[label] = (path(label), exact)

    python("python-deflated", False, lambda t: python_zip(source, t, zipfile.ZIP_DEFLATED))
    python("python-stored", False, lambda t: python_zip(source, t, zipfile.ZIP_STORED))
    python("python-zip64", False, lambda t: python_zip64(source, t))
    python("python-ntfs-times", True, lambda t: python_zip(source, t, zipfile.ZIP_DEFLATED, ntfs_times))
    python("python-old-unix-times", True, lambda t: python_zip(source, t, zipfile.ZIP_DEFLATED, old_unix_times))

    # A stub in front of the zip data, as in a self-extracting archive.
    archives["infozip-prefixed"] = (path("infozip-prefixed"), True)
    with open(path("infozip-prefixed"), "wb") as out:
        out.write(b"MZ" + os.urandom(4094))
        with open(path("infozip-deflated"), "rb") as f:
            out.write(f.read())
    return archives


def declared_beyond_4gib(path, size):
    """An archive whose one deflated entry declares an uncompressed size
    beyond 4 GiB in its Zip64 fields (the data is short: only listed)."""
    name = b"huge.bin"
    packer = zlib.compressobj(6, zlib.DEFLATED, -15)
    packed = packer.compress(b"h" * 1000) + packer.flush()
    crc = zlib.crc32(b"h" * 1000)
    local_extra = struct.pack("<HHQQ", 1, 16, size, len(packed))
    local = struct.pack("<IHHHIIIIHH", 0x04034B50, 45, 0, 8, 0x5A8F6000, crc, 0xFFFFFFFF, 0xFFFFFFFF,
                        len(name), len(local_extra)) + name + local_extra + packed
    central_extra = struct.pack("<HHQ", 1, 8, size)
    central = struct.pack("<IHHHHIIIIHHHHHII", 0x02014B50, 0x031E, 45, 0, 8, 0x5A8F6000, crc, len(packed),
                          0xFFFFFFFF, len(name), len(central_extra), 0, 0, 0, 0o100644 << 16, 0)
    central += name + central_extra
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 1, 1, len(central), len(local), 0)
    with open(path, "wb") as f:
        f.write(local + central + end)


def ours_run(label, archive, target, env, failures, jobs=None):
    options = [] if jobs is None else ["--jobs", str(jobs)]
    result = run([VELMOR_UNZIP, "extract"] + options + [archive, target], ok=(0, 1), env=env)
    if result.returncode != 0:
        failures.append("%s: velmor-unzip failed: %s" % (label, result.stderr.decode(errors="replace").strip()))


def compare(label, mine, reference, failures, what="Info-ZIP"):
    for path in sorted(set(mine) | set(reference)):
        a, b = mine.get(path), reference.get(path)
        if a != b:
            failures.append("%s: %s: ours %s, %s %s" % (
                label, path, describe(a) if a else "missing", what, describe(b) if b else "missing"))


def main():
    # zipfile takes its DOS times from this process's local time.
    os.environ["TZ"] = "UTC"
    time.tzset()
    work = tempfile.mkdtemp(prefix="velmor-interop-")
    try:
        source = os.path.join(work, "source")
        make_source(source)
        archives = make_archives(work, source)
        source_tree = snapshot(source)

        failures = []
        for label, (archive, exact) in sorted(archives.items()):
            ours = os.path.join(work, "ours-" + label)
            theirs = os.path.join(work, "theirs-" + label)
            ours_run(label, archive, ours, MADE_IN, failures)
            # Info-ZIP warns (exit 1) about bytes in front of the zip data.
            run(["unzip", "-q", "-o", archive, "-d", theirs], ok=(0, 1))
            mine, reference = snapshot(ours), snapshot(theirs)
            if len(reference) < (1 if label == "infozip-stdin-zip64" else 10):
                failures.append("%s: Info-ZIP extracted only %d paths" % (label, len(reference)))
            compare(label, mine, reference, failures)
            # On one thread, two and eight: the same tree.
            for jobs in (1, 2, 8):
                ours = os.path.join(work, "ours-%d-%s" % (jobs, label))
                ours_run(label, archive, ours, MADE_IN, failures, jobs)
                compare("%s with %d threads" % (label, jobs), snapshot(ours), reference, failures)

            # Elsewhere: exact times stay the source's, DOS times are local
            # times there too.
            ours = os.path.join(work, "elsewhere-ours-" + label)
            ours_run(label + " in another time zone", archive, ours, ELSEWHERE, failures)
            if exact:
                compare(label + " in another time zone", snapshot(ours), source_tree, failures, "source")
            else:
                theirs = os.path.join(work, "elsewhere-theirs-" + label)
                run(["unzip", "-q", "-o", archive, "-d", theirs], ok=(0, 1), env=ELSEWHERE)
                compare(label + " in another time zone", snapshot(ours), snapshot(theirs), failures)

        # The tool's own failure paths.
        not_zip = os.path.join(work, "not.zip")
        with open(not_zip, "wb") as f:
            f.write(b"not a zip archive" * 10)
        result = subprocess.run([VELMOR_UNZIP, "extract", not_zip, os.path.join(work, "x")],
                                capture_output=True)
        if result.returncode == 0:
            failures.append("extracting a file that is no archive reported success")
        for jobs in ("0", "65", "two", ""):
            result = subprocess.run([VELMOR_UNZIP, "extract", "--jobs", jobs, archives["python-deflated"][0],
                                     os.path.join(work, "jobs")], capture_output=True)
            if result.returncode != 2 or os.path.exists(os.path.join(work, "jobs")):
                failures.append("--jobs %r was not refused with the usage" % jobs)
        listing = run([VELMOR_UNZIP, "list", archives["python-deflated"][0]]).stdout.decode()
        with zipfile.ZipFile(archives["python-deflated"][0]) as z:
            expected_lines = len(z.infolist()) + 1
        if len(listing.splitlines()) != expected_lines:
            failures.append("list printed %d lines, expected %d" % (len(listing.splitlines()),
                                                                    expected_lines))

        huge = os.path.join(work, "declared-huge.zip")
        declared_beyond_4gib(huge, 5000000000)
        listing = run([VELMOR_UNZIP, "list", huge]).stdout.decode()
        if not any(line.split()[1:2] == ["5000000000"] and line.endswith("huge.bin")
                   for line in listing.splitlines()):
            failures.append("list does not show the size 5000000000:\n" + listing)

        for failure in failures:
            print(failure)
        return 1 if failures else 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
