#include "python_errors.h"

#include "sim/core/input_error.h"
#include "sim/runner/preflight_check.h"
#include "sim/runner/simulation.h"
#include "sim/runner/staged_module.h"

namespace kavrel::python {

namespace {

// The classes live as long as the interpreter; they are created once, at import.
PyObject* kavrelError = nullptr;
PyObject* inputError = nullptr;
PyObject* networkError = nullptr;
PyObject* moduleError = nullptr;
PyObject* sessionInUse = nullptr;
PyObject* simulationClosed = nullptr;
PyObject* simulationError = nullptr;
PyObject* scriptCallError = nullptr;

PyObject* NewClass(py::module_& m, const char* name, PyObject* bases, const char* doc) {
    const std::string qualified = std::string("kavrel.") + name;
    PyObject* type = PyErr_NewExceptionWithDoc(qualified.c_str(), doc, bases, nullptr);
    if (type == nullptr) {
        throw py::error_already_set();
    }
    m.attr(name) = py::handle(type);
    return type;
}

PyObject* Bases(PyObject* a, PyObject* b) {
    return b == nullptr ? py::make_tuple(py::handle(a)).release().ptr()
                        : py::make_tuple(py::handle(a), py::handle(b)).release().ptr();
}

void SetInputError(const InputError& error) {
    py::object exc =
        py::reinterpret_steal<py::object>(PyObject_CallFunction(inputError, "s", error.what()));
    if (!exc) {
        return;  // the Python error of the failed construction stands
    }
    exc.attr("file") = error.file();
    exc.attr("line") = error.line();
    exc.attr("message") = error.message();
    PyErr_SetObject(inputError, exc.ptr());
}

void SetNetworkError(const runner::PreflightError& error) {
    py::object exc =
        py::reinterpret_steal<py::object>(PyObject_CallFunction(networkError, "s", error.what()));
    if (!exc) {
        return;
    }
    py::list problems;
    for (const std::string& problem : error.problems()) {
        problems.append(problem);
    }
    exc.attr("problems") = problems;
    PyErr_SetObject(networkError, exc.ptr());
}

}  // namespace

void RegisterErrors(py::module_& m) {
    kavrelError = NewClass(m, "KavrelError", PyExc_Exception, "Base of the errors of kavrel.");
    inputError = NewClass(m, "InputError", Bases(kavrelError, PyExc_ValueError),
                          "A scenario or network database that cannot be read. str() is the "
                          "command line's message, 'file:line: what'; the attributes file, "
                          "line (0: the file as a whole) and message hold its parts.");
    networkError = NewClass(m, "NetworkError", Bases(kavrelError, PyExc_ValueError),
                            "A network the module could not run, refused before the run: "
                            "problems holds kavrel-sim's lines, each naming the bus, the node, "
                            "the attribute and how to supply it.");
    moduleError = NewClass(m, "ModuleError", kavrelError,
                           "The module library cannot be found, copied or loaded.");
    sessionInUse = NewClass(m, "SessionInUse", kavrelError,
                            "Another simulation is open in this process: the module keeps "
                            "process-wide state, so close it first.");
    simulationClosed =
        NewClass(m, "SimulationClosed", kavrelError, "The simulation has been finished or closed.");
    simulationError = NewClass(m, "SimulationError", kavrelError,
                               "The simulation cannot do this now (for instance run from "
                               "inside one of its own callbacks).");
    scriptCallError = NewClass(m, "ScriptCallError", kavrelError,
                               "The module's script function could not be called.");

    py::register_exception_translator([](std::exception_ptr thrown) {
        try {
            if (thrown) {
                std::rethrow_exception(thrown);
            }
        } catch (const InputError& e) {
            SetInputError(e);
        } catch (const runner::PreflightError& e) {
            SetNetworkError(e);
        } catch (const runner::ModuleError& e) {
            PyErr_SetString(moduleError, e.what());
        } catch (const runner::SessionInUse& e) {
            PyErr_SetString(sessionInUse, e.what());
        } catch (const SimulationClosed& e) {
            PyErr_SetString(simulationClosed, e.what());
        } catch (const SimulationError& e) {
            PyErr_SetString(simulationError, e.what());
        } catch (const ScriptCallError& e) {
            PyErr_SetString(scriptCallError, e.what());
        } catch (const KavrelFailure& e) {
            PyErr_SetString(kavrelError, e.what());
        }
        // Anything else goes to pybind11's own translation (ValueError for
        // std::invalid_argument, RuntimeError for the rest).
    });
}

void PendingError::Keep(py::error_already_set& error, const std::string& where) {
    if (error_) {
        dropped_++;
        return;
    }
    try {
        error.value().attr("add_note")(where);
    } catch (py::error_already_set&) {
        // An exception object without notes: raised as it is.
    }
    error_ = error;
}

void PendingError::Keep(const std::exception& error, const std::string& where) {
    // pybind11's own exceptions name their Python class (TypeError, ValueError, ...).
    if (const auto* builtin = dynamic_cast<const py::builtin_exception*>(&error)) {
        builtin->set_error();
    } else {
        PyErr_SetString(PyExc_RuntimeError, error.what());
    }
    py::error_already_set fetched;
    Keep(fetched, where);
}

void PendingError::RaiseIfPending() {
    if (!error_) {
        return;
    }
    py::error_already_set error = std::move(*error_);
    error_.reset();
    if (dropped_ > 0) {
        try {
            error.value().attr("add_note")(std::to_string(dropped_) +
                                           " more error(s) of Python code that the simulation "
                                           "called followed before it paused");
        } catch (py::error_already_set&) {
        }
        dropped_ = 0;
    }
    throw error;
}

void PendingError::Clear() {
    error_.reset();
    dropped_ = 0;
}

}  // namespace kavrel::python
