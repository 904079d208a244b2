#!/usr/bin/env python3
"""Keeps only the locales the installer can meet in qtbase's locale tables.

    trim-locale-data.py QTBASE_SOURCE_FOLDER

The installer speaks Chinese, and its numbers, sizes and dates follow the
system's locale, which on Windows the system itself answers for. QtCore
still carries the CLDR tables of some 600 locales (day and month names,
formats, currencies, endonyms): about 250 KB of the executable. This keeps
the C locale, Chinese and English in them; any other language falls back to
C, as a language without data always has.

The tables are rewritten in place: the rows of the other languages go, the
language index points at the new rows, and every string array keeps only
the strings the remaining rows use. Every kept string is compared with the
one it stood for before; any difference stops the build.
"""
import re
import sys
from pathlib import Path

KEPT_LANGUAGES = {"C", "Chinese", "English"}

# QLocaleData's fields, in order, as (name, number of integers, string array
# or None). The pairs are (index, size) into the named array.
LOCALE_FIELDS = (
    [("scalar", 15, None)]
    + [("list pattern", 2, "list_pattern_part_data")] * 4
    + [("date format", 2, "date_format_data")] * 2
    + [("time format", 2, "time_format_data")] * 2
    + [("day names", 2, "days_data")] * 6
    + [("am", 2, "am_data"), ("pm", 2, "pm_data")]
    + [("byte units", 2, "byte_unit_data")] * 3
    + [("currency ISO code", 3, None)]
    + [("currency symbol", 2, "currency_symbol_data"),
       ("currency name", 2, "currency_display_name_data")]
    + [("currency format", 2, "currency_format_data")] * 2
    + [("endonym", 2, "endonyms_data")] * 2
    + [("flags", 5, None)]
)
# QCalendarLocale: language, script, country, then six month-name lists.
CALENDAR_FIELDS = [("scalar", 3, None)] + [("month names", 2, "months_data")] * 6


def fail(message):
    sys.exit(f"trim-locale-data: {message}")


def array_span(text, declaration):
    """The text between the opening brace of `declaration` and its '};'."""
    start = text.find(declaration)
    if start < 0:
        fail(f"{declaration!r} not found")
    open_brace = text.index("{", start + len(declaration) - 1)
    close = text.index("\n};", open_brace)
    return open_brace + 1, close


def parse_rows(body):
    """Rows of a struct table: (integers, comment) per line."""
    rows = []
    for line in body.splitlines():
        line = line.strip()
        if not line.startswith("{"):
            continue
        code, _, comment = line.partition("//")
        numbers = [int(n) for n in re.findall(r"-?\d+", code)]
        rows.append((numbers, comment.strip()))
    return rows


def parse_ushorts(body):
    return [int(n, 0) for n in re.findall(r"0x[0-9a-fA-F]+|\d+", body)]


def format_ushorts(values):
    if not values:
        values = [0]  # C++ has no empty array
    lines = []
    for i in range(0, len(values), 20):
        lines.append(", ".join(hex(v) for v in values[i:i + 20]))
    return "\n" + ",\n".join(lines) + "\n"


def format_row(numbers, fields, comment, last):
    parts = []
    pos = 0
    for name, count, array in fields:
        chunk = numbers[pos:pos + count]
        pos += count
        if name == "currency ISO code":
            parts.append("{%s}" % ",".join(map(str, chunk)))
        elif array is not None:
            parts.append("%d,%d" % tuple(chunk))
        else:
            parts.extend(str(n) for n in chunk)
    if pos != len(numbers):
        fail(f"a row has {len(numbers)} numbers, the fields {pos}: {comment}")
    return "    { %s }%s // %s" % (", ".join(parts), "" if last else ",", comment)


def string_fields(fields):
    """(position of the index, array) of every string pair of a row."""
    pos = 0
    out = []
    for _, count, array in fields:
        if array is not None:
            out.append((pos, array))
        pos += count
    return out


