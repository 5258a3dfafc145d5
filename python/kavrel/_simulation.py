"""The simulation session: a scenario on the simulation host with the module loaded,
stepped from Python."""

from __future__ import annotations

import os
import weakref

from . import _kavrel
from ._frames import can_message
from ._time import format_time, to_ns
from .events import Event
from .report import RunReport
from .states import NmState

# typing is imported for the type checker only: at run time it costs more than the whole
# package.
TYPE_CHECKING = False
if TYPE_CHECKING:
    from typing import (Any, Callable, Dict, Iterator, List, Optional, Sequence, Tuple,
                        TypeVar, Union)

    import can

    from ._time import TimeLike
    from .controller import Controller
    from .live import LiveRun

    PathLike = Union[str, "os.PathLike[str]"]
    Outputs = Union[str, Sequence[str], None]
    F = TypeVar("F", bound=Callable[..., Any])

#: The parameters of the nine script callbacks, in the order the functions get them.
CALLBACK_PARAMETERS: Dict[str, Tuple[str, ...]] = {
    "Nm_PrepareBusSleepModeInd": (),
    "Nm_NetworkModeInd": (),
    "Nm_BusSleepModeInd": (),
    "Nm_PduRxInd": ("canId", "nodeId", "repeatMessageRequest", "data"),
    "Nm_PreSendInd": ("length", "data"),
    "Nm_RemoteSleepInd": ("indicated",),
    "Nm_ControlBitVectorInd": ("nodeId", "controlBitVector"),
    "Nm_NetworkStartInd": (),
    "Nm_StateChangeNotification": ("previousState", "currentState"),
}

_open: "weakref.WeakSet[Simulation]" = weakref.WeakSet()


def default_module() -> str:
    """The module library installed with the package (beside its files)."""
    here = os.path.dirname(os.path.abspath(__file__))
    return os.path.join(here, "Kavrel.dll" if os.name == "nt" else "libkavrel.so")


def close_all() -> None:
    """Closes every open simulation (at interpreter exit, so that outputs are complete)."""
    for sim in list(_open):
        try:
            sim.close()
        except Exception:  # noqa: BLE001 - the interpreter is going away
            pass


def _check_signature(function: Callable[..., Any], callback: str) -> None:
    import inspect  # only when a callback is registered: it is slow to import

    params = CALLBACK_PARAMETERS[callback]
    try:
        signature = inspect.signature(function)
    except (TypeError, ValueError):
        return  # a builtin without a signature: it is tried when called
    try:
        signature.bind(*params)
    except TypeError:
        raise TypeError(
            f"{getattr(function, '__qualname__', function)!s} cannot take the arguments of "
            f"{callback} ({', '.join(params) or 'none'})") from None


