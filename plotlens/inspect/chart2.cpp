// The chart2 walk: per coordinate system the categories, for the first one the legacy axes,
// then every data series of every chart type.
#include "plotlens/host.hpp"
#include "plotlens/inspect/inspect.hpp"

namespace plotlens::inspect {

void chart2_walk(Call&, Chart&) {}

}  // namespace plotlens::inspect
