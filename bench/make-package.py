#!/usr/bin/python3
"""Writes a client-like package zip for the benchmarks, the same bytes for
the same seed and scale.

At scale 1 the package holds about 3,000 files and 300 MB in nested
folders: source-like text (scripts, headers, configuration), binaries of
moderate compressibility (executables, libraries, data packs), already
compressed media (pictures, sound, video) and some empty files, plus the
folder entries that zip tools write. Sizes follow a long-tailed
distribution, as in a real client. Every file is deflated at level 6 and
stored instead when deflating does not make it smaller, as Info-ZIP's zip
does.

With --small N the package holds N small text files instead (50 to 2,000
bytes each, about 50 per folder): the case where creating files, not
inflating them, is the work.

  make-package.py --out package.zip [--scale 1.0] [--size-scale S] [--small N] [--seed 9] [--content-seed K]

--size-scale scales the bytes apart from the number of files (by default
both follow --scale).
"""

import argparse
import math
import os
import random
import sys
import zlib
import zipfile

MB = 1000 * 1000

# (kind, files at scale 1, bytes at scale 1, median size, extensions)
MIX = [
    ("text", 1900, 48 * MB, 10_000, [".js", ".json", ".qml", ".h", ".xml", ".txt", ".css", ".ini", ".lua"]),
    ("binary", 600, 152 * MB, 60_000, [".dll", ".dll", ".dll", ".exe", ".pak", ".dat", ".bin", ".node"]),
    ("media", 380, 100 * MB, 90_000, [".png", ".jpg", ".ogg", ".webm", ".mp4", ".ttf", ".woff2"]),
    ("empty", 120, 0, 0, [".lock", ".keep", ".log", ".txt"]),
]

TOP_FOLDERS = ["bin", "lib", "plugins", "resources", "data", "locales", "qml", "shaders", "tools", "themes"]
SYLLABLES = ["ka", "lo", "mi", "ve", "ro", "tan", "sel", "qu", "dor", "pix", "net", "gl", "ui", "core",
             "x64", "al", "cfg", "sys", "ren", "med", "aud", "vid", "in", "put", "str", "ea", "m"]
KEYWORDS = ["function", "return", "var", "const", "if", "else", "for", "while", "import", "export",
            "class", "struct", "int", "float", "bool", "true", "false", "null", "static", "void",
            "property", "signal", "emit", "local", "end", "then", "new", "this", "switch", "case"]
FIXED_DATE = (2026, 11, 20, 9, 30, 0)


def word(rng):
    return "".join(rng.choice(SYLLABLES) for _ in range(rng.randint(1, 4)))


def make_folders(rng, count):
    """A tree of nested folders, from 1 to 5 levels deep."""
    folders = list(TOP_FOLDERS)
    while len(folders) < count:
        parent = rng.choice(folders)
        if parent.count("/") >= 4:
            continue
        child = parent + "/" + word(rng)
        if child not in folders:
            folders.append(child)
    return folders


def lognormal_sizes(rng, count, total, median):
    """count sizes of a long-tailed distribution that add up to total."""
    if count == 0 or total == 0:
        return [0] * count
    raw = [rng.lognormvariate(math.log(median), 1.4) for _ in range(count)]
    factor = total / sum(raw)
    sizes = [max(1, int(r * factor)) for r in raw]
    sizes[0] += total - sum(sizes)  # the exact total, on the first file
    return [max(1, s) for s in sizes]


