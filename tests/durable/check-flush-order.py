#!/usr/bin/python3
"""Reads an strace log of an installation (strace -f -y -s 300, the calls
below) and checks that it orders its writes for a power cut:

    check-flush-order.py TRACE INSTALL_DIR

  - every file written below INSTALL_DIR (the journal aside) is flushed
    after its last write (fsync or fdatasync of it, or a syncfs on the
    install volume) before it is renamed, and before the journal is
    removed, unless it was removed itself;
  - every folder below INSTALL_DIR that got a new name while the journal
    stood (a file or folder made, a rename or link into it) is flushed
    (fsync of the folder, or a syncfs) after that and before the journal
    is removed.

A flush counts only when it starts after the write ends and ends before
the rename starts. Prints what it checked; exits with 1 on the first
fault it finds.

strace -f -qq -y -s 300 -e trace=write,pwrite64,writev,pwritev,fsync,fdatasync,syncfs,
       renameat,renameat2,rename,linkat,unlinkat,mkdirat,openat -o TRACE PROGRAM
"""
import re
import sys

JOURNAL = "velmor-install.journal"
CALL = re.compile(r"^(\d+)\s+(\w+)\((.*)$")
RESUMED = re.compile(r"^(\d+)\s+<\.\.\. (\w+) resumed>(.*)$")
FD = re.compile(r"^-?\w+<(.*?)>$")
STRING = re.compile(r'^"(.*)"\.?\.?\.?$')
RETURN = re.compile(r"^(.*)\)\s+= (.*)$")


def split_args(text):
    """Splits strace's argument text at top-level commas."""
    args, depth, current, quoted, escaped = [], 0, "", False, False
    for ch in text:
        if quoted:
            current += ch
            if escaped:
                escaped = False
            elif ch == "\\":
                escaped = True
            elif ch == '"':
                quoted = False
            continue
        if ch == '"':
            quoted = True
        elif ch in "[{(<":
            depth += 1
        elif ch in "]})>":
            depth -= 1
        elif ch == "," and depth == 0:
            args.append(current.strip())
            current = ""
            continue
        current += ch
    if current.strip():
        args.append(current.strip())
    return args


def fd_path(arg):
    match = FD.match(arg)
    return match.group(1) if match else None


def string(arg):
    match = STRING.match(arg)
    return match.group(1).encode().decode("unicode_escape") if match else None


def calls(lines):
    """Every call with its arguments, return value and the line numbers of
    its start and end."""
    pending = {}
    for number, line in enumerate(lines):
        line = line.rstrip("\n")
        resumed = RESUMED.match(line)
        if resumed:
            pid, name, rest = resumed.groups()
            start, head = pending.pop((pid, name), (number, ""))
            text = head + rest
        else:
            call = CALL.match(line)
            if not call:
                continue
            pid, name, text = call.groups()
            start = number
            if text.endswith("<unfinished ...>"):
                pending[(pid, name)] = (number, text[: -len("<unfinished ...>")].rstrip())
                continue
        # A resumed call pads its return with spaces: ")             = 0".
        result = RETURN.match(text)
        if not result:
            continue
        yield {"name": name, "args": split_args(result.group(1)), "ret": result.group(2), "start": start,
               "end": number}


def main():
    trace, top = sys.argv[1], sys.argv[2].rstrip("/") + "/"
    events = list(calls(open(trace, errors="replace").readlines()))
    below = lambda path: path is not None and (path + "/").startswith(top)
    ok = lambda event: not event["ret"].startswith("-1")

    flushes = []  # (start, end, path or None for the volume)
    for e in events:
        if e["name"] in ("fsync", "fdatasync") and ok(e):
            flushes.append((e["start"], e["end"], fd_path(e["args"][0])))
        elif e["name"] == "syncfs" and ok(e) and below(fd_path(e["args"][0])):
            flushes.append((e["start"], e["end"], None))

    def flushed(path, after, before):
        return any(s > after and f < before and (p is None or p == path) for s, f, p in flushes)

    journal_removals = [e for e in events if e["name"] == "unlinkat" and ok(e) and len(e["args"]) >= 2
                        and string(e["args"][1]) == JOURNAL and below(fd_path(e["args"][0]))]
    journal_made = [e for e in events if e["name"] == "openat" and ok(e) and "O_CREAT" in e["args"][2]
                    and (fd_path(e["ret"].split()[0]) or "").endswith("/" + JOURNAL)]
    if not journal_made or not journal_removals:
        print("FAIL: the trace shows no journal made and removed")
        return 1
    window_start, window_end = journal_made[0]["start"], journal_removals[-1]["start"]

    faults = []
    written = {}  # path -> end of its last write
    new_names = []  # (folder, line)
    files_checked = folders_checked = 0
    for e in events:
        name, args = e["name"], e["args"]
        if name in ("write", "pwrite64", "writev", "pwritev") and ok(e):
            path = fd_path(args[0])
            if below(path) and not path.endswith("/" + JOURNAL):
                written[path] = e["end"]
        elif name in ("renameat", "renameat2") and ok(e):
            folder_from, folder_to = fd_path(args[0]), fd_path(args[2])
            source = "%s/%s" % (folder_from, string(args[1]))
            target = "%s/%s" % (folder_to, string(args[3]))
            if source in written:
                files_checked += 1
                if not flushed(source, written[source], e["start"]):
                    faults.append("%s renamed to %s (line %d) before its data was flushed"
                                  % (source, target, e["start"] + 1))
                written[target] = written.pop(source)
            if below(folder_to) and window_start <= e["start"] <= window_end:
                new_names.append((folder_to, e["end"]))
        elif name == "unlinkat" and ok(e):
            written.pop("%s/%s" % (fd_path(args[0]), string(args[1])), None)
        elif name in ("mkdirat", "linkat") and ok(e):
            folder = fd_path(args[2] if name == "linkat" else args[0])
            if below(folder) and window_start <= e["start"] <= window_end:
                new_names.append((folder, e["end"]))
        elif name == "openat" and ok(e) and "O_CREAT" in args[2]:
            folder = fd_path(args[0])
            if below(folder) and window_start < e["start"] <= window_end:
                new_names.append((folder, e["end"]))
    for path, end in written.items():
        files_checked += 1
        if not flushed(path, end, window_end):
            faults.append("%s written (last at line %d) and never flushed before the journal went"
                          % (path, end + 1))
    for folder, end in new_names:
        folders_checked += 1
        if not flushed(folder, end, window_end):
            faults.append("a new name in %s (line %d) not flushed before the journal went" % (folder, end + 1))
    print("flush order: %d files and %d new names checked, %d flushes, %d faults"
          % (files_checked, folders_checked, len(flushes), len(faults)))
    for fault in faults[:20]:
        print("FAULT: " + fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
