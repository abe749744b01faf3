// The drawing pass: chart part name -> drawing_info.
#include "plotlens/ooxml/drawings.hpp"

#include "plotlens/host.hpp"
#include "plotlens/ooxml/reader.hpp"

namespace plotlens::ooxml {

namespace {

// Spreadsheet main namespace, bound to the prefix "x" so that the workbook's sheet list can be
// matched.
constexpr std::string_view NS_MAIN = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";

// Id -> Target of the relationship part of part; empty when there is none. Relationships that
// lack either attribute, or hold it empty, do not count; a repeated Id keeps the later target.
std::unordered_map<std::string, std::string> relationships_of(const ZipReader& zip,
                                                              std::string_view part) {
    std::unordered_map<std::string, std::string> rels;
    // A part's relationships sit in a separate relationship part, so a part without one yields an
    // empty map rather than an error.
    std::string name = rels_part_name(part);
    if (!zip.contains(name)) return rels;
    Document doc = parse_part(zip, name);
    for (const Element* r : findall(doc.root(), "./pr:Relationship")) {
        const std::string_view* id = get(*r, "Id");
        const std::string_view* target = get(*r, "Target");
        if (id && target && !id->empty() && !target->empty()) rels[std::string(*id)] = *target;
    }
    return rels;
}

// A missing element, or one without text, reads as 0 rather than None: an xdr:from without
// xdr:rowOff gives rowOffset 0.
py::object read_int(const Element& node, const char* path) {
    const Element* child = find(node, path);
    if (!child || !text(*child)) return py::int_(0);
    return host::to_int(host::str_of(*text(*child)));
}

py::object optional_text(const std::string_view* s) {
    return s ? py::object(host::str_of(*s)) : py::object(py::none());
}

}  // namespace

py::object read_anchor_point(const Element* node) {
    if (!node) return py::none();
    py::dict p;
    // Read in this order, so when several values are not whole numbers, the column's ValueError is
    // the one raised.
    p["column"] = read_int(*node, "./xdr:col");
    p["columnOffset"] = read_int(*node, "./xdr:colOff");
    p["row"] = read_int(*node, "./xdr:row");
    p["rowOffset"] = read_int(*node, "./xdr:rowOff");
    return p;
}

std::unordered_map<std::string, std::string> drawing_sheets(const ZipReader& zip) {
    std::unordered_map<std::string, std::string> sheets;
    // Never a failure of its own: without readable workbook parts no drawing has a sheet.
    host::silently([&] {
        const char* workbook = "xl/workbook.xml";
        if (!zip.contains(workbook)) return;
        Document doc = parse_part(zip, workbook);
        auto book_rels = relationships_of(zip, workbook);
        Namespaces ns{{{"x", std::string(NS_MAIN)}, {"r", std::string(NS_R)}}};
        // Each sheet's drawings are found through two hops: the sheet's r:id leads to its part via
        // the workbook relationships, then every target in that sheet's own relationships is
        // mapped to the sheet's name.
        for (const Element* sheet : findall(doc.root(), "./x:sheets/x:sheet", ns)) {
            const std::string_view* name = get(*sheet, "name");
            const std::string_view* rid = get_ns(*sheet, NS_R, "id");
            if (!name || !rid) continue;
            auto target = book_rels.find(std::string(*rid));
            if (target == book_rels.end()) continue;
            std::string part = resolve_target(part_folder(workbook), target->second);
            // Guarded per sheet, so one sheet whose relationships fail to read is skipped while
            // later sheets are still mapped.
            host::silently([&] {
                for (const auto& [id, t] : relationships_of(zip, part))
                    sheets.try_emplace(resolve_target(part_folder(part), t), *name);
            });
        }
    });
    return sheets;
}

ChartDrawingMap read_drawings(const ZipReader& zip, py::handle log_fn) {
    ChartDrawingMap map;
    auto sheets = drawing_sheets(zip);
    for (const std::string& drawing : select_parts(zip, "xl/drawings/drawing")) {
        // Checked once per drawing part, so a pending interrupt stops the pass between parts.
        host::check_signals();
        host::guarded_log(log_fn, "[OOXML DRAWING INSPECT] " + drawing + ": ", [&] {
            Document doc = parse_part(zip, drawing);
            auto rels = relationships_of(zip, drawing);
            // The key is the drawing's own part name, which must equal the path that
            // drawing_sheets resolved from the sheet relationships.
            auto sheet = sheets.find(drawing);
            // Only direct two-cell anchors are read; anchors lacking a graphic frame, chart
            // element, r:id or matching relationship are skipped without a log entry.
            for (const Element* anchor : findall(doc.root(), "./xdr:twoCellAnchor")) {
                const Element* frame = find(*anchor, ".//xdr:graphicFrame");
                if (!frame) continue;
                const Element* props = find(*frame, "./xdr:nvGraphicFramePr/xdr:cNvPr");
                const Element* chart = find(*frame, ".//c:chart");
                if (!chart) continue;
                const std::string_view* rid = get_ns(*chart, NS_R, "id");
                if (!rid) continue;
                auto target = rels.find(std::string(*rid));
                if (target == rels.end()) continue;
                std::string chart_part = resolve_target(part_folder(drawing), target->second);
                py::dict info;
                info["drawingFile"] = host::str_of(drawing);
                info["relationshipId"] = host::str_of(*rid);
                info["shapeName"] = props ? optional_text(get(*props, "name")) : py::object(py::none());
                info["from"] = read_anchor_point(find(*anchor, "./xdr:from"));
                info["to"] = read_anchor_point(find(*anchor, "./xdr:to"));
                info["sheetName"] = sheet == sheets.end() ? py::object(py::none())
                                                          : py::object(host::str_of(sheet->second));
                // Assignment replaces earlier entries, so a chart part reached by several anchors
                // keeps the last one, counting across drawings in name order.
                map[chart_part] = info;
            }
        });
    }
    return map;
}

}  // namespace plotlens::ooxml