class Node:
    """One NM node of the simulation (``sim.node("Gateway")``)."""

    __slots__ = ("_sim", "_index", "name", "bus")

    def __init__(self, sim: "Simulation", index: int, name: str, bus: str) -> None:
        self._sim = sim
        self._index = index
        #: The node's name as the scenario writes it.
        self.name = name
        #: The name of the node's bus.
        self.bus = bus

    def __repr__(self) -> str:
        return f"<kavrel.Node {self.bus}/{self.name}>"

    @property
    def state(self) -> Optional[NmState]:
        """The node's NM state now (Nm_GetState, not traced); None when the module
        reports none (a node without NM). Starts the simulation."""
        code = self._sim._session.state(self._index)
        return NmState(code) if 1 <= code <= 5 else None

    @property
    def controller(self) -> "Controller":
        """The node's CAN controller now: its state (python-can's BusState), error
        counters and what the faults did to it so far. Starts the simulation."""
        from .controller import Controller

        return Controller._of(self._sim._session.controller(self._index))

    def call(self, function: str, *args: Any) -> Any:
        """Calls one of the module's 24 script functions now, as the node's script: the
        call is traced and echoed in the message window like a scenario's calls.

        Arguments as the scenario format takes them: none, one int (``Nm_GetNodeState(5)``;
        a negative 32-bit value wraps), bytes and an optional count (``Nm_SetUserData``),
        or an optional buffer size (``Nm_GetUserData``, ``Nm_GetPduData``,
        ``Nm_GetNodeName``). Returns the function's result: an int, None for a function
        without one, ``(result, data)`` for ``Nm_GetUserData`` and ``Nm_GetPduData``, and
        the text for ``Nm_GetNodeName``. Raises ScriptCallError when the module refuses
        the call, and what a callback that the call ran raised."""
        return self._sim._session.call(self._index, function, *args)

    def on(self, callback: str, function: Optional[F] = None) -> Any:
        """Registers ``function`` for one of the node's script callbacks
        (``"Nm_PduRxInd"``, ...); it is called when the module calls the callback, with
        the module's arguments (see CALLBACK_PARAMETERS), inside the module's operation.

        Registering before the simulation starts defines the callback in the node's
        script, as a scenario's ``callbacks`` entry does: for ``Nm_PrepareBusSleepModeInd``,
        ``Nm_NetworkModeInd`` and ``Nm_NetworkStartInd`` that replaces the module's default
        reaction. After the start only callbacks that the script defines can be added
        (``Nm_StateChangeNotification`` always is).

        The function may call the nodes' script functions, inject frames and read states,
        but not run, finish or close the simulation. What it raises is raised from the
        call that was running (run_until, call, ...), with a note of where and when; the
        run stops after that event. Without ``function``, returns a decorator."""
        if callback not in CALLBACK_PARAMETERS:
            raise ValueError(f"no script callback {callback!r} (callbacks: "
                             f"{', '.join(CALLBACK_PARAMETERS)})")
        if function is None:
            def register(f: F) -> F:
                self.on(callback, f)
                return f
            return register
        if not callable(function):
            raise TypeError(f"a callback function must be callable, not "
                            f"{type(function).__name__}")
        _check_signature(function, callback)
        self._sim._session.add_callback(self._index, callback, function)
        return function

    def off(self, callback: str, function: Callable[..., Any]) -> bool:
        """Removes a function registered with on(); False when it was not. The callback
        stays defined in the node's script."""
        return self._sim._session.remove_callback(self._index, callback, function)


