#!/usr/bin/python3
"""Where the bytes of a statically linked Windows executable go, from the
GNU linker's map (-Wl,-Map): every input section that reached the output
is counted against the library or object it came from, grouped into the
installer's components. Sections the linker collected (--gc-sections) are
listed apart in the map and not counted. Prints a Markdown table.

    exe-size.py VelmorSetup.map VelmorSetup.exe
"""
import os
import re
import sys
from collections import defaultdict

# Library file name (or object path) -> component, first match wins.
COMPONENTS = [
    (r"libQt5Core\.a", "Qt Core"),
    (r"libQt5Gui\.a", "Qt Gui"),
    (r"libQt5Widgets\.a", "Qt Widgets"),
    (r"libQt5Network\.a", "Qt Network"),
    (r"libQt5Test\.a", "Qt Test"),
    (r"plugins/|libqwindows|libqwindowsvistastyle|libqgif|libqico|libqjpeg|libqgenericbearer", "Qt plugins"),
    (r"libqtlibpng|libqtharfbuzz|libqtpcre2|libqtfreetype|libQt5EventDispatcherSupport|libQt5FontDatabaseSupport|"
     r"libQt5ThemeSupport|libQt5AccessibilitySupport|libQt5WindowsUIAutomationSupport|libQt5.*Support",
     "Qt support libraries (PNG, HarfBuzz, PCRE2, FreeType, platform support)"),
    (r"libssl\.a", "OpenSSL (libssl)"),
    (r"libcrypto\.a", "OpenSSL (libcrypto)"),
    (r"libz\.a", "zlib"),
    (r"libstdc\+\+|libsupc\+\+", "C++ runtime (libstdc++)"),
    (r"libgcc|libwinpthread|libmingw|libmsvcrt|libmoldname|crt[0-9a-z]*\.o|/mingw/lib|x86_64-w64-mingw32/lib",
     "C runtime (MinGW, libgcc, winpthreads)"),
    (r"qrc_|\.rc\.obj|\.res|translations", "our resources (pictures, stylesheet, icon, texts)"),
    (r"lib(kernel32|user32|gdi32|advapi32|shell32|ole32|oleaut32|uuid|ws2_32|crypt32|winmm|imm32|dwmapi|uxtheme|"
     r"version|netapi32|userenv|wtsapi32|comdlg32|iphlpapi|dnsapi|bcrypt|mpr|setupapi|dbghelp|comctl32|winspool|"
     r"secur32|rpcrt4|ntdll|d3d9|dxgi|shlwapi)\.a", "system DLL import stubs"),
    (r".*", "our code"),
]

SECTION = re.compile(r"^ (\.[\w.$]+|COMMON)\s*(0x[0-9a-f]+)?\s*(0x[0-9a-f]+)?\s*(.*)$")


def component(path):
    for pattern, name in COMPONENTS:
        if re.search(pattern, path):
            return name
    return "other"


def main():
    map_path, exe_path = sys.argv[1], sys.argv[2]
    sizes = defaultdict(int)
    by_kind = defaultdict(lambda: defaultdict(int))
    in_map = False
    pending = None  # a long section name whose numbers are on the next line
    for line in open(map_path, errors="replace"):
        if line.startswith("Linker script and memory map"):
            in_map = True
            continue
        if not in_map:
            continue
        line = line.rstrip("\n")
        if pending and re.match(r"^\s+0x[0-9a-f]+\s+0x[0-9a-f]+\s+\S", line):
            parts = line.split(None, 2)
            name, size, source = pending, int(parts[1], 16), parts[2]
            pending = None
        else:
            pending = None
            m = SECTION.match(line)
            if not m:
                continue
            name, address, size, source = m.groups()
            if address is None:
                pending = name
                continue
            if size is None or not source:
                continue
            size = int(size, 16)
        if size == 0 or source.startswith("*") or "linker stubs" in source:
            continue
        # No room in the file: zero-filled data, and what -s strips.
        if name.startswith((".bss", "COMMON", ".debug", ".zdebug", ".stab")):
            continue
        part = component(source)
        sizes[part] += size
        kind = ".text" if name.startswith(".text") else ".rsrc" if name.startswith(".rsrc") else \
            ".rdata" if name.startswith(".rdata") else "other"
        by_kind[part][kind] += size

    file_size = os.path.getsize(exe_path)
    total = sum(sizes.values())
    print("| component | bytes | share | code (.text) | read-only data | resources |")
    print("|---|---:|---:|---:|---:|---:|")
    for part, size in sorted(sizes.items(), key=lambda item: -item[1]):
        kinds = by_kind[part]
        print("| %s | %s | %.1f %% | %s | %s | %s |" % (
            part, format(size, ","), 100.0 * size / total, format(kinds[".text"], ","),
            format(kinds[".rdata"], ","), format(kinds[".rsrc"], ",")))
    print("| **sections in all** | **%s** | | | | |" % format(total, ","))
    print("")
    print("The file: %s bytes (%.2f MiB); the rest is headers, alignment and, where"
          " there is one, the signature (zero-filled data and debug sections take no room in it)." % (format(file_size, ","),
                                                                              file_size / 1048576.0))


if __name__ == "__main__":
    main()
