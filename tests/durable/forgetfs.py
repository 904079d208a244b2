#!/usr/bin/python3
"""A file system for tests that forgets what was never flushed, as a disk
does when the power goes.

    forgetfs.py BACKING MOUNTPOINT --state DIR [--cut-at N] [--names] [--stay-up]

It passes every call through to the folder BACKING, and remembers, for
every file written since its last flush, what the disk would still hold:
its bytes and mode as they were at that flush (nothing, for a new file).
A flush is fsync or fdatasync of the file, or a flush of the whole volume;
closing a file flushes nothing. With --names it also remembers every name
made, renamed or removed since the last flush of its folder (fsync of the
folder, or the volume).

The kernel does not pass syncfs on to a file system of this kind; the
program under test gets tests/durable/syncfs-shim.so preloaded, which
follows every syncfs by a getxattr of "user.forgetfs.syncfs" on the same
folder: that is the volume flush here.

Every call that changes something or flushes counts as one operation
(the log DIR/ops.txt lists them: number, kind, path). With --cut-at N the
power goes after the N-th: DIR/cut is written and every later call that
would change something fails with EIO and changes nothing (the test kills
the program). SIGUSR1 is the power cut, now if it has not
come yet: the daemon puts back in BACKING what the disk would hold (every
unflushed write dropped; with --names every unflushed name change undone,
newest first), writes DIR/reverted and unmounts; with --stay-up it goes
on serving the same mount instead, with no further cut, as the machine
starting again on the same disk (same device, same inodes). SIGTERM
unmounts and keeps everything, as a clean shutdown does.

Files report the inode numbers of BACKING, and a removed file or folder
whose removal the power cut undoes comes back as the same inode (it is
kept by a second name in DIR/stash until then): a program that tells
files apart by their identity sees what a disk would show it.
"""
import argparse
import errno
import os
import signal
import stat
import subprocess
import sys
import threading

from fusepy import FUSE, FuseOSError, Operations

SYNCFS_NAME = "user.forgetfs.syncfs"


