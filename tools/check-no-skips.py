#!/usr/bin/env python3
"""Fails when a CTest JUnit report (ctest --output-junit) shows a skipped
test: one that CTest did not run or counted as skipped (exit code 77 of
the end-to-end runs), a QtTest function that called QSKIP, or a GoogleTest
test that called GTEST_SKIP. The test command runs this when it runs as
root, as CI does: there every test can run, so a skip hides a failure.

    check-no-skips.py REPORT.xml
"""
import re
import sys
import xml.etree.ElementTree as ElementTree

QT_SKIP = re.compile(r"^SKIP\s+: (.*)$", re.MULTILINE)
GTEST_SKIP = re.compile(r"^\[  SKIPPED \] (\S+)", re.MULTILINE)


def skips(report):
    for case in ElementTree.parse(report).getroot().iter("testcase"):
        name = case.get("name")
        if case.get("status") not in ("run", "fail") or case.find("skipped") is not None:
            yield "%s: not run (%s)" % (name, case.get("status"))
        output = case.findtext("system-out") or ""
        for match in QT_SKIP.finditer(output):
            yield "%s: %s" % (name, match.group(1))
        for match in set(GTEST_SKIP.findall(output)):
            yield "%s: %s skipped" % (name, match)


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    found = list(skips(sys.argv[1]))
    for line in found:
        print("skipped as root: " + line, file=sys.stderr)
    if found:
        sys.exit("%d skipped test(s): a skip is a failure when the tests run as root" % len(found))


if __name__ == "__main__":
    main()
