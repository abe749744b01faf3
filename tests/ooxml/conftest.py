"""Fixtures of the saved-package chart reader's tests."""
import os

import pytest


@pytest.fixture(scope="session")
def plotlens():
    import plotlens as module

    return module


class Log(list):
    """A log_fn that keeps its lines (and counts as set while it holds none)."""

    def __bool__(self):
        return True

    def __call__(self, line):
        self.append(line)


@pytest.fixture
def log():
    return Log()


# Under the sanitizer run the runtime is preloaded into this interpreter only; child processes
# (the office) start without it.
if "libasan" in os.environ.get("LD_PRELOAD", ""):
    del os.environ["LD_PRELOAD"]
