#!/usr/bin/env python3
"""Fails when a test run skipped a test that the allow-list does not name.

    check_skips.py ALLOWLIST JUNIT_XML

JUNIT_XML is ctest's --output-junit file. A GoogleTest case is named as ctest names it
(<folder>.<Suite>.<Case>); a black-box case by the "[  SKIPPED ] <file>::<case>: <reason>"
lines that tests/e2e/conftest.py prints. Each allow-list line is "<name pattern>  # <reason>";
the pattern may use shell wildcards, and a line without a reason is an error."""

import fnmatch
import re
import sys
import xml.etree.ElementTree as ET


def read_allowlist(path):
    allowed = []
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            pattern, _, reason = line.partition("#")
            if not pattern.strip() or not reason.strip():
                sys.exit(f"{path}:{number}: each entry needs a test name and, after '#', the reason")
            allowed.append(pattern.strip())
    return allowed


def skipped_names(junit):
    names = []
    for case in ET.parse(junit).getroot().iter("testcase"):
        if case.find("skipped") is None and case.get("status") not in ("notrun", "disabled"):
            continue
        name = case.get("name")
        if name.startswith("e2e."):
            out = case.findtext("system-out") or ""
            found = re.findall(r"^\[  SKIPPED \] (\S+?):? ", out, re.MULTILINE)
            names.extend(found or [name])
        else:
            names.append(name)
    return names


def main():
    allowed = read_allowlist(sys.argv[1])
    skipped = skipped_names(sys.argv[2])
    unexpected = [n for n in skipped if not any(fnmatch.fnmatchcase(n, p) for p in allowed)]
    for name in skipped:
        print(f"skipped{'' if name in unexpected else ' (allowed)'}: {name}")
    if unexpected:
        print(f"{len(unexpected)} skipped test(s) not on {sys.argv[1]}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
