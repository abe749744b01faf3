// Series appearance (axis, colours, line, symbol) and its labelled data sequences.
#include "plotlens/host.hpp"
#include "plotlens/inspect/inspect.hpp"

namespace plotlens::inspect {

void series_appearance(Call&, Chart&, Series&) {}

}  // namespace plotlens::inspect
