// The process's end as the host ends a script: the interpreter finalised, then the status the host would give.
#pragma once
#include <pybind11/pybind11.h>

namespace runner {

// Takes the pending SystemExit as the host does: its code on standard error unless it is None or an
// integer, the error cleared. The status it gives: 0 for None, the integer itself, else 1.
int take_system_exit();

// The process ends by SIGINT once the interpreter is finalised, as the host ends on an uncaught interrupt.
void end_by_interrupt();

// Finalises the interpreter as the host does at exit (threads joined, exit handlers run, modules and the
// script's namespace torn down, standard streams flushed and closed) and ends the process with status,
// 120 when flushing the standard streams failed.
[[noreturn]] void end_process(int status);

}  // namespace runner
