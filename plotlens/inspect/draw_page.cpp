// The draw-page pass: one shape_info per shape of the sheet's draw page, its anchor and the
// geometry fallback, the match of the chart's own shape and the geometry-property probe.
#include "plotlens/host.hpp"
#include "plotlens/inspect/inspect.hpp"

namespace plotlens::inspect {

void draw_page_pass(Call&, const Sheet&, Chart&) {}

void geometry_property_probe(Call&, Chart&) {}

}  // namespace plotlens::inspect
