"""What a release may contain: the rules on names and versions that the
publishing tool applies before it writes anything.

A name is refused when the installer would refuse or mangle it, or when it
cannot exist on Windows as written: a backslash (a separator there, so
"\\x" is an absolute name), a colon (a drive letter or a data stream), the
characters Windows forbids, a part that ends in a dot or a space (Windows
drops them), a device name (CON, NUL, COM1, ... with or without an
extension), "." or "..", or a name longer than the installer's 259 UTF-16
units. Two names in one folder that Windows sees as one (equal ignoring
case) clash.
"""

import re

MAX_NAME_UNITS = 259  # UTF-16 units of a name the installer accepts
FORBIDDEN = set('<>"|?*') | {chr(c) for c in range(0x20)}
SUPERSCRIPT_DIGITS = "\u00b9\u00b2\u00b3"
DEVICE_NAMES = ({"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"}
                | {prefix + digit for prefix in ("COM", "LPT") for digit in "123456789" + SUPERSCRIPT_DIGITS})

VERSION_PART = re.compile(r"0|[1-9][0-9]*")
MAX_VERSION_PART = 2 ** 31 - 1
MAX_VERSION_PARTS = 8


def utf16_units(text):
    return len(text.encode("utf-16-le")) // 2


def part_problem(part):
    """Why one part of a name (between slashes) cannot be published, or None."""
    try:
        part.encode("utf-8")
    except UnicodeEncodeError:
        return "is not valid UTF-8"
    if part in (".", ".."):
        return 'has a "%s" step' % part
    if "\\" in part:
        return "holds a backslash, a folder separator (or an absolute name) on Windows"
    if ":" in part:
        return 'holds a ":", a drive letter or a data stream on Windows'
    bad = sorted({c for c in part if c in FORBIDDEN})
    if bad:
        return "holds %s, which Windows does not allow in names" % ", ".join(repr(c) for c in bad)
    if part.endswith(".") or part.endswith(" "):
        return "ends in a dot or a space, which Windows drops"
    stem = part.split(".", 1)[0].rstrip(" ").upper()
    if stem in DEVICE_NAMES:
        return '"%s" is a device name on Windows' % part.split(".", 1)[0]
    return None


def name_problem(name):
    """Why an entry name ("a/b/c", no trailing slash) cannot be published, or None."""
    if name.startswith("/"):
        return "is absolute"
    for part in name.split("/"):
        problem = part_problem(part)
        if problem:
            return problem
    if utf16_units(name) > MAX_NAME_UNITS:
        return "is longer than the installer's %d UTF-16 units" % MAX_NAME_UNITS
    return None


def windows_key(name):
    """The name as Windows compares it: without case (simple upper-case
    mapping, character by character, as NTFS does)."""
    out = []
    for c in name:
        upper = c.upper()
        out.append(upper if len(upper) == 1 else c)
    return "".join(out)


def parse_version(text):
    """The version's numbers, or None when text is not a release version:
    dotted decimal numbers, 1 to 8 of them, each 0 to 2^31-1, no sign and
    no leading zeros."""
    if not isinstance(text, str):
        return None
    parts = text.split(".")
    if not 1 <= len(parts) <= MAX_VERSION_PARTS:
        return None
    numbers = []
    for part in parts:
        if not VERSION_PART.fullmatch(part) or int(part) > MAX_VERSION_PART:
            return None
        numbers.append(int(part))
    return numbers


def version_higher(new, old):
    """Whether version numbers new are higher than old (a missing number counts as 0)."""
    width = max(len(new), len(old))
    return new + [0] * (width - len(new)) > old + [0] * (width - len(old))
