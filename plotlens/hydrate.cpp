#include "plotlens/functions.hpp"

namespace plotlens {

py::object read_chart_source_range(py::object, py::object) { throw py::value_error("not built yet"); }
py::object hydrate_chart_live_data(py::object, py::object) { throw py::value_error("not built yet"); }
py::object chart_info_has_real_values(py::object) { throw py::value_error("not built yet"); }
py::object hydrate_chart_from_table_range(py::object, py::object) { throw py::value_error("not built yet"); }

}  // namespace plotlens
