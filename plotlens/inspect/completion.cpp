// Live data completion, title and legend, and the final bubble and radar enrichment.
#include "plotlens/host.hpp"
#include "plotlens/inspect/inspect.hpp"

namespace plotlens::inspect {

void complete_live_data(Call&, Chart&) {}
void read_title_legend(Call&, Chart&) {}
void final_enrichment(Call&, Chart&) {}

}  // namespace plotlens::inspect
