#include "plotlens/ooxml/sections.hpp"

namespace plotlens::ooxml {

void read_legend_title_axis_titles(const Element&, py::dict) {}

}  // namespace plotlens::ooxml
