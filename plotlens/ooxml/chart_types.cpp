#include "plotlens/ooxml/sections.hpp"

namespace plotlens::ooxml {

void read_bar_line_view3d_area(const Element&, py::dict) {}
void read_scatter_bubble_radar(const Element&, py::dict) {}

}  // namespace plotlens::ooxml
