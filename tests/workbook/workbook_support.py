"""Workbook operations run through the built runner, on packages written by openpyxl or from XML texts.

Fixtures live here rather than in a conftest.py: test modules elsewhere import names from "conftest", and a
second conftest module would take that name from them."""
import json
import os
import shutil
import subprocess
import tempfile
import zipfile
from pathlib import Path

import pytest

from package_parts import NS_MAIN, NS_REL, minimal_parts, write_parts  # noqa: F401

# One script runs every call in turn and prints one JSON line per call: ["ok", result] or
# [error type name, message].
_PROLOGUE = """import json
def _call(thunk):
    try:
        print(json.dumps(["ok", thunk()]))
    except Exception as e:
        print(json.dumps([type(e).__name__, str(e)]))
"""


def run_calls(runner, exprs, env=None, cwd=None):
    """runner: the program's path, or a whole command that runs it (as another user, say)."""
    cmd = [str(c) for c in runner] if isinstance(runner, (list, tuple)) else [str(runner)]
    script = _PROLOGUE + "".join(f"_call(lambda: {e})\n" for e in exprs)
    full_env = dict(os.environ)
    for k, v in (env or {}).items():
        if v is None:
            full_env.pop(k, None)
        else:
            full_env[k] = v
    proc = subprocess.run(cmd, input=script.encode(), capture_output=True, env=full_env, cwd=cwd,
                          timeout=600)
    lines = proc.stdout.decode().splitlines()
    # Each print comes back as "[ line ]  text".
    results = [json.loads(line.split("]  ", 1)[1]) for line in lines if "]  " in line]
    assert len(results) == len(exprs), proc.stdout.decode() + proc.stderr.decode()
    return [tuple(r) for r in results]


@pytest.fixture
def calls(runner_bin):
    """calls(expr, ...) -> one (kind, value) per expression, all run by one runner process."""
    return lambda *exprs, **kw: run_calls(runner_bin, list(exprs), **kw)


@pytest.fixture
def open_folder():
    """A folder every user can reach (the test's own temporary folders are its user's alone), removed after."""
    base = Path(tempfile.mkdtemp(prefix="vexa-owners-"))
    base.chmod(0o755)
    try:
        yield base
    finally:
        shutil.rmtree(base, ignore_errors=True)


@pytest.fixture
def package():
    """package(path, sheet_xml, **kw): writes a one-sheet package from XML texts."""
    return lambda path, sheet_xml, **kw: write_parts(path, minimal_parts(sheet_xml, **kw))


def entries(path):
    """name -> (raw compressed bytes, entry information) for every entry of a package."""
    out = {}
    with open(path, "rb") as f, zipfile.ZipFile(path) as z:
        for info in z.infolist():
            f.seek(info.header_offset + 26)
            name_len, extra_len = int.from_bytes(f.read(2), "little"), int.from_bytes(f.read(2), "little")
            f.seek(info.header_offset + 30 + name_len + extra_len)
            raw = f.read(info.compress_size)
            out[info.filename] = (raw, (info.date_time, info.compress_type, info.CRC, info.file_size,
                                        info.external_attr, info.comment))
    return out


@pytest.fixture
def zip_entries():
    return entries


def soffice_convert(path, fmt, outdir, profile):
    """One headless conversion with its own profile; the converted file's path."""
    subprocess.run(["soffice", f"-env:UserInstallation={profile.as_uri()}", "--headless", "--nologo",
                    "--nolockcheck", "--nodefault", "--convert-to", fmt, "--outdir", str(outdir), str(path)],
                   check=True, capture_output=True, timeout=300)
    out = outdir / (path.stem + "." + fmt.split(":")[0])
    assert out.exists(), f"office wrote no {out}"
    return out


@pytest.fixture
def convert(tmp_path):
    return lambda path, fmt: soffice_convert(path, fmt, tmp_path / "converted", tmp_path / "profile")


def install_office(root, runner_bin, body):
    """A copy of the runner under root with a fake office beside it whose shell script is body (its last
    argument is the file, the one after --outdir the directory); the copy's path. The runner finds its office
    beside its own resolved path."""
    runner = root / "resources/python_runner/runner"
    runner.parent.mkdir(parents=True)
    shutil.copy2(runner_bin, runner)
    soffice = root / "resources/office_lin/program/soffice"
    soffice.parent.mkdir(parents=True)
    soffice.write_text("#!/bin/sh\n" + body)
    soffice.chmod(0o755)
    return runner


def install_counting_office(root, runner_bin):
    """A copy of the runner under root whose office appends a line to a count file at each start and then
    fails: (the copy's path, the count file's path). The file is there from the start, empty."""
    starts = root / "office_starts"
    starts.write_text("")
    return install_office(root, runner_bin, f"echo start >> '{starts}'\necho crashed >&2\nexit 1\n"), starts