class ForgetFS(Operations):
    def __init__(self, backing, state, cut_at, names):
        self.root = os.path.realpath(backing)
        self.state = state
        self.stash = os.path.join(state, "stash")
        os.makedirs(self.stash, exist_ok=True)
        self.stashed = 0
        self.cut_at = cut_at
        self.names = names
        self.mutex = threading.RLock()
        self.count = 0
        self.frozen = False
        self.ops = open(os.path.join(state, "ops.txt"), "w", buffering=1)
        # inode -> (bytes, mode) as on the disk, for files written since
        # their last flush
        self.durable = {}
        # unflushed name changes, oldest first: (folder, undo action)
        self.pending = []

    # -- helpers -----------------------------------------------------------
    def full(self, path):
        return self.root + path

    def count_op(self, kind, path):
        """Counts an operation that is about to happen; once the power is
        gone, every one fails and changes nothing (a program killed while
        it waits for the answer could not end before it came)."""
        if self.frozen:
            raise FuseOSError(errno.EIO)
        self.count += 1
        self.ops.write("%d %s %s\n" % (self.count, kind, path))

    def after_op(self):
        if self.cut_at and self.count >= self.cut_at and not self.frozen:
            self.frozen = True
            with open(os.path.join(self.state, "cut"), "w") as f:
                f.write("%d\n" % self.count)

    def snapshot(self, full, fh=None):
        """What the disk holds of a file before it is changed."""
        st = os.lstat(full) if fh is None else os.fstat(fh)
        if not stat.S_ISREG(st.st_mode) or st.st_ino in self.durable:
            return
        with open(full, "rb") as f:
            self.durable[st.st_ino] = (f.read(), stat.S_IMODE(st.st_mode))

    def keep_alive(self, full):
        """A second name in the stash for the plain file under full, so
        that undoing its removal brings back the same inode; None where
        that cannot be."""
        self.stashed += 1
        kept = os.path.join(self.stash, str(self.stashed))
        try:
            os.link(full, kept)
        except OSError:
            return None
        return ("stashed", kept)

    def disk_copy(self, full):
        """The file under a name as the disk holds it (for undoing its
        removal), or None for anything but a plain file."""
        st = os.lstat(full)
        if stat.S_ISDIR(st.st_mode):
            return ("dir", stat.S_IMODE(st.st_mode))
        if stat.S_ISREG(st.st_mode):
            kept = self.keep_alive(full)
            if kept:
                return kept
        if not stat.S_ISREG(st.st_mode):
            return ("link", os.readlink(full)) if stat.S_ISLNK(st.st_mode) else None
        if st.st_ino in self.durable:
            data, mode = self.durable[st.st_ino]
        else:
            with open(full, "rb") as f:
                data, mode = f.read(), stat.S_IMODE(st.st_mode)
        return ("file", data, mode)

    def note_name(self, folder, undo):
        if self.names:
            self.pending.append((folder, undo))

    # -- flushing ----------------------------------------------------------
    def fsync(self, path, datasync, fh):
        with self.mutex:
            self.count_op("fsync", path)
            os.fsync(fh)
            self.durable.pop(os.fstat(fh).st_ino, None)
            self.after_op()
        return 0

    def fsyncdir(self, path, datasync, fh):
        with self.mutex:
            self.count_op("fsyncdir", path)
            self.pending = [p for p in self.pending if p[0] != path]
            self.after_op()
        return 0

    def getxattr(self, path, name, position=0):
        if name == SYNCFS_NAME:
            with self.mutex:
                self.count_op("syncfs", path)
                self.durable.clear()
                self.pending.clear()
                self.after_op()
        raise FuseOSError(errno.ENODATA)

    def listxattr(self, path):
        return []

    # -- reading -----------------------------------------------------------
    def access(self, path, mode):
        if not os.access(self.full(path), mode, follow_symlinks=False):
            raise FuseOSError(errno.EACCES)

    def getattr(self, path, fh=None):
        st = os.lstat(self.full(path))
        return {key: getattr(st, key) for key in (
            "st_atime", "st_ctime", "st_gid", "st_ino", "st_mode", "st_mtime", "st_nlink", "st_size", "st_uid")}

    def readdir(self, path, fh):
        return [".", ".."] + os.listdir(self.full(path))

    def readlink(self, path):
        return os.readlink(self.full(path))

    def statfs(self, path):
        sv = os.statvfs(self.full(path))
        return {key: getattr(sv, key) for key in (
            "f_bavail", "f_bfree", "f_blocks", "f_bsize", "f_favail", "f_ffree", "f_files", "f_flag",
            "f_frsize", "f_namemax")}

    def open(self, path, flags):
        with self.mutex:
            if flags & os.O_TRUNC:
                self.count_op("truncate", path)
                self.snapshot(self.full(path))
                fd = os.open(self.full(path), flags)
                self.after_op()
                return fd
        return os.open(self.full(path), flags)

    def read(self, path, size, offset, fh):
        return os.pread(fh, size, offset)

    def release(self, path, fh):
        os.close(fh)

    def flush(self, path, fh):
        return 0  # close: nothing reaches the disk

    # -- changing ----------------------------------------------------------
    def create(self, path, mode, fi=None):
        with self.mutex:
            self.count_op("create", path)
            fd = os.open(self.full(path), os.O_WRONLY | os.O_CREAT | os.O_EXCL, mode)
            self.durable[os.fstat(fd).st_ino] = (b"", stat.S_IMODE(mode))
            self.note_name(os.path.dirname(path), ("remove", path))
            self.after_op()
            return fd

    def write(self, path, data, offset, fh):
        with self.mutex:
            self.count_op("write", path)
            self.snapshot("/proc/self/fd/%d" % fh, fh)
            written = os.pwrite(fh, data, offset)
            self.after_op()
            return written

    def truncate(self, path, length, fh=None):
        with self.mutex:
            self.count_op("truncate", path)
            self.snapshot(self.full(path))
            os.truncate(self.full(path) if fh is None else fh, length)
            self.after_op()

    def chmod(self, path, mode):
        with self.mutex:
            self.count_op("chmod", path)
            self.snapshot(self.full(path))
            os.chmod(self.full(path), mode, follow_symlinks=False)
            self.after_op()

    def chown(self, path, uid, gid):
        os.chown(self.full(path), uid, gid, follow_symlinks=False)

    def utimens(self, path, times=None):
        os.utime(self.full(path), times, follow_symlinks=False)

    def mkdir(self, path, mode):
        with self.mutex:
            self.count_op("mkdir", path)
            os.mkdir(self.full(path), mode)
            self.note_name(os.path.dirname(path), ("remove", path))
            self.after_op()

    def rmdir(self, path):
        with self.mutex:
            self.count_op("rmdir", path)
            full = self.full(path)
            if os.listdir(full):
                raise FuseOSError(errno.ENOTEMPTY)
            # Moved aside rather than removed, to come back as itself.
            self.stashed += 1
            kept = os.path.join(self.stash, str(self.stashed))
            try:
                os.rename(full, kept)
                copy = ("stashed", kept)
            except OSError:
                copy = self.disk_copy(full)
                os.rmdir(full)
            self.note_name(os.path.dirname(path), ("restore", path, copy))
            self.after_op()

    def unlink(self, path):
        with self.mutex:
            self.count_op("unlink", path)
            copy = self.disk_copy(self.full(path))
            os.unlink(self.full(path))
            self.note_name(os.path.dirname(path), ("restore", path, copy))
            self.after_op()

    def rename(self, old, new):
        with self.mutex:
            self.count_op("rename", new)
            replaced = self.disk_copy(self.full(new)) if os.path.lexists(self.full(new)) else None
            os.rename(self.full(old), self.full(new))
            self.note_name(os.path.dirname(new), ("rename", old, new, replaced))
            self.after_op()

    def link(self, target, source):
        with self.mutex:
            self.count_op("link", target)
            os.link(self.full(source), self.full(target))
            self.note_name(os.path.dirname(target), ("remove", target))
            self.after_op()

    def symlink(self, target, source):
        with self.mutex:
            self.count_op("symlink", target)
            os.symlink(source, self.full(target))
            self.note_name(os.path.dirname(target), ("remove", target))
            self.after_op()

    # -- the power cut -----------------------------------------------------
    def lose_power(self):
        # The names first: a removed file comes back as its own inode, and
        # then every inode gets the bytes the disk holds of it.
        for _, undo in reversed(self.pending):
            undo_name(self.root, undo)
        by_inode = {}
        for folder, dirs, files in os.walk(self.root):
            for name in dirs + files:
                full = os.path.join(folder, name)
                by_inode.setdefault(os.lstat(full).st_ino, []).append(full)
        for inode, (data, mode) in self.durable.items():
            for full in by_inode.get(inode, [])[:1]:
                put_file(full, data, mode)
        self.durable.clear()
        self.pending.clear()

