#include "plotlens/ooxml/sections.hpp"

namespace plotlens::ooxml {

void read_series(const Element&, py::dict) {}

}  // namespace plotlens::ooxml
