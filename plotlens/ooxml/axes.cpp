#include "plotlens/ooxml/sections.hpp"

namespace plotlens::ooxml {

void read_value_axes(const Element&, py::dict) {}

}  // namespace plotlens::ooxml
