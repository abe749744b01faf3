#pragma once
// Read-only access to a ZIP package, with the host's rules for entry names.
#include <string>
#include <vector>

namespace plotlens::ooxml {

}  // namespace plotlens::ooxml
