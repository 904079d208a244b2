"""The release package: the input folder read in a fixed order and written
with Python's zipfile, the same bytes for the same input.

Entry order: each folder's names sorted by their UTF-8 bytes, a folder's
own entry before what it holds. Times: the file's modification time, or
the --epoch given, in UTC (the DOS field and the exact extended-timestamp
field 0x5455 alike), held to 1980-01-01 .. 2038-01-19. Attributes: made
on Unix, 0755 for a file any execute bit is set on and for folders, 0644
for the rest (the host's umask, owner and read-only bits stay out).
Already compressed content (archives, pictures, sound, video, fonts by
their first bytes; or any file deflate does not shrink by 2 %) is stored,
the rest deflated at level 6. Zip64 records appear exactly where zipfile
needs them: sizes and offsets beyond 2^31 - 1 (the limit of readers that
take the 32-bit fields as signed) and more than 65,535 entries.

Deflating takes most of the time, so files are read, hashed and deflated
on a pool of threads (zlib and hashlib release the interpreter lock) while
the main thread writes them into the package in order; a file above
LARGE_FILE is streamed by the main thread instead, in bounded memory.
"""

import collections
import concurrent.futures
import hashlib
import os
import stat
import struct
import time
import zipfile
import zlib

LEVEL = 6
LARGE_FILE = 64 << 20          # streamed rather than held whole
READ_BLOCK = 4 << 20
SAMPLE = 128 << 10             # deflated first to tell incompressible content
STORE_BELOW_SAVING = 0.02      # stored unless deflate saves this much
AHEAD_BYTES = 256 << 20        # read and deflated ahead of the writer at most
DOS_EPOCH = 315532800          # 1980-01-01 00:00:00 UTC
LAST_EXACT_TIME = 2 ** 31 - 1  # the extended timestamp's last second
EMPTY_SHA256 = hashlib.sha256(b"").hexdigest()

# First bytes of content that is compressed already.
COMPRESSED_MAGIC = [
    (0, b"PK\x03\x04"), (0, b"PK\x05\x06"),           # zip, jar, apk, office files
    (0, b"\x1f\x8b"), (0, b"BZh"), (0, b"\xfd7zXZ\x00"),  # gzip, bzip2, xz
    (0, b"7z\xbc\xaf\x27\x1c"), (0, b"\x28\xb5\x2f\xfd"),  # 7z, zstd
    (0, b"Rar!\x1a\x07"), (0, b"\x04\x22\x4d\x18"), (0, b"MSCF"),  # rar, lz4, cab
    (0, b"\x89PNG\r\n\x1a\n"), (0, b"\xff\xd8\xff"), (0, b"GIF8"),  # png, jpeg, gif
    (0, b"OggS"), (0, b"fLaC"), (0, b"ID3"), (0, b"\xff\xfb"), (0, b"\xff\xf3"),  # ogg, flac, mp3
    (0, b"\x1a\x45\xdf\xa3"),                          # matroska, webm
    (0, b"wOFF"), (0, b"wOF2"),                        # web fonts
    (4, b"ftyp"),                                      # mp4, mov, m4a, heic, avif
]
RIFF_COMPRESSED = {b"WEBP", b"AVI "}


class PublishError(Exception):
    """A failure that ends the run; its text is one line for the user."""


class Entry:
    __slots__ = ("name", "path", "folder", "size", "mtime", "executable")

    def __init__(self, name, path, folder, size, mtime, executable):
        self.name = name            # as stored: "/" separators, folders end in "/"
        self.path = path
        self.folder = folder
        self.size = size
        self.mtime = mtime
        self.executable = executable


def walk(root):
    """The entries below root in package order, and the refusals (name,
    reason) for what cannot be packed: links and special files."""
    entries, refusals = [], []

    def visit(folder, prefix):
        try:
            with os.scandir(folder) as listing:
                items = sorted(listing, key=lambda item: os.fsencode(item.name))
        except OSError as error:
            refusals.append((prefix or ".", "cannot be read: %s" % error.strerror))
            return
        for item in items:
            name = prefix + item.name
            st = item.stat(follow_symlinks=False)
            if stat.S_ISLNK(st.st_mode):
                refusals.append((name, "is a symbolic link; the installer makes no links"))
            elif stat.S_ISDIR(st.st_mode):
                entries.append(Entry(name + "/", item.path, True, 0, st.st_mtime, True))
                visit(item.path, name + "/")
            elif stat.S_ISREG(st.st_mode):
                entries.append(Entry(name, item.path, False, st.st_size, st.st_mtime,
                                     bool(st.st_mode & 0o111)))
            else:
                refusals.append((name, "is a special file (FIFO, socket or device), not a regular file"))

    visit(root, "")
    return entries, refusals


def looks_compressed(head):
    if any(head[at:at + len(magic)] == magic for at, magic in COMPRESSED_MAGIC):
        return True
    return head[:4] == b"RIFF" and head[8:12] in RIFF_COMPRESSED


def deflate(data):
    packer = zlib.compressobj(LEVEL, zlib.DEFLATED, -15)
    return packer.compress(data) + packer.flush()


def saves_enough(size, packed_size):
    return packed_size <= size * (1 - STORE_BELOW_SAVING)


