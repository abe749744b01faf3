"""The build's two deliverables are where the application looks for them."""
import subprocess


def test_runner_answers_ok_on_empty_input(runner_bin):
    r = subprocess.run([runner_bin], input=b"", capture_output=True)
    assert r.returncode == 0
    assert r.stdout == b"OK\n"


def test_office_fixture_loads_a_new_sheet(office):
    doc = office.new_calc()
    assert doc.Sheets.getCount() >= 1
