"""Office search and status, with fake soffice scripts in a copied install tree and the real one."""
import re

import pytest

from conftest import mode_of

# Records its arguments and its profile, then answers as the body says.
RECORDING = 'printf "%s\\n" "$@" > "$(dirname "$0")/args"; printf "%s" "$UserInstallation" > "$(dirname "$0")/profile"\n'


@pytest.mark.parametrize("body,result", [
    ("echo 'LibreOffice 9.9.9 fake'; echo; echo\n", "[  1 ]  'LibreOffice 9.9.9 fake'"),
    ("printf '  v1 \\r\\n'\n", "[  1 ]  'v1'"),
    ("exit 0\n", "[  1 ]  'LibreOffice OK'"),
    ("echo\n", "[  1 ]  ''"),
    ("echo boom >&2; exit 1\n", "RuntimeError: boom\n"),
    ("exit 1\n", "RuntimeError: LibreOffice failed to start"),
    ("echo noise; echo 'warning' >&2; exit 0\n", "[  1 ]  'noise'"),
    ("printf 'caf\\351'\n", "UnicodeDecodeError: 'utf-8' codec can't decode byte 0xe9 in position 3"),
], ids=["trimmed-version", "trimmed-crlf", "no-output", "line-end-only", "stderr-message",
        "empty-stderr", "stderr-ignored-on-success", "non-utf8-output"])
def test_status_answers(install_tree, body, result):
    tree = install_tree()
    fake = tree.fake("resources/office_lin/program/soffice", RECORDING + body)
    r = tree.run("_VEXA_USER_LINE_OFFSET = 2\nprint(repr(vexaStatus()))")
    assert r.returncode == 0
    assert result in r.stdout.decode()
    assert (fake.parent / "args").read_text() == "--version\n"
    profile = (fake.parent / "profile").read_text()
    assert re.fullmatch(r"file:///\S+", profile)


def test_each_run_has_a_private_profile_removed_afterwards(install_tree):
    tree = install_tree()
    fake = tree.fake("resources/office_lin/program/soffice", RECORDING + "echo v\n")
    seen = []
    for _ in range(2):
        assert tree.run("vexaStatus()").stdout == b"OK\n"
        seen.append((fake.parent / "profile").read_text())
    assert seen[0] != seen[1]
    from urllib.parse import unquote, urlparse
    from pathlib import Path
    assert not any(Path(unquote(urlparse(u).path)).exists() for u in seen)


@pytest.mark.parametrize("runner_dir,soffice,marker", [
    ("resources/python_runner", "resources/office_lin/program/soffice", None),
    ("resources/python_runner", "resources/office_lin/program/soffice.bin", None),
    ("proj/dist-linux/python_runner", "proj/office_lin/program/soffice", "proj/office_win"),
    ("proj/dist-win/python_runner", "proj/office_lin/program/soffice", "proj/office_win/"),
    ("app/other/python_runner", "app/other/office_lin/program/soffice", None),
    ("proj/bin", "proj/office_lin/program/soffice", "proj/office_win"),
], ids=["resources", "resources-soffice-bin", "dist-linux-marked-root", "dist-win-marked-root",
        "other-parent", "plain-directory-marked-root"])
def test_suite_beside_the_runner_wins_over_the_system_one(install_tree, tmp_path, runner_dir, soffice, marker):
    tree = install_tree(runner_dir)
    if marker:
        # office_win marks the project root whether it is a file or a directory.
        (tmp_path / marker.rstrip("/")).parent.mkdir(parents=True, exist_ok=True)
        if marker.endswith("/"):
            (tmp_path / marker).mkdir()
        else:
            (tmp_path / marker).write_text("")
    tree.fake(soffice, "echo beside\n", mode=0o644)
    r = tree.run("print(vexaStatus())")
    assert r.stdout == b"[  2 ]  beside\n\n"
    # Found without its execute bit: it gets owner, group and other execute bits.
    assert mode_of(tmp_path / soffice) == 0o755


def test_soffice_planted_under_a_shared_directory_is_not_run(install_tree, tmp_path):
    shared = tmp_path / "shared"
    tree = install_tree("shared/proj/dist-linux/python_runner")
    (shared / "office_win").mkdir()
    tree.fake("shared/office_lin/program/soffice", "echo PLANTED\n")
    shared.chmod(0o777)
    try:
        r = tree.run("print(vexaStatus())")
    finally:
        shared.chmod(0o755)
    # The walk stops at the world-writable directory, so the system's own suite answers.
    assert b"PLANTED" not in r.stdout
    assert re.fullmatch(rb"\[  2 \]  LibreOffice \d+\.\d+\S* .*\n\n", r.stdout)


def test_soffice_that_cannot_start_raises_the_os_error(install_tree):
    tree = install_tree()
    fake = tree.fake("resources/office_lin/program/soffice", "")
    fake.write_text("#!/nonexistent/interpreter\n")
    r = tree.run("vexaStatus()")
    assert r.stdout.decode().endswith(
        f"FileNotFoundError: [Errno 2] No such file or directory: '{fake}'\n\n")


def test_status_of_the_real_suite(run):
    r = run("print(vexaStatus())")
    assert re.fullmatch(rb"\[  2 \]  LibreOffice \d+\.\d+\.\d+\.\d+ .*\n\n", r.stdout), r.stdout
    assert r.returncode == 0
