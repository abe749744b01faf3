"""The runner's interpreter as the host's: its extension modules, its C API through ctypes, its exported symbols."""
import json
import re
import subprocess
from pathlib import Path

import pytest

from conftest import run_runner

HOST = "/usr/bin/python3"
# Extension modules are not linked to libpython: they take the interpreter's symbols from the program.
LIB_DYNLOAD = Path(subprocess.run([HOST, "-c", "import sysconfig; print(sysconfig.get_config_var('DESTSHARED'))"],
                                  capture_output=True, text=True, check=True).stdout.strip())
MODULES = sorted({p.name.split(".")[0] for p in LIB_DYNLOAD.glob("*.so")})

# Each module imported in one process, its file or its error kind and message by name: what a script would meet.
SURVEY = f"""\
import importlib, json, sys
found = {{}}
for name in {MODULES!r}:
    try:
        found[name] = "imported from " + importlib.import_module(name).__file__
    except Exception as e:
        found[name] = f"{{type(e).__name__}}: {{e}}"
sys.stdout.write(json.dumps(found))
"""


@pytest.fixture(scope="module")
def imports(runner_bin):
    """{module: (host's outcome, runner's outcome)} over the whole directory, one run of each side."""
    host = subprocess.run([HOST, "-c", SURVEY], capture_output=True, text=True, timeout=120)
    ours = run_runner(runner_bin, SURVEY)
    assert host.returncode == 0, host.stderr
    assert ours.returncode == 0, ours.stderr.decode()
    host_found, our_found = json.loads(host.stdout), json.loads(ours.stdout)
    return {name: (host_found[name], our_found[name]) for name in MODULES}


def test_the_host_has_extension_modules_to_compare():
    assert "_ctypes" in MODULES and "_testinternalcapi" in MODULES


@pytest.mark.parametrize("name", MODULES)
def test_an_extension_module_imports_as_in_the_host(imports, name):
    host, ours = imports[name]
    assert ours == host


def test_ctypes_reaches_the_running_interpreter(run):
    # A second copy of the interpreter in the process would answer the version but not be initialised, and
    # its int type would not be the script's.
    r = run("import ctypes\n"
            "api = ctypes.pythonapi\n"
            "api.Py_GetVersion.restype = ctypes.c_char_p\n"
            "api.PyLong_FromLong.restype = ctypes.py_object\n"
            "api.PyLong_FromLong.argtypes = [ctypes.c_long]\n"
            "n = api.PyLong_FromLong(12345)\n"
            "sys.stdout.write(repr((api.Py_GetVersion().decode() == sys.version, api.Py_IsInitialized(),\n"
            "                       type(n) is int, n)))\n")
    assert (r.returncode, r.stdout, r.stderr) == (0, b"(True, 1, True, 12345)\n", b"")


def _defined_dynamic(path):
    """The interpreter's names (Py..., _Py...) among the symbols a program exports."""
    out = subprocess.run(["nm", "-D", "--defined-only", str(path)], capture_output=True, text=True,
                         check=True).stdout
    return {line.split()[-1] for line in out.splitlines() if re.fullmatch(r"_?Py\w*", line.split()[-1])}


def test_the_runner_exports_every_interpreter_symbol_of_the_host(runner_bin):
    needed = subprocess.run(["readelf", "-d", str(runner_bin)], capture_output=True, text=True, check=True).stdout
    if "libasan" in needed:
        pytest.skip("the sanitizer build links the shared libpython, which exports these itself")
    host = _defined_dynamic(Path(HOST).resolve())
    missing = sorted(host - _defined_dynamic(runner_bin))
    assert len(host) > 1000
    assert missing == []
