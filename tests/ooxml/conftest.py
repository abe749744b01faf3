"""Fixtures of the saved-package chart reader's tests."""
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
