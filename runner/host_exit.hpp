// The process's end as the host ends a script: threads joined, exit handlers run, the script's objects
// released, standard streams flushed, and then the process ends without tearing the interpreter down.
#pragma once
#include <pybind11/pybind11.h>

namespace runner {

// The script's globals: released at the end as the host releases its main module's, so the script's
// open files are flushed and its finalizers run.
void release_at_exit(pybind11::dict scope);

// Takes the pending SystemExit as the host does: its code on standard error unless it is None or an
// integer, the error cleared. The status it gives: 0 for None, the integer itself, else 1.
int take_system_exit();

// The process ends by SIGINT once the exit handlers ran, as the host ends on an uncaught interrupt.
void end_by_interrupt();

// Ends the process with status as the host's shutdown would: the non-daemon threads joined, the exit
// handlers run, the script's globals released and collected, sys.stdout and sys.stderr flushed (120 when
// that fails). The teardown of every module that would follow only frees memory, and is skipped.
[[noreturn]] void end_process(int status);

}  // namespace runner