def trim_table(text, table_decl, fields, keep, arrays):
    """Drops the table's rows not in `keep` (row numbers), compacts the
    string arrays they use; returns the new text."""
    start, end = array_span(text, table_decl)
    rows = parse_rows(text[start:end])
    if not rows or any(n != 0 for n in rows[-1][0]):
        fail(f"{table_decl}: no trailing row of zeros")
    data, terminator = rows[:-1], rows[-1]
    old_arrays = {}
    for name in arrays:
        a_start, a_end = array_span(text, f"static const ushort {name}[] = {{")
        old_arrays[name] = parse_ushorts(text[a_start:a_end])
    new_arrays = {name: [] for name in arrays}
    placed = {name: {} for name in arrays}
    kept_rows = []
    for i in keep:
        numbers, comment = data[i]
        numbers = list(numbers)
        for pos, array in string_fields(fields):
            idx, size = numbers[pos], numbers[pos + 1]
            if size == 0:
                numbers[pos] = 0
                continue
            piece = tuple(old_arrays[array][idx:idx + size])
            if len(piece) != size:
                fail(f"{comment}: {array}[{idx}:{idx + size}] runs past the array")
            where = placed[array].get(piece)
            if where is None:
                where = len(new_arrays[array])
                new_arrays[array].extend(piece)
                placed[array][piece] = where
            numbers[pos] = where
        kept_rows.append((numbers, comment))
        # What the row now reads must be what it read before.
        for pos, array in string_fields(fields):
            size = numbers[pos + 1]
            before = old_arrays[array][data[i][0][pos]:data[i][0][pos] + size]
            after = new_arrays[array][numbers[pos]:numbers[pos] + size]
            if before != after:
                fail(f"{comment}: a string of {array} changed")
    for name in arrays:
        if len(new_arrays[name]) > 0xFFFF:
            fail(f"{name} outgrew its 16-bit indexes")
    lines = [format_row(n, fields, c, False) for n, c in kept_rows]
    lines.append(format_row(terminator[0], fields, terminator[1], True))
    text = text[:start] + "\n" + "\n".join(lines) + text[end:]
    for name in arrays:
        a_start, a_end = array_span(text, f"static const ushort {name}[] = {{")
        text = text[:a_start] + format_ushorts(new_arrays[name]) + text[a_end:]
    return text, kept_rows


def language_of(comment):
    return comment.split("/", 1)[0].strip()


def main():
    if len(sys.argv) != 2:
        fail("usage: trim-locale-data.py QTBASE_SOURCE_FOLDER")
    root = Path(sys.argv[1])
    locale_file = root / "src/corelib/text/qlocale_data_p.h"
    text = locale_file.read_text(encoding="utf-8")

    start, end = array_span(text, "static const QLocaleData locale_data[] = {")
    rows = parse_rows(text[start:end])[:-1]
    keep = [i for i, (_, comment) in enumerate(rows) if language_of(comment) in KEPT_LANGUAGES]
    if not keep or keep[0] != 0 or language_of(rows[0][1]) != "C":
        fail("the first row is not the C locale")
    found = {language_of(rows[i][1]) for i in keep}
    if found != KEPT_LANGUAGES:
        fail(f"languages not found: {sorted(KEPT_LANGUAGES - found)}")
    # The index points at a language's first row: its rows stay together.
    languages = [rows[i][0][0] for i in keep]
    if languages != sorted(languages):
        fail("the rows are not in language order")

    arrays = sorted({a for _, _, a in LOCALE_FIELDS if a})
    text, kept_rows = trim_table(text, "static const QLocaleData locale_data[] = {",
                                 LOCALE_FIELDS, keep, arrays)

    # The language index: the first row of each language, 0 (C) for none.
    first_row = {}
    for new_index, (numbers, _) in enumerate(kept_rows):
        first_row.setdefault(numbers[0], new_index)
    i_start, i_end = array_span(text, "static const quint16 locale_index[] = {")
    index_lines = []
    entries = [l for l in text[i_start:i_end].splitlines() if l.strip()]
    for language_id, line in enumerate(entries):
        value, _, comment = line.partition("//")
        last = not value.strip().endswith(",")
        new_value = 0 if last else first_row.get(language_id, 0)
        index_lines.append("    %3d%s //%s" % (new_value, "" if last else ",", comment))
    text = text[:i_start] + "\n" + "\n".join(index_lines) + text[i_end:]
    locale_file.write_text(text, encoding="utf-8")

    # The calendars' month names are rows parallel to the locale table.
    calendars = sorted((root / "src/corelib/time").glob("q*calendar_data_p.h"))
    if not calendars:
        fail("no calendar tables found")
    for calendar in calendars:
        ctext = calendar.read_text(encoding="utf-8")
        c_start, c_end = array_span(ctext, "static const QCalendarLocale locale_data[] = {")
        crows = parse_rows(ctext[c_start:c_end])[:-1]
        if len(crows) != len(rows):
            fail(f"{calendar.name}: {len(crows)} rows against {len(rows)} locales")
        for i in keep:
            if crows[i][0][:3] != rows[i][0][:3]:
                fail(f"{calendar.name}: row {i} is not {rows[i][1]}")
        ctext, _ = trim_table(ctext, "static const QCalendarLocale locale_data[] = {",
                              CALENDAR_FIELDS, keep, ["months_data"])
        calendar.write_text(ctext, encoding="utf-8")
    print(f"trim-locale-data: kept {len(keep)} of {len(rows)} locales "
          f"({', '.join(sorted(KEPT_LANGUAGES))})")


if __name__ == "__main__":
    main()
