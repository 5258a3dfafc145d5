// kavrel._kavrel.LiveRun: a live run of a session (its socketcand server and SocketCAN
// interfaces), as the package's Simulation.live opens it.
#pragma once

#include <pybind11/pybind11.h>

namespace kavrel::python {

void RegisterLiveRun(pybind11::module_& m);

}  // namespace kavrel::python
