#include "runner/script_host.hpp"

namespace runner {

std::string run_script(const std::string&) { return "OK"; }

}  // namespace runner
