"""Fixtures for running the built runner as a process, in place or in a copied install tree."""
import os
import shutil
import stat
import subprocess

import pytest


def run_runner(runner, script, env=None, cwd=None, timeout=120):
    """Runs one script (text or bytes) through the runner; the finished process."""
    data = script.encode() if isinstance(script, str) else script
    full_env = dict(os.environ)
    full_env.update(env or {})
    return subprocess.run([str(runner)], input=data, capture_output=True, env=full_env, cwd=cwd,
                          timeout=timeout)


@pytest.fixture
def run(runner_bin):
    return lambda script, **kw: run_runner(runner_bin, script, **kw)


FAKE_SOFFICE = "#!/bin/sh\n"


class InstallTree:
    """A copy of the runner at <base>/<runner_dir>/runner, with fake soffice scripts around it."""

    def __init__(self, runner_bin, base, runner_dir):
        self.base = base
        self.runner = base / runner_dir / "runner"
        self.runner.parent.mkdir(parents=True, exist_ok=True)
        # A copy, not a link: the runner finds its root from its own resolved path.
        shutil.copy2(runner_bin, self.runner)

    def fake(self, rel, body, mode=0o755):
        """Writes a shell script at <base>/<rel>; body runs after the shebang line."""
        path = self.base / rel
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(FAKE_SOFFICE + body)
        path.chmod(mode)
        return path

    def run(self, script, **kw):
        return run_runner(self.runner, script, **kw)


@pytest.fixture
def install_tree(runner_bin, tmp_path):
    def make(runner_dir="resources/python_runner", base=None):
        return InstallTree(runner_bin, base or tmp_path, runner_dir)
    return make


def mode_of(path):
    return stat.S_IMODE(os.stat(path).st_mode)