def put_file(full, data, mode):
    """Writes bytes into the file under full, in place (its other names see
    them too)."""
    fd = os.open(full, os.O_WRONLY | os.O_TRUNC | os.O_NOFOLLOW)
    try:
        os.write(fd, data)
        os.fchmod(fd, mode)
    finally:
        os.close(fd)


def remove_any(full):
    if os.path.isdir(full) and not os.path.islink(full):
        subprocess.run(["rm", "-rf", "--", full], check=True)
    elif os.path.lexists(full):
        os.unlink(full)


def make_copy(full, copy):
    if copy is None:
        return
    if copy[0] == "stashed":
        os.rename(copy[1], full)
    elif copy[0] == "dir":
        os.mkdir(full, copy[1])
    elif copy[0] == "link":
        os.symlink(copy[1], full)
    else:
        fd = os.open(full, os.O_WRONLY | os.O_CREAT | os.O_EXCL, copy[2])
        os.write(fd, copy[1])
        os.fchmod(fd, copy[2])
        os.close(fd)


def undo_name(root, undo):
    if undo[0] == "remove":
        remove_any(root + undo[1])
    elif undo[0] == "restore":
        remove_any(root + undo[1])
        make_copy(root + undo[1], undo[2])
    elif undo[0] == "rename":
        _, old, new, replaced = undo
        if os.path.lexists(root + new):
            remove_any(root + old)
            os.rename(root + new, root + old)
        make_copy(root + new, replaced)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("backing")
    parser.add_argument("mountpoint")
    parser.add_argument("--state", required=True)
    parser.add_argument("--cut-at", type=int, default=0)
    parser.add_argument("--names", action="store_true")
    parser.add_argument("--stay-up", action="store_true")
    args = parser.parse_args()
    fs = ForgetFS(args.backing, args.state, args.cut_at, args.names)
    mountpoint = os.path.realpath(args.mountpoint)

    # SIGUSR1: the power goes now (if it has not already); SIGTERM: a clean
    # stop, everything kept. The FUSE loop holds the main thread in C, where
    # Python's handlers never run: a thread of its own waits for them.
    def wait_for_the_end():
        while True:
            signum = signal.sigwait({signal.SIGUSR1, signal.SIGTERM})
            if signum == signal.SIGUSR1:
                with fs.mutex:
                    fs.frozen = True
                    fs.lose_power()
                    if args.stay_up:
                        # Up again on the same disk, for good.
                        fs.frozen = False
                        fs.cut_at = 0
                open(os.path.join(args.state, "reverted"), "w").close()
                if args.stay_up:
                    continue
            break
        subprocess.run(["umount", "-l", mountpoint], check=False)

    signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGUSR1, signal.SIGTERM})
    threading.Thread(target=wait_for_the_end, daemon=True).start()
    open(os.path.join(args.state, "ready"), "w").close()
    FUSE(fs, mountpoint, foreground=True, nothreads=False, use_ino=True, attr_timeout=0, entry_timeout=0,
         negative_timeout=0)
    # Calls held since the cut never return: leave without waiting for them.
    os._exit(0)


if __name__ == "__main__":
    sys.exit(main())
