// The process's end as the host ends a script: the interpreter finalised with the script's namespace held
// where the host holds its main module's, then the status the host would give.
#pragma once
#include <pybind11/pybind11.h>

namespace runner {

// Holds scope from sys.modules["__main__"], so that the interpreter's finalisation releases it when it
// releases the main module: after the exit handlers, as a whole, its cycles collected with their names
// intact. The module keeps the attributes it had; the scope itself is not one of them.
void hold_as_main(pybind11::dict scope);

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
