#!/usr/bin/python3
"""Checks the forgetting file system itself (forgetfs.py) and the syncfs
shim: after a power cut the backing folder holds exactly what was
flushed, in both modes. Needs root for FUSE: exits with 77 without it.

    forgetfs-check.py SYNCFS_SHIM
"""
import os
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SHIM = sys.argv[1] if len(sys.argv) > 1 else ""


def syncfs(folder):
    """syncfs as a program calls it, through the shim."""
    subprocess.run([sys.executable, "-c", "import ctypes, os, sys; fd = os.open(sys.argv[1], os.O_RDONLY); "
                    "sys.exit(ctypes.CDLL(None, use_errno=True).syncfs(fd))", folder],
                   env=dict(os.environ, LD_PRELOAD=SHIM), check=True)


def fsync(path):
    fd = os.open(path, os.O_RDONLY)
    os.fsync(fd)
    os.close(fd)


def write(path, data, flush=False):
    fd = os.open(path, os.O_WRONLY | os.O_CREAT, 0o644)
    os.write(fd, data)
    if flush:
        os.fsync(fd)
    os.close(fd)


def cut_after(names, steps):
    """A backing folder with old.txt ("old", 0644) and keep/, mounted;
    steps(mount) run, then the power goes. The backing tree afterwards:
    {name: (bytes or "dir", mode)}."""
    work = tempfile.mkdtemp(prefix="forgetfs-check.")
    backing, mount, state = (os.path.join(work, n) for n in ("backing", "mount", "state"))
    for d in (backing, mount, state):
        os.mkdir(d)
    write(os.path.join(backing, "old.txt"), b"old")
    os.mkdir(os.path.join(backing, "keep"))
    daemon = subprocess.Popen([sys.executable, os.path.join(HERE, "forgetfs.py"), backing, mount, "--state", state]
                              + (["--names"] if names else []))
    try:
        for _ in range(200):
            if os.path.ismount(mount):
                break
            time.sleep(0.05)
        else:
            raise SystemExit("FAIL: the file system did not mount")
        steps(mount)
    finally:
        daemon.send_signal(signal.SIGUSR1)
        daemon.wait(timeout=30)
    assert os.path.exists(os.path.join(state, "reverted"))
    assert not os.path.ismount(mount)
    tree = {}
    for folder, dirs, files in os.walk(backing):
        for n in dirs + files:
            full = os.path.join(folder, n)
            mode = os.lstat(full).st_mode & 0o777
            tree[os.path.relpath(full, backing)] = ("dir", mode) if n in dirs else (open(full, "rb").read(), mode)
    subprocess.run(["rm", "-rf", work], check=True)
    return tree


OLD = {"old.txt": (b"old", 0o644), "keep": ("dir", 0o755)}


def with_(**changes):
    tree = dict(OLD)
    for name, value in changes.items():
        name = name.replace("__", "/").replace("_txt", ".txt")
        if value is None:
            tree.pop(name)
        else:
            tree[name] = value
    return tree


def rename_over(m):
    write(m + "/new.txt", b"new", flush=True)
    os.rename(m + "/new.txt", m + "/old.txt")


CASES = [
    # (what, names mode, steps, tree after the cut)
    ("an unflushed new file keeps its name, not its data", False,
     lambda m: write(m + "/a.txt", b"data"), with_(a_txt=(b"", 0o644))),
    ("a flushed new file keeps its data", False,
     lambda m: write(m + "/a.txt", b"data", flush=True), with_(a_txt=(b"data", 0o644))),
    ("a write in place, unflushed, is lost", False,
     lambda m: write(m + "/old.txt", b"OLD!"), OLD),
    ("an unflushed change of mode is lost", False,
     lambda m: os.chmod(m + "/old.txt", 0o600), OLD),
    ("syncfs through the shim flushes everything", False,
     lambda m: (write(m + "/a.txt", b"data"), write(m + "/keep/b.txt", b"b"), syncfs(m)),
     with_(a_txt=(b"data", 0o644), keep__b_txt=(b"b", 0o644))),
    ("closing flushes nothing; the file's own flush only its data", True,
     lambda m: write(m + "/a.txt", b"data", flush=True), OLD),
    ("a flushed file in a flushed folder stays", True,
     lambda m: (write(m + "/a.txt", b"data", flush=True), fsync(m)), with_(a_txt=(b"data", 0o644))),
    ("a rename over a file, its folder unflushed, is undone", True, rename_over, OLD),
    ("a rename over a file, its folder flushed, stays", True,
     lambda m: (rename_over(m), fsync(m)), with_(old_txt=(b"new", 0o644))),
    ("a removal, its folder unflushed, is undone", True,
     lambda m: os.unlink(m + "/old.txt"), OLD),
    ("a new folder with a file, after syncfs, stays", True,
     lambda m: (os.mkdir(m + "/d"), write(m + "/d/c.txt", b"c"), syncfs(m)),
     with_(d=("dir", 0o755), d__c_txt=(b"c", 0o644))),
    ("a new folder, its parent unflushed, goes with what is in it", True,
     lambda m: (os.mkdir(m + "/d"), write(m + "/d/c.txt", b"c", flush=True), fsync(m + "/d")), OLD),
]


def main():
    if os.geteuid() != 0:
        print("SKIP: needs root for FUSE")
        return 77
    os.umask(0o022)
    failed = 0
    for what, names, steps, expected in CASES:
        got = cut_after(names, steps)
        if got != expected:
            failed += 1
            print("FAIL: %s%s\n  expected %r\n  got      %r" % (what, " (names)" if names else "", expected, got))
    print("%d passed, %d failed" % (len(CASES) - failed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
