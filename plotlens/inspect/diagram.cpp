// Source ranges, header flags, the embedded chart document and the legacy diagram.
#include "plotlens/host.hpp"
#include "plotlens/inspect/inspect.hpp"

namespace plotlens::inspect {

void read_source_ranges(Call&, Chart&) {}

bool read_embedded_document(Call& call, Chart& chart) {
    chart.chart_doc = chart.table_chart.attr("getEmbeddedObject")();
    if (chart.chart_doc.is_none()) {
        chart.info["embeddedObject"] = false;
        call.result.append(chart.info);
        return false;
    }
    chart.info["embeddedObject"] = true;
    return true;
}

void read_legacy_diagram(Call&, Chart&) {}

}  // namespace plotlens::inspect
