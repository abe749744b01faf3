#pragma once
// The section steps of one chart record, run by the reader in this order. Each adds its keys to
// chart (an ooxml_chart under construction) from root (the chart part's root element); an error
// it raises is not caught here and fails the whole chart part.
#include <pybind11/pybind11.h>

#include "plotlens/ooxml/xml_tree.hpp"

namespace plotlens::ooxml {

namespace py = pybind11;

void read_legend_title_axis_titles(const Element& root, py::dict chart);  // legend_title.cpp
void read_value_axes(const Element& root, py::dict chart);                // axes.cpp
void read_bar_line_view3d_area(const Element& root, py::dict chart);      // chart_types.cpp
void read_scatter_bubble_radar(const Element& root, py::dict chart);      // chart_types.cpp
void read_series(const Element& root, py::dict chart);                    // series.cpp

}  // namespace plotlens::ooxml
