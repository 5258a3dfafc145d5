"""Kavrel from Python: the NM network simulation of kavrel-sim, stepped from Python and
pytest, with python-can on its buses.

    import kavrel
    with kavrel.Simulation.from_scenario("examples/01-startup-shutdown.yaml") as sim:
        gateway = sim.node("Gateway")
        gateway.on("Nm_StateChangeNotification", lambda prev, cur: print(prev, cur))
        sim.run_until("1s")
        assert gateway.state is kavrel.NmState.REPEAT_MESSAGE
        report = sim.finish()

The package is a thin binding of the same simulation host, scenario reader and runner
as kavrel-sim; it loads the same module library through its entry points. See the
package's README (python/README.md in the source tree) for the time semantics.
"""

from __future__ import annotations

import atexit as _atexit

from . import _kavrel
from ._frames import can_message as _can_message
from ._kavrel import (InputError, KavrelError, ModuleError, NetworkError, ScriptCallError,
                      SessionInUse, SimulationClosed, SimulationError)
from ._simulation import CALLBACK_PARAMETERS, Node, Simulation, default_module
from ._simulation import close_all as _close_all
from ._time import format_time, to_ns
from .builder import ScenarioBuilder
from .events import (CallbackEvent, ControllerEvent, EndEvent, ErrorFrameEvent, Event,
                     FaultEvent, FrameEvent, IlEvent, MessageEvent, NmPdu, RunEvent,
                     ScriptEvent, StateEvent)
from .events import TYPES as _EVENT_TYPES
from .report import BusSummary, ExpectationResult, NodeSummary, RunReport
from .states import NmState, state_or_code as _state_or_code

#: The latest time a run may reach (ns), and as text.
MAX_TIME_NS: int = _kavrel.MAX_TIME_NS
MAX_TIME: str = _kavrel.MAX_TIME_TEXT

#: The project's version, as the extension was built with it.
__version__: str = _kavrel.VERSION

_kavrel.set_types({**_EVENT_TYPES, "can_message": _can_message, "nm_state": _state_or_code})
_atexit.register(_close_all)


def __getattr__(name: str):
    # The annotation type of times, made when asked for: typing is slow to import.
    if name == "Controller":  # dataclasses too is slow to import: made when asked for
        from .controller import Controller

        return Controller
    if name == "TimeLike":
        import datetime
        from typing import Union

        return Union[datetime.timedelta, int, str]
    raise AttributeError(f"module 'kavrel' has no attribute {name!r}")

__all__ = [
    "BusSummary", "CALLBACK_PARAMETERS", "CallbackEvent", "Controller", "ControllerEvent",
    "EndEvent", "ErrorFrameEvent", "Event", "FaultEvent",
    "ExpectationResult", "FrameEvent", "IlEvent", "InputError", "KavrelError", "MAX_TIME",
    "MAX_TIME_NS", "MessageEvent", "ModuleError", "NetworkError", "NmState", "Node", "NodeSummary",
    "NmPdu", "RunEvent", "RunReport", "ScenarioBuilder", "ScriptCallError", "ScriptEvent",
    "SessionInUse", "Simulation", "SimulationClosed", "SimulationError", "StateEvent",
    "TimeLike", "default_module", "format_time", "to_ns",
]
