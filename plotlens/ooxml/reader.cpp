// inspect_ooxml_charts: one record per chart part of a saved package, read without changing it.
#include "plotlens/ooxml/reader.hpp"

#include <Python.h>

#include <algorithm>

#include "plotlens/functions.hpp"
#include "plotlens/host.hpp"
#include "plotlens/ooxml/drawings.hpp"
#include "plotlens/ooxml/sections.hpp"

namespace plotlens {

namespace ooxml {

namespace {

// The host's rule for encodings its parser lacks: the codec's reading of all 256 bytes, which
// must give 256 characters; a byte read as U+FFFD is undefined.
bool host_single_byte(const char* name, int (&map)[256]) {
    unsigned char bytes[256];
    for (int i = 0; i < 256; ++i) bytes[i] = static_cast<unsigned char>(i);
    PyObject* u = nullptr;
    {
        // The codec search and the codec itself may be the host's Python code.
        host::HostCall host_code;
        u = PyUnicode_Decode(reinterpret_cast<const char*>(bytes), 256, name, "replace");
        if (!u) PyErr_Clear();
    }
    if (!u) return false;
    bool ok = PyUnicode_GET_LENGTH(u) == 256;
    for (int i = 0; ok && i < 256; ++i) {
        Py_UCS4 ch = PyUnicode_READ_CHAR(u, i);
        map[i] = ch == 0xfffd ? -1 : static_cast<int>(ch);
    }
    Py_DECREF(u);
    return ok;
}

}  // namespace

Document parse_part(const ZipReader& zip, std::string_view name) {
    static const EncodingTable encodings = host_single_byte;
    return Document::parse(zip.read(name), encodings);
}

std::vector<std::string> select_parts(const ZipReader& zip, std::string_view prefix) {
    std::vector<std::string> parts;
    for (const std::string& n : zip.names())
        if (n.starts_with(prefix) && n.ends_with(".xml")) parts.push_back(n);
    // UTF-8 byte order is code-point order.
    std::sort(parts.begin(), parts.end());
    return parts;
}

}  // namespace ooxml

py::object inspect_ooxml_charts(py::object file_path, py::object log_fn) {
    using namespace ooxml;
    // The path rules are the host's: what raises, what counts as missing.
    py::object path = py::module_::import("pathlib").attr("Path")(file_path);
    py::list result;
    if (!host::truthy(path.attr("exists")())) return result;

    host::guarded_log(log_fn, "[OOXML CHART INSPECT] failed: ", [&] {
        // Opened by the host, so a directory or a refused file fails with the host's own error.
        py::object os = py::module_::import("os");
        py::object file = py::module_::import("io").attr("open")(path, "rb");
        int fd = -1;
        try {
            fd = host::to_int(os.attr("dup")(file.attr("fileno")())).cast<int>();
        } catch (...) {
            file.attr("close")();
            throw;
        }
        file.attr("close")();
        ZipReader zip(fd);
        // The records are thousands of young containers: the collector would walk them again and
        // again while they are built. Paused from here on, the host's own code above and every
        // host call below (log_fn, signal handlers, codecs) running with the host's setting.
        host::CollectorPause collector_pause;
        ChartDrawingMap drawings = read_drawings(zip, log_fn);
        for (const std::string& part : select_parts(zip, "xl/charts/chart")) {
            host::check_signals();
            py::str file = host::str_of(part);
            auto err = host::contain([&] {
                Document doc = parse_part(zip, part);
                const Element& root = doc.root();
                auto found = drawings.find(part);
                py::object drawing = found == drawings.end() ? py::object(py::none()) : found->second;
                py::dict chart;
                chart["file"] = file;
                chart["drawing"] = drawing;
                chart["xAxisLabels"] = py::dict();
                chart["barCharts"] = py::list();
                chart["lineCharts"] = py::list();
                chart["series"] = py::list();
                chart["axisTitles"] = py::dict();
                chart["chartFormat"] = drawing.is_none() ? py::object(py::str("classic"))
                                                         : host::get(drawing, "chartFormat");
                read_legend_title_axis_titles(root, chart);
                read_value_axes(root, chart);
                read_bar_line_view3d_area(root, chart);
                read_scatter_bubble_radar(root, chart);
                read_series(root, chart);
                result.append(chart);
            });
            if (err) {
                py::dict failed;
                failed["file"] = file;
                failed["error"] = *err;
                result.append(failed);
            }
        }
    });
    return result;
}

}  // namespace plotlens
