// Type-specific series settings: scatter, bubble, radar and line.
#include "plotlens/host.hpp"
#include "plotlens/inspect/inspect.hpp"

namespace plotlens::inspect {

void scatter_settings(Call&, Chart&, Series&) {}
void bubble_settings(Call&, Chart&, Series&) {}
void radar_settings(Call&, Chart&, Series&) {}
void line_settings(Call&, Chart&, Series&) {}

}  // namespace plotlens::inspect
