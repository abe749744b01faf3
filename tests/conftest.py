"""Run-wide fixtures: the built program and module, and one headless office for the whole run."""
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parent.parent
RUNNER = Path(os.environ.get("VEXA_RUNNER", ROOT / "dist-linux/python_runner/runner")).resolve()
PLOTLENS_BUILD = Path(os.environ.get("PLOTLENS_BUILD", ROOT / "build/plotlens")).resolve()
FIXTURES = ROOT / "tests/fixtures"

# The module is imported from the build tree by Debian's interpreter.
sys.path.insert(0, str(PLOTLENS_BUILD))


@pytest.fixture(scope="session")
def runner_bin():
    assert RUNNER.is_file(), f"runner not built: {RUNNER}"
    return RUNNER


@pytest.fixture(scope="session")
def fixtures_dir():
    return FIXTURES


@pytest.fixture
def small_tmpfs(tmp_path):
    """A 2 MiB tmpfs of its own, unmounted afterwards; skipped where mounting needs a root the tests lack."""
    if os.geteuid() != 0:
        pytest.skip("a small tmpfs is mounted as root only; the full-disk cases need it")
    d = tmp_path / "small"
    d.mkdir()
    m = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=2m", "tmpfs", str(d)], capture_output=True)
    if m.returncode != 0:
        pytest.skip("tmpfs mount refused: " + m.stderr.decode().strip())
    try:
        yield d
    finally:
        subprocess.run(["umount", str(d)], check=True)


def _free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Office:
    """A headless soffice with its own profile, reached over UNO on a loopback port."""

    def __init__(self):
        import uno  # Debian's python3-uno

        self.uno = uno
        self.dir = Path(tempfile.mkdtemp(prefix="office-test-"))
        self.profile = self.dir / "profile"
        port = _free_port()
        self.proc = subprocess.Popen(
            ["soffice", "--headless", "--invisible", "--nologo", "--norestore", "--nodefault",
             f"-env:UserInstallation={self.profile.as_uri()}",
             f"--accept=socket,host=127.0.0.1,port={port};urp;"],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        local = uno.getComponentContext()
        resolver = local.ServiceManager.createInstanceWithContext(
            "com.sun.star.bridge.UnoUrlResolver", local)
        url = f"uno:socket,host=127.0.0.1,port={port};urp;StarOffice.ComponentContext"
        deadline = time.monotonic() + 90
        while True:
            try:
                self.ctx = resolver.resolve(url)
                break
            except Exception:
                if time.monotonic() > deadline or self.proc.poll() is not None:
                    self.close()
                    raise RuntimeError("headless office did not answer")
                time.sleep(0.5)
        self.desktop = self.ctx.ServiceManager.createInstanceWithContext(
            "com.sun.star.frame.Desktop", self.ctx)
        self.docs = []

    def load(self, path):
        """Loads a copy of path hidden (a killed office leaves lock files next to the original)."""
        from com.sun.star.beans import PropertyValue

        work = Path(tempfile.mkdtemp(dir=self.dir))
        copy = work / Path(path).name
        shutil.copy(path, copy)
        prop = PropertyValue()
        prop.Name, prop.Value = "Hidden", True
        doc = self.desktop.loadComponentFromURL(copy.as_uri(), "_blank", 0, (prop,))
        assert doc is not None, f"office could not load {path}"
        self.docs.append(doc)
        return doc

    def new_calc(self):
        from com.sun.star.beans import PropertyValue

        prop = PropertyValue()
        prop.Name, prop.Value = "Hidden", True
        doc = self.desktop.loadComponentFromURL("private:factory/scalc", "_blank", 0, (prop,))
        self.docs.append(doc)
        return doc

    def close(self):
        for doc in self.docs:
            try:
                doc.close(True)
            except Exception:
                pass
        self.docs = []
        try:
            self.desktop.terminate()
        except Exception:
            pass
        try:
            self.proc.wait(timeout=20)
        except Exception:
            self.proc.kill()
            self.proc.wait()
        shutil.rmtree(self.dir, ignore_errors=True)


@pytest.fixture(scope="session")
def office():
    o = Office()
    yield o
    o.close()


# pyuno has been seen to crash the interpreter at exit after several documents: leave with the
# tests' own status once the summary is out.
_exit_status = None


@pytest.hookimpl(trylast=True)
def pytest_sessionfinish(session, exitstatus):
    global _exit_status
    _exit_status = int(exitstatus)


@pytest.hookimpl(trylast=True)
def pytest_unconfigure(config):
    if _exit_status is not None and "uno" in sys.modules:
        sys.stdout.flush()
        sys.stderr.flush()
        os._exit(_exit_status)
