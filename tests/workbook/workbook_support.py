"""Workbook operations run through the built runner, on packages written by openpyxl or from XML texts.

Fixtures live here rather than in a conftest.py: test modules elsewhere import names from "conftest", and a
second conftest module would take that name from them."""
import json
import os
import subprocess
import zipfile

import pytest

NS_MAIN = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
NS_REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"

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
    script = _PROLOGUE + "".join(f"_call(lambda: {e})\n" for e in exprs)
    full_env = dict(os.environ)
    for k, v in (env or {}).items():
        if v is None:
            full_env.pop(k, None)
        else:
            full_env[k] = v
    proc = subprocess.run([str(runner)], input=script.encode(), capture_output=True, env=full_env, cwd=cwd,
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


def write_parts(path, parts, compression=zipfile.ZIP_DEFLATED):
    with zipfile.ZipFile(path, "w", compression) as z:
        for name, data in parts.items():
            z.writestr(name, data.encode() if isinstance(data, str) else data)
    return path


def minimal_parts(sheet_xml, sheet_name="Data", target="worksheets/sheet1.xml", extra=None):
    """A package with one sheet whose part holds sheet_xml."""
    parts = {
        "[Content_Types].xml": (
            '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
            '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
            '<Default Extension="xml" ContentType="application/xml"/>'
            '<Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument'
            '.spreadsheetml.sheet.main+xml"/>'
            '<Override PartName="/xl/worksheets/sheet1.xml" ContentType="application/vnd.openxmlformats-'
            'officedocument.spreadsheetml.worksheet+xml"/></Types>'),
        "_rels/.rels": (
            '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
            f'<Relationship Id="rId1" Type="{NS_REL}/officeDocument" Target="xl/workbook.xml"/>'
            '</Relationships>'),
        "xl/workbook.xml": (
            f'<workbook xmlns="{NS_MAIN}" xmlns:r="{NS_REL}"><sheets>'
            f'<sheet name="{sheet_name}" sheetId="1" r:id="rId1"/></sheets></workbook>'),
        "xl/_rels/workbook.xml.rels": (
            '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
            f'<Relationship Id="rId1" Type="{NS_REL}/worksheet" Target="{target}"/></Relationships>'),
        "xl/worksheets/sheet1.xml": sheet_xml,
    }
    parts.update(extra or {})
    return parts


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
