#!/usr/bin/python3
"""Prints the target path of a Windows shell link (.lnk) file: the local
base path of its LinkInfo structure (and its common path suffix), read as
the shell link binary format lays it out. Exits 1 when the file is not a
shell link or names no local target."""
import struct
import sys

HEADER_SIZE = 0x4C
LINK_CLSID = bytes.fromhex("0114020000000000c000000000000046")
HAS_ID_LIST, HAS_LINK_INFO = 0x1, 0x2


def c_string(data, offset, wide=False):
    if wide:
        end = offset
        while data[end:end + 2] != b"\0\0":
            end += 2
        return data[offset:end].decode("utf-16-le")
    end = data.index(b"\0", offset)
    return data[offset:end].decode("mbcs" if sys.platform == "win32" else "latin-1")


def target(data):
    if len(data) < HEADER_SIZE or struct.unpack_from("<I", data)[0] != HEADER_SIZE \
            or data[4:20] != LINK_CLSID:
        raise ValueError("not a shell link")
    flags = struct.unpack_from("<I", data, 0x14)[0]
    offset = HEADER_SIZE
    if flags & HAS_ID_LIST:
        offset += 2 + struct.unpack_from("<H", data, offset)[0]
    if not flags & HAS_LINK_INFO:
        raise ValueError("no LinkInfo")
    info = offset
    size, header_size, info_flags, _volume, base, _network, suffix = \
        struct.unpack_from("<7I", data, info)
    if size < header_size or info + size > len(data) or not info_flags & 0x1:
        raise ValueError("no local target")
    if header_size >= 0x24:
        base_wide, suffix_wide = struct.unpack_from("<2I", data, info + 0x1C)
        return c_string(data, info + base_wide, True) + c_string(data, info + suffix_wide, True)
    return c_string(data, info + base) + c_string(data, info + suffix)


def main():
    with open(sys.argv[1], "rb") as f:
        data = f.read()
    try:
        print(target(data))
    except (ValueError, struct.error, IndexError) as e:
        print("lnk-target: %s: %s" % (sys.argv[1], e), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