class Content:
    """Fast generators of the three kinds of bytes."""

    def __init__(self, rng):
        self.rng = rng
        vocabulary = [word(rng) for _ in range(3000)]
        lines = []
        for _ in range(40000):
            indent = "    " * rng.choice([0, 1, 1, 2, 2, 3])
            tokens = [rng.choice(KEYWORDS)] + [rng.choice(vocabulary) for _ in range(rng.randint(1, 6))]
            punctuation = rng.choice([";", " {", "}", ",", ")", " = 0;", "();", ""])
            lines.append(indent + " ".join(tokens) + punctuation + "\n")
        self.lines = [line.encode() for line in lines]
        # Machine code and tables: few byte values, far from uniform.
        common = [0x00, 0xFF, 0x48, 0x8B, 0x89, 0xE8, 0x0F, 0x45, 0x4C, 0x24, 0x83, 0xC4, 0x74, 0x75]
        table = bytearray(256)
        for i in range(256):
            table[i] = common[i % len(common)] if i < 200 else i
        self.skew = bytes(table)

    def text(self, size):
        out = bytearray()
        while len(out) < size:
            out += b"".join(self.rng.choices(self.lines, k=64))
        return bytes(out[:size])

    def binary(self, size):
        rng = self.rng
        out = bytearray()
        while len(out) < size:
            n = rng.randint(256, 16384)
            kind = rng.random()
            if kind < 0.45:
                out += rng.randbytes(n).translate(self.skew)
            elif kind < 0.70:
                out += rng.randbytes(n)
            elif kind < 0.80:
                out += bytes(n)
            elif len(out) > 1024:
                start = rng.randrange(max(0, len(out) - 32768), len(out) - 512)
                out += out[start:start + n]
            else:
                out += rng.randbytes(n)
        return bytes(out[:size])

    def media(self, size):
        return self.rng.randbytes(size)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--out", required=True)
    parser.add_argument("--scale", type=float, default=1.0)
    parser.add_argument("--size-scale", type=float, help="scale of the bytes (default: --scale)")
    parser.add_argument("--small", type=int, default=0)
    parser.add_argument("--seed", type=int, default=9)
    parser.add_argument("--content-seed", type=int,
                        help="other bytes under the same names and sizes (the next release, every file changed)")
    args = parser.parse_args()

    rng = random.Random(args.seed)
    content = Content(rng)
    files = []
    if args.small:
        folders = make_folders(rng, max(len(TOP_FOLDERS), args.small // 50))
        extensions = MIX[0][4]
        files = [("text", rng.randint(50, 2000), rng.choice(extensions)) for _ in range(args.small)]
        entries = [("text", 2_000, "data/config.json")]
    else:
        folders = make_folders(rng, int(260 * args.scale))
        for kind, count, total, median, extensions in MIX:
            n = int(round(count * args.scale))
            size_scale = args.scale if args.size_scale is None else args.size_scale
            for size in lognormal_sizes(rng, n, int(total * size_scale), median):
                files.append((kind, size, rng.choice(extensions)))
        rng.shuffle(files)
        # The client's own files at the top, where the installer expects them.
        entries = [("binary", 4_800_000, "OrvaneClient.exe"), ("binary", 1_200_000, "uninst.exe"),
                   ("text", 2_000, "data/config.json")]
    names = set()
    names.update(name for _, _, name in entries)
    for kind, size, extension in files:
        while True:
            name = rng.choice(folders) + "/" + word(rng) + extension
            if name not in names:
                break
        names.add(name)
        entries.append((kind, size, name))

    used_folders = set()
    for _, _, name in entries:
        parts = name.split("/")[:-1]
        for depth in range(1, len(parts) + 1):
            used_folders.add("/".join(parts[:depth]))

    if args.content_seed is not None:
        content = Content(random.Random(args.content_seed))

    tmp = args.out + ".tmp"
    total = 0
    with zipfile.ZipFile(tmp, "w") as archive:
        for folder in sorted(used_folders):
            info = zipfile.ZipInfo(folder + "/", FIXED_DATE)
            info.create_system = 3
            info.external_attr = (0o40755 << 16) | 0x10
            archive.writestr(info, b"")
        for kind, size, name in entries:
            data = b"" if kind == "empty" else getattr(content, kind)(size)
            total += len(data)
            info = zipfile.ZipInfo(name, FIXED_DATE)
            info.create_system = 3
            info.external_attr = (0o100755 if name.endswith(".exe") else 0o100644) << 16
            packer = zlib.compressobj(6, zlib.DEFLATED, -15)
            smaller = len(packer.compress(data) + packer.flush()) < len(data)
            if smaller:
                archive.writestr(info, data, compress_type=zipfile.ZIP_DEFLATED, compresslevel=6)
            else:
                archive.writestr(info, data, compress_type=zipfile.ZIP_STORED)
    os.replace(tmp, args.out)
    print("%s: %d files, %d folders, %.1f MB unpacked, %.1f MB packed"
          % (args.out, len(entries), len(used_folders), total / MB, os.path.getsize(args.out) / MB),
          file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