def open_checked(entry):
    """The entry's file, opened without following a link, still the regular
    file of the size the walk saw."""
    try:
        fd = os.open(entry.path, os.O_RDONLY | os.O_NOFOLLOW | os.O_CLOEXEC)
    except OSError as error:
        raise PublishError("%s: cannot be read: %s" % (entry.name, error.strerror))
    st = os.fstat(fd)
    if not stat.S_ISREG(st.st_mode) or st.st_size != entry.size:
        os.close(fd)
        raise PublishError("%s: changed while the package was written" % entry.name)
    return os.fdopen(fd, "rb", buffering=0)


def read_all(entry):
    with open_checked(entry) as f:
        data = f.read(entry.size + 1) if entry.size else f.read(1)
    if len(data) != entry.size:
        raise PublishError("%s: changed while the package was written" % entry.name)
    return data


def pack_small(entry):
    """Runs on the pool: (data, sha256 hex, deflated bytes or None)."""
    data = read_all(entry)
    digest = hashlib.sha256(data).hexdigest()
    if not data or looks_compressed(data[:64]):
        return data, digest, None
    if len(data) > SAMPLE and not saves_enough(SAMPLE, len(deflate(data[:SAMPLE]))):
        return data, digest, None
    packed = deflate(data)
    return data, digest, packed if saves_enough(len(data), len(packed)) else None


class _Precompressed:
    """Stands in for the write handle's compressor: the data was deflated on
    the pool already (with the same settings zipfile uses), so the handle
    gets it whole at the end, while zipfile still computes the CRC-32,
    sizes and headers itself."""

    def __init__(self, packed):
        self._packed = packed

    def compress(self, _data):
        return b""

    def flush(self):
        packed, self._packed = self._packed, b""
        return packed


def entry_time(entry, epoch):
    seconds = epoch if epoch is not None else int(entry.mtime)
    return min(max(seconds, DOS_EPOCH), LAST_EXACT_TIME)


def zip_info(entry, seconds, method):
    info = zipfile.ZipInfo(entry.name, time.gmtime(seconds)[:6])
    info.create_system = 3  # Unix: the installer keeps the permission bits
    if entry.folder:
        info.external_attr = ((stat.S_IFDIR | 0o755) << 16) | 0x10
    else:
        info.external_attr = (stat.S_IFREG | (0o755 if entry.executable else 0o644)) << 16
    info.compress_type = method
    info.extra = struct.pack("<HHBi", 0x5455, 5, 1, seconds)  # exact modification time, UTC
    info.file_size = entry.size
    info.CRC = 0
    return info


def write_package(out, entries, epoch, jobs):
    """Writes the package into the open binary file out (at its start).
    Returns (records, directory offset): per entry the ZipInfo zipfile
    wrote and the SHA-256 of its content, in entry order."""
    records = []
    with zipfile.ZipFile(out, "w", allowZip64=True) as archive, \
            concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        pending = collections.deque()  # (index, future) of small files, in order
        ahead = [0, 0]                 # next index to look at, bytes in flight

        def fill():
            while ahead[0] < len(entries) and (ahead[1] < AHEAD_BYTES or not pending):
                entry = entries[ahead[0]]
                if not entry.folder and entry.size <= LARGE_FILE:
                    pending.append((ahead[0], pool.submit(pack_small, entry)))
                    ahead[1] += entry.size
                ahead[0] += 1

        for index, entry in enumerate(entries):
            fill()
            seconds = entry_time(entry, epoch)
            if entry.folder:
                info = zip_info(entry, seconds, zipfile.ZIP_STORED)
                archive.mkdir(info)
                records.append((info, EMPTY_SHA256))
                continue
            if entry.size > LARGE_FILE:
                records.append(stream_large(archive, entry, seconds))
                continue
            queued, future = pending.popleft()
            assert queued == index
            data, digest, packed = future.result()
            ahead[1] -= entry.size
            info = zip_info(entry, seconds, zipfile.ZIP_STORED if packed is None else zipfile.ZIP_DEFLATED)
            with archive.open(info, "w") as handle:
                if packed is not None:
                    if not hasattr(handle, "_compressor"):
                        raise PublishError("this Python's zipfile cannot take deflated data")
                    handle._compressor = _Precompressed(packed)
                handle.write(data)
            records.append((info, digest))
        directory_offset = out.tell()
    return records, directory_offset


def stream_large(archive, entry, seconds):
    """A big file, read once in blocks: hashed here and deflated by zipfile."""
    with open_checked(entry) as f:
        head = f.read(SAMPLE)
        stored = looks_compressed(head[:64]) or not saves_enough(len(head), len(deflate(head)))
        info = zip_info(entry, seconds, zipfile.ZIP_STORED if stored else zipfile.ZIP_DEFLATED)
        digest = hashlib.sha256()
        total = 0
        with archive.open(info, "w", force_zip64=entry.size > zipfile.ZIP64_LIMIT) as handle:
            block = head
            while block:
                digest.update(block)
                handle.write(block)
                total += len(block)
                block = f.read(READ_BLOCK)
        if total != entry.size:
            raise PublishError("%s: changed while the package was written" % entry.name)
    return info, digest.hexdigest()
