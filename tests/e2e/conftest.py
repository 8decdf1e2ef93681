"""Shared set-up of the black-box tests: markers, the support module on the import path, and
skip lines that ctest recognises."""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))


def pytest_configure(config):
    config.addinivalue_line("markers", "slow: takes several seconds (deselect with -m 'not slow')")


def pytest_terminal_summary(terminalreporter, exitstatus, config):
    """Names every skipped case as "[  SKIPPED ] <file>::<case>: <reason>", but only when the run
    otherwise passed, so ctest reports such a file as skipped and never hides a failure."""
    if exitstatus != 0:
        return
    for report in terminalreporter.stats.get("skipped", []):
        reason = report.longrepr[2] if isinstance(report.longrepr, tuple) else str(report.longrepr)
        name = report.nodeid.split("/")[-1]
        terminalreporter.write_line(f"[  SKIPPED ] {name}: {reason}")
