"""Tiny packages built from XML texts, for the saved-package chart reader's tests."""
import zipfile

NS = {
    "c": "http://schemas.openxmlformats.org/drawingml/2006/chart",
    "a": "http://schemas.openxmlformats.org/drawingml/2006/main",
    "xdr": "http://schemas.openxmlformats.org/drawingml/2006/spreadsheetDrawing",
    "r": "http://schemas.openxmlformats.org/officeDocument/2006/relationships",
    "pr": "http://schemas.openxmlformats.org/package/2006/relationships",
}


def write_package(path, parts, compression=zipfile.ZIP_DEFLATED):
    """Writes parts (name -> str or bytes) into a ZIP archive at path, in the given order."""
    with zipfile.ZipFile(path, "w", compression) as z:
        for name, data in parts.items():
            z.writestr(name, data.encode("utf-8") if isinstance(data, str) else data)
    return path


def chart_space(chart_inner="", outer=""):
    """A chart part: <c:chartSpace> with the usual prefixes, chart_inner inside <c:chart>."""
    return (
        '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
        f'<c:chartSpace xmlns:c="{NS["c"]}" xmlns:a="{NS["a"]}" xmlns:r="{NS["r"]}">'
        f"{outer}<c:chart>{chart_inner}</c:chart></c:chartSpace>"
    )


def plot_area(inner=""):
    """chart_inner holding one <c:plotArea> with inner inside it."""
    return f"<c:plotArea>{inner}</c:plotArea>"


def chart_package(path, *chart_parts):
    """A package whose chart parts xl/charts/chart1.xml, chart2.xml, … hold the given texts."""
    parts = {f"xl/charts/chart{i}.xml": xml for i, xml in enumerate(chart_parts, 1)}
    return write_package(path, parts)


def drawing(*anchors):
    """A drawing part (<xdr:wsDr>) holding the given anchor texts."""
    return (
        '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
        f'<xdr:wsDr xmlns:xdr="{NS["xdr"]}" xmlns:a="{NS["a"]}" xmlns:c="{NS["c"]}"'
        f' xmlns:r="{NS["r"]}">{"".join(anchors)}</xdr:wsDr>'
    )


def marker(tag, col=0, col_off=0, row=0, row_off=0):
    """<xdr:from>/<xdr:to> with the four children; a value of None leaves that child out."""
    kids = "".join(
        f"<xdr:{name}>{value}</xdr:{name}>"
        for name, value in (("col", col), ("colOff", col_off), ("row", row), ("rowOff", row_off))
        if value is not None
    )
    return f"<xdr:{tag}>{kids}</xdr:{tag}>"


def frame(rid="rId1", name="Chart 1"):
    """A graphic frame showing the chart of relationship rid (no r:id when rid is None)."""
    props = "" if name is None else f'<xdr:nvGraphicFramePr><xdr:cNvPr id="2" name="{name}"/></xdr:nvGraphicFramePr>'
    rid_attr = "" if rid is None else f' r:id="{rid}"'
    return (
        f"<xdr:graphicFrame>{props}<a:graphic><a:graphicData uri=\"{NS['c']}\">"
        f"<c:chart{rid_attr}/></a:graphicData></a:graphic></xdr:graphicFrame>"
    )


def two_cell(*inner, frm=(1, 0, 2, 0), to=(6, 0, 12, 0)):
    """A two-cell anchor around inner; frm/to are (col, colOff, row, rowOff) or None to omit."""
    corners = "".join(marker(t, *v) for t, v in (("from", frm), ("to", to)) if v is not None)
    return f'<xdr:twoCellAnchor editAs="oneCell">{corners}{"".join(inner)}<xdr:clientData/></xdr:twoCellAnchor>'


def rels(*entries):
    """A relationship part; each entry is (Id, Target) or a dict of attributes."""
    items = []
    for e in entries:
        attrs = e if isinstance(e, dict) else {"Id": e[0], "Target": e[1]}
        attrs = {"Type": f"{NS['r']}/chart", **attrs}
        items.append("<Relationship " + " ".join(f'{k}="{v}"' for k, v in attrs.items()) + "/>")
    return f'<Relationships xmlns="{NS["pr"]}">{"".join(items)}</Relationships>'


def workbook(*sheets):
    """xl/workbook.xml and its relationships for sheets given as (name, worksheet part name)."""
    main = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
    items = "".join(f'<sheet name="{n}" sheetId="{i}" r:id="rId{i}"/>' for i, (n, _) in enumerate(sheets, 1))
    book = f'<workbook xmlns="{main}" xmlns:r="{NS["r"]}"><sheets>{items}</sheets></workbook>'
    book_rels = rels(*((f"rId{i}", "/" + part) for i, (_, part) in enumerate(sheets, 1)))
    return {"xl/workbook.xml": book, "xl/_rels/workbook.xml.rels": book_rels}


def patch_entry(path, name, *, set_flags=0, clear_flags=0, size=None, raw_name=None):
    """Rewrites the local and central headers of entry name in place: general-purpose flag bits,
    the stated inflated size, or the name's bytes (same length). For packages that zipfile
    refuses to write (names flagged UTF-8 that are not, encrypted entries, lying sizes)."""
    data = bytearray(path.read_bytes())
    le = lambda at, n: int.from_bytes(data[at:at + n], "little")  # noqa: E731
    eocd = data.rfind(b"PK\x05\x06")
    pos = le(eocd + 16, 4)
    for _ in range(le(eocd + 10, 2)):
        n, m, k = le(pos + 28, 2), le(pos + 30, 2), le(pos + 32, 2)
        if bytes(data[pos + 46:pos + 46 + n]) == name.encode("utf-8"):
            # (header start, flags, inflated size, name) offsets of the central and local header
            for at, flags, usize, name_at in ((pos, 8, 24, 46), (le(pos + 42, 4), 6, 22, 30)):
                f = (le(at + flags, 2) | set_flags) & ~clear_flags
                data[at + flags:at + flags + 2] = f.to_bytes(2, "little")
                if size is not None:
                    data[at + usize:at + usize + 4] = size.to_bytes(4, "little")
                if raw_name is not None:
                    assert len(raw_name) == n
                    data[at + name_at:at + name_at + n] = raw_name
        pos += 46 + n + m + k
    path.write_bytes(bytes(data))
    return path


def write_large_entry(path, name, size, chunk=b" " * (1 << 20), other_parts=None):
    """A package whose entry name inflates to size bytes of chunk repeats, written as a stream."""
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for part, data in (other_parts or {}).items():
            z.writestr(part, data)
        info = zipfile.ZipInfo(name)
        info.compress_type = zipfile.ZIP_DEFLATED
        with z.open(info, "w", force_zip64=True) as out:
            left = size
            while left > 0:
                piece = chunk[: min(left, len(chunk))]
                out.write(piece)
                left -= len(piece)
    return path
