// The survey of one sheet: its charts, its embedded-object shapes, the topmost chart of each
// exact geometry, and the pairing of charts with saved chart records.
#include "plotlens/host.hpp"
#include "plotlens/inspect/inspect.hpp"

namespace plotlens::inspect {

bool survey_sheet(Call& call, py::handle sheet, Sheet& out) {
    out.sheet = py::reinterpret_borrow<py::object>(sheet);
    auto failure = host::contain([&] {
        out.charts = out.sheet.attr("getCharts")();
        out.chart_names = out.charts.attr("getElementNames")();
        out.draw_page = out.sheet.attr("getDrawPage")();
    });
    if (!failure) return true;
    call.log_fn(py::str("[UNO CHART INSPECT] sheet=") + host::text(out.sheet.attr("Name")) +
                py::str(" getCharts failed: ") + *failure);
    return false;
}

}  // namespace plotlens::inspect
