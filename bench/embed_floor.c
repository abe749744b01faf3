// The floor for the runner's start-up: Debian's libpython embedded with the runner's configuration,
// importing openpyxl as the runner's scope does, then finalised as the host ends (Py_FinalizeEx), as the
// runner ends.
#include <Python.h>
#include <stdio.h>

int main(void) {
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
    return Py_FinalizeEx() < 0 ? 120 : 0;
}
