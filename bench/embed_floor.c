// The floor for the runner's start-up: Debian's libpython embedded with the runner's configuration,
// importing openpyxl as the runner's scope does, then finalised. With the argument "no-teardown" it ends
// with _exit instead, as the runner does once the host's exit steps ran: the runner's own work then stands
// out.
#include <Python.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

int main(int argc, char** argv) {
    PyPreConfig pre;
    PyPreConfig_InitPythonConfig(&pre);
    pre.utf8_mode = 1;
    PyStatus st = Py_PreInitialize(&pre);
    if (PyStatus_Exception(st)) Py_ExitStatusException(st);

    PyConfig config;
    PyConfig_InitPythonConfig(&config);
    config.parse_argv = 0;
    config.safe_path = 1;
    // The same sys.executable (and so the same prefix and sys.path) as the runner's.
    PyConfig_SetString(&config, &config.program_name, L"/usr/bin/python3");
    st = Py_InitializeFromConfig(&config);
    PyConfig_Clear(&config);
    if (PyStatus_Exception(st)) Py_ExitStatusException(st);

    PyObject* module = PyImport_ImportModule("openpyxl");
    if (module == NULL) {
        PyErr_Print();
        return 1;
    }
    Py_DECREF(module);
    if (argc > 1 && strcmp(argv[1], "no-teardown") == 0) {
        fflush(NULL);
        _exit(0);
    }
    return Py_FinalizeEx() < 0 ? 120 : 0;
}
