#include "plotlens/functions.hpp"

namespace plotlens {

py::object apply_ooxml_drawing_geometry(py::object, py::object, py::object) { throw py::value_error("not built yet"); }

}  // namespace plotlens
