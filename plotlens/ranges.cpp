#include "plotlens/functions.hpp"

namespace plotlens {

py::object chart_ranges_to_info(py::object, py::object, py::object) { throw py::value_error("not built yet"); }
py::object get_chart_type(py::object) { throw py::value_error("not built yet"); }

}  // namespace plotlens