class Simulation:
    """A scenario run on the simulation host with the module loaded, stepped from Python.

    Open one with from_scenario(), from_yaml() or a ScenarioBuilder. It starts (loads the
    module, begins the measurement) on first use: start(), a run, a script call, a
    node's state or an injected frame; callbacks registered before that are defined in
    the nodes' scripts. One simulation is open per process at a time (SessionInUse):
    finish() or close() it, or use it as a context manager, which closes it.

    Times are integer nanoseconds; they are taken as datetime.timedelta, integer
    nanoseconds or texts like ``"640ms"``."""

    def __init__(self, session: "_kavrel.Session") -> None:
        self._session = session
        self._report: Optional[RunReport] = None
        self._end_ns: Optional[int] = None
        buses = session.buses
        self._bus_names: Tuple[str, ...] = tuple(name for name, _ in buses)
        self._nodes: Tuple[Node, ...] = tuple(
            Node(self, i, name, self._bus_names[bus]) for i, (name, bus) in
            enumerate(session.nodes))
        self._frame_handles: Dict[Any, List[int]] = {}
        self._event_handles: Dict[Any, List[int]] = {}
        self._events: List[Event] = []
        _open.add(self)

    # Opening -------------------------------------------------------------------------

    @classmethod
    def from_scenario(cls, path: PathLike, *, module: Optional[PathLike] = None,
                      out: Optional[PathLike] = None, outputs: Outputs = None,
                      until: Optional[TimeLike] = None,
                      record_events: bool = False) -> "Simulation":
        """Reads a scenario file (and its databases) as kavrel-sim does.

        module: the module library (default: the one installed with the package). out: a
        directory for kavrel-sim's outputs (messages.txt, candump.log, trace.pcap,
        events.jsonl, timeline.svg, report.html), which appear there together when the run finishes
        (a simulation closed unfinished leaves none); none when None. outputs: which of
        them, as kavrel-sim's --outputs names them ("candump,jsonl" or a list; an empty
        list for none), default all. until: where the run is meant to end (run() runs to
        it; the writers' scale), default the scenario's end; running further is allowed.
        record_events: keep every event for ``events``.

        Raises InputError (file and line, as kavrel-sim prints it), NetworkError (a
        network the module could not run, one line per problem), ModuleError,
        SessionInUse."""
        return cls(_kavrel.Session.from_file(
            os.fspath(path), _module_path(module), _out_path(out, outputs),
            _outputs_arg(outputs), None if until is None else to_ns(until, "until"),
            record_events))

    @classmethod
    def from_yaml(cls, text: str, *, base_dir: Optional[PathLike] = None,
                  name: str = "<string>", module: Optional[PathLike] = None,
                  out: Optional[PathLike] = None, outputs: Outputs = None,
                  until: Optional[TimeLike] = None,
                  record_events: bool = False) -> "Simulation":
        """A scenario from its YAML text; errors name ``name`` and the line, and database
        paths are relative to base_dir (default: the current directory). Otherwise as
        from_scenario()."""
        display = os.path.join(os.fspath(base_dir), name) if base_dir is not None else name
        return cls(_kavrel.Session.from_text(
            text, display, _module_path(module), _out_path(out, outputs),
            _outputs_arg(outputs), None if until is None else to_ns(until, "until"),
            record_events))

    def __enter__(self) -> "Simulation":
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def __repr__(self) -> str:
        state = ("closed" if self.closed else "finished" if self.finished else
                 f"at {format_time(self.now)}" if self.started else "not started")
        return f"<kavrel.Simulation {self.name!r} {state}>"

    # What it is ----------------------------------------------------------------------

    @property
    def name(self) -> str:
        """The scenario's name."""
        return self._session.name

    @property
    def source(self) -> str:
        """The scenario file as it was named."""
        return self._session.source

    @property
    def buses(self) -> Tuple[str, ...]:
        """The bus names."""
        return self._bus_names

    @property
    def nodes(self) -> Tuple[Node, ...]:
        """The NM nodes, bus by bus."""
        return self._nodes

    @property
    def end(self) -> int:
        """The scenario's end time (ns)."""
        return self._session.scenario_end

    @property
    def planned_end(self) -> int:
        """Where run() goes: until, else the scenario's end (ns)."""
        return self._session.planned_end

    @property
    def started(self) -> bool:
        return self._session.started

    @property
    def finished(self) -> bool:
        return self._session.finished

    @property
    def closed(self) -> bool:
        return self._session.closed

    def node(self, name: str) -> Node:
        """The node of that name (``"bus/node"`` where several buses have one); KeyError
        when there is none."""
        index = self._session.find_node(name)
        if index is None:
            raise KeyError(f"no NM node {name!r} (nodes: "
                           f"{', '.join(n.name for n in self._nodes) or 'none'})")
        return self._nodes[index]

    def _bus_index(self, bus: Optional[str]) -> int:
        if bus is None:
            if len(self._bus_names) != 1:
                raise ValueError(f"name the bus: the simulation has {len(self._bus_names)} "
                                 f"({', '.join(self._bus_names)})")
            return 0
        if not isinstance(bus, str):
            raise TypeError(f"a bus is named by a str, not {type(bus).__name__}")
        index = self._session.find_bus(bus)
        if index is None:
            raise KeyError(f"no bus {bus!r} (buses: {', '.join(self._bus_names)})")
        return index

    # Time ----------------------------------------------------------------------------

    @property
    def now(self) -> int:
        """The simulation time (ns): where the last run ended, or the time of the event
        after which it paused. 0 before the start; the end time once finished."""
        if self._end_ns is not None:
            return self._end_ns
        if self.closed:
            raise _kavrel.SimulationClosed("the simulation has been closed")
        return self._session.now

    def start(self) -> "Simulation":
        """Loads the module and begins the measurement (what the first run, call, state
        or inject does anyway). Raises ModuleError, and what callbacks raised meanwhile."""
        self._session.start()
        return self

    def run_until(self, t: TimeLike) -> int:
        """Runs every event up to and including time t (>= now); returns the number of
        events run. Raises what a callback or listener raised (the run then stops after
        that event, so now is its time) and KeyboardInterrupt on Ctrl-C (likewise)."""
        return self._session.run_until(to_ns(t))

    def run_for(self, dt: TimeLike) -> int:
        """run_until(now + dt)."""
        span = to_ns(dt, "a duration")
        if span < 0:
            raise ValueError(f"a negative duration: {format_time(span)}")
        return self._session.run_until(self.now + span)

    def run(self) -> int:
        """Runs to the planned end (until, else the scenario's end)."""
        return self._session.run_until(max(self.planned_end, self.now))

    def live(self, *, listen: Optional[str] = "127.0.0.1:29536",
             socketcan: Optional[Dict[str, str]] = None) -> "LiveRun":
        """Opens a live run: a socketcand server on listen ("HOST:PORT", ":0" or
        "127.0.0.1:0" for a free port, None for no server; loopback unless another address
        is named, since the server has no authentication) and the buses joined to Linux
        SocketCAN interfaces ({"body": "can0"}). Raises KavrelError when a port or interface
        cannot be had. Call run_until on the result to run paced to the wall clock."""
        from .live import LiveRun
        if self.closed or self.finished:
            raise _kavrel.SimulationClosed("the simulation has been finished or closed")
        links = [f"{bus}={interface}" for bus, interface in (socketcan or {}).items()]
        return LiveRun(self, _kavrel.LiveRun(self._session, listen, links))

    # Frames --------------------------------------------------------------------------

    def inject(self, bus: Optional[str], frame: "can.Message", *,
               at: Optional[TimeLike] = None) -> None:
        """Queues a frame from outside the simulation on the bus (None with one bus) at
        time at (default now): it is arbitrated, delivered and traced like the
        scenario's outside frames. frame: a can.Message (or an object with
        arbitration_id, is_extended_id, dlc and data); remote, error and CAN FD frames are
        not simulated."""
        index = self._bus_index(bus)
        at_ns = self.now if at is None else to_ns(at, "at")
        arbitration_id, extended, dlc, data = _frame_fields(frame)
        self._session.inject(index, at_ns, arbitration_id, extended, dlc, data)

    def on_frame(self, listener: F, *, bus: Optional[str] = None) -> F:
        """Calls listener(can.Message) for every frame of the bus (every bus when None)
        at the end of its transmission, as the run goes; the message's timestamp is the
        simulated time in seconds and its channel the bus name. Errors as for callbacks."""
        if not callable(listener):
            raise TypeError("a frame listener must be callable")
        index = -1 if bus is None else self._bus_index(bus)
        handle = self._session.add_frame_listener(listener, index)
        self._frame_handles.setdefault(listener, []).append(handle)
        return listener

    def off_frame(self, listener: Callable[..., Any]) -> None:
        """Removes a frame listener (every registration of it)."""
        for handle in self._frame_handles.pop(listener, []):
            self._session.remove_listener(handle)

    def frames(self, *, bus: Optional[str] = None,
               until: Optional[TimeLike] = None) -> Iterator["can.Message"]:
        """The frames of the bus (every bus when None) from now on, as can.Message,
        running the simulation as they are asked for: each step runs until the next
        frame arrives, and the iteration ends at until (default: the planned end). After
        a frame, now is its time."""
        index = -1 if bus is None else self._bus_index(bus)
        limit = max(self.planned_end, self.now) if until is None else to_ns(until, "until")
        session = self._session
        queue = session.open_frame_queue(index)
        names = self._bus_names
        try:
            while True:
                raw = session.pop_frame(queue)
                if raw is None:
                    if session.now >= limit or session.halted:
                        return
                    session.run_until_frame(queue, limit)
                    continue
                ns, b, arbitration_id, extended, dlc, data, _, _ = raw
                yield can_message(ns, names[b], arbitration_id, extended, dlc, data, True)
        finally:
            if not session.closed:
                session.close_frame_queue(queue)

    # Events --------------------------------------------------------------------------

    @property
    def events(self) -> List[Event]:
        """Every event of the run so far (RunEvent, FrameEvent, StateEvent, MessageEvent,
        CallbackEvent, IlEvent, ScriptEvent, EndEvent), with the content of the JSON-lines
        log. Needs record_events=True."""
        # Converted once: later reads only add what happened since.
        self._events.extend(self._session.events(len(self._events)))
        return list(self._events)

    def on_event(self, listener: F) -> F:
        """Calls listener(event) for every event as the run goes. Errors as for
        callbacks."""
        if not callable(listener):
            raise TypeError("an event listener must be callable")
        handle = self._session.add_event_listener(listener)
        self._event_handles.setdefault(listener, []).append(handle)
        return listener

    def off_event(self, listener: Callable[..., Any]) -> None:
        for handle in self._event_handles.pop(listener, []):
            self._session.remove_listener(handle)

    # The end -------------------------------------------------------------------------

    def finish(self) -> RunReport:
        """Ends the run where it is: reads the final states, checks the scenario's
        expectations, ends the measurement, unloads the module and completes the
        outputs. The simulation is closed afterwards (another may be opened)."""
        report = RunReport.from_dict(self._session.finish())
        self._report = report
        self._end_ns = report.end
        _open.discard(self)
        return report

    @property
    def report(self) -> Optional[RunReport]:
        """The report of finish(), None before."""
        return self._report

    def close(self) -> None:
        """Finishes the run if it was started and not finished (so that the outputs are
        complete) and closes the simulation; idempotent."""
        session = self._session
        if session.closed:
            return
        try:
            if session.started and not session.finished:
                self.finish()
        finally:
            if not session.closed:
                session.close()
            _open.discard(self)


def _module_path(module: Optional[PathLike]) -> str:
    return os.fspath(module) if module is not None else default_module()


def _out_path(out: Optional[PathLike], outputs: "Outputs") -> Optional[str]:
    if out is None and outputs is not None:
        raise ValueError("outputs are chosen for an output directory: pass out= too")
    return os.fspath(out) if out is not None else None


def _outputs_arg(outputs: "Outputs") -> str:
    """kavrel-sim's --outputs list; "" for all, "-" for none (--no-outputs)."""
    if outputs is None:
        return ""
    names = outputs.split(",") if isinstance(outputs, str) else list(outputs)
    if not all(isinstance(n, str) for n in names):
        raise TypeError("outputs are named by str: 'candump', 'jsonl', ...")
    names = [n.strip() for n in names if n.strip()]
    return ",".join(names) if names else "-"


def _frame_fields(frame: Any) -> Tuple[int, bool, int, bytes]:
    if getattr(frame, "is_error_frame", False):
        raise ValueError("error frames cannot be sent: the simulated controllers make their own "
                         "(the scenario's faults)")
    for flag, what in (("is_remote_frame", "remote"), ("is_fd", "CAN FD")):
        if getattr(frame, flag, False):
            raise ValueError(f"{what} frames are not simulated")
    try:
        arbitration_id = frame.arbitration_id
        extended = bool(frame.is_extended_id)
        data = bytes(frame.data if frame.data is not None else b"")
        dlc = frame.dlc if frame.dlc is not None else len(data)
    except AttributeError as error:
        raise TypeError(f"a frame needs arbitration_id, is_extended_id, dlc and data "
                        f"(a can.Message): {error}") from None
    if isinstance(arbitration_id, bool) or not isinstance(arbitration_id, int):
        raise TypeError("arbitration_id must be an int")
    if not 0 <= arbitration_id < 2**32:
        raise ValueError(f"arbitration_id {arbitration_id:#x} is out of range")
    if isinstance(dlc, bool) or not isinstance(dlc, int):
        raise TypeError("dlc must be an int")
    return arbitration_id, extended, dlc, data
