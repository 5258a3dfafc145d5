"""A python-can bus on a simulated bus, in simulated time.

    import can, kavrel
    from kavrel.can import SimulatedBus

    with kavrel.Simulation.from_scenario("examples/01-startup-shutdown.yaml") as sim:
        bus = SimulatedBus(sim, bus="body")
        msg = bus.recv(timeout=1.0)   # runs up to 1 simulated second for the next frame

Time semantics (also in python/README.md):

- recv(timeout) runs the simulation until a frame of this bus arrives or ``timeout``
  simulated seconds have passed, whichever is first; after a frame, the simulation's now
  is that frame's time (the end of its transmission). A frame that arrived earlier (while
  something else ran the simulation) is returned at once, oldest first. timeout None runs
  until a frame arrives (CanOperationError when none can before the latest time of a run,
  or when the run has stopped).
- send(msg) queues the frame at the simulation's now; it is arbitrated like any other
  frame and arrives at the end of its transmission, when recv may return it
  (receive_own_messages=True) with is_rx False.
- Every SimulatedBus reads the frames of its bus from its creation on, whoever runs the
  simulation: its own recv, another SimulatedBus's recv (of the same or another bus),
  run_until, frames(). Frames are kept until read (nothing is lost), so a bus that is not
  read while the simulation runs far accumulates its frames.
- Python callbacks and frame listeners run on the thread that runs the simulation, inside
  recv when recv runs it.
- can.Notifier calls recv(timeout) in its own thread: simulated time then advances in that
  thread as fast as the host simulates, until notifier.stop(). Calls from other threads
  wait for the running step (the session is locked); at which simulated time they act is
  then not determined, so a deterministic test either only reads from the Notifier's
  listeners or calls recv itself.

Faults (a scenario with a ``faults:`` section; also in python/README.md):

- The bus is read as a SocketCAN interface with error frames enabled presents it (python-can's
  socketcan bus with ``ignore_rx_error_frames=False``, the default): every error flag on the
  bus comes to recv() as ``can.Message(is_error_frame=True)``, and so does every change of
  the controller of Python's own sender (the origin SimulatedBus.send sends as; other
  members' changes are in the event log). arbitration_id holds the SocketCAN error classes
  (CAN_ERR_FLAG masked off), dlc is 8 and data the error details, as candump.log has them:
  0x080 bus error with 0x008 protocol violation (data[2] type: 0x01 bit, 0x02 form, 0x04
  stuff, none for CRC; 0x80 when the transmitter saw it; data[3] where: 0x08 CRC sequence,
  0x18 CRC delimiter) or 0x020 no acknowledgement (data[3] 0x19 ACK slot); 0x004 controller
  (data[1] 0x10 receiver passive, 0x20 transmitter passive, 0x40 back to error active);
  0x040 bus-off; 0x100 restarted after bus-off; 0x200 counters: data[6] TEC and data[7]
  REC (for a bus error the sender's). Error frames pass whatever can_filters say, as the
  kernel's error-frame mask is apart from its identifier filters;
  ``ignore_rx_error_frames=True`` leaves them out.
- ``state`` is the state of the controller of Python's own sender on this bus, as on a
  real interface: ACTIVE, PASSIVE, or ERROR for bus-off (python-can's BusState). Until
  Python has sent its first frame its controller is error active. Only its own frames count
  on it (it does not take part as a receiver); a node's controller is ``node.controller``.

Left out: send_periodic (its threads count wall-clock time; use the scenario's inject
with a period), remote and CAN FD frames, setting the state, sending error frames.
"""

from __future__ import annotations

import collections
import threading
from typing import Any, Deque, Optional, Tuple

import can

from . import _kavrel
from ._frames import can_message
from ._simulation import Simulation, _frame_fields

__all__ = ["SimulatedBus"]

_Frame = Tuple[int, bool, int, bytes]


class SimulatedBus(can.BusABC):
    """A python-can bus on one bus of a Simulation (``bus`` may be left out when the
    simulation has one). ``receive_own_messages``: recv also returns the frames this bus
    sent. ``can_filters`` as for every python-can bus. ``ignore_rx_error_frames``: recv
    leaves the error frames out."""

    def __init__(self, sim: Simulation, bus: Optional[str] = None, *,
                 receive_own_messages: bool = False, can_filters: Any = None,
                 ignore_rx_error_frames: bool = False, **kwargs: Any) -> None:
        if not isinstance(sim, Simulation):
            raise TypeError(f"SimulatedBus needs a kavrel.Simulation, not {type(sim).__name__}")
        index = sim._bus_index(bus)
        self._sim = sim
        self._session = sim._session
        self._index = index
        self._name = sim.buses[index]
        self._receive_own = receive_own_messages
        self._own: Deque[_Frame] = collections.deque()
        self._own_lock = threading.Lock()
        self._queue = self._session.open_frame_queue(
            index, error_frames=not ignore_rx_error_frames)
        self._is_shutdown = False
        self.channel_info = f"kavrel simulation {sim.name!r}, bus {self._name!r}"
        super().__init__(channel=self._name, can_filters=can_filters, **kwargs)

    @property
    def simulation(self) -> Simulation:
        return self._sim

    @property
    def state(self) -> can.BusState:
        """The state of the controller of Python's sender on this bus: ACTIVE, PASSIVE, or
        ERROR for bus-off."""
        from .controller import bus_state

        name, _, _ = self._session.bus_state(self._index)
        return bus_state(name)

    @state.setter
    def state(self, new_state: can.BusState) -> None:
        raise NotImplementedError("the state of a simulated controller follows its errors; "
                                  "a fault of the scenario can force bus-off")

    def send(self, msg: can.Message, timeout: Optional[float] = None) -> None:
        """Queues msg on the simulated bus at the simulation's now (timeout is not used:
        the bus takes every frame)."""
        if self._is_shutdown:
            raise can.CanOperationError("the bus has been shut down")
        try:
            frame = _frame_fields(msg)
        except (TypeError, ValueError) as error:
            raise can.CanOperationError(str(error)) from error
        arbitration_id, extended, dlc, data = frame
        # As it arrives: dlc bytes, the rest zero.
        frame = (arbitration_id, extended, dlc, data.ljust(dlc, b"\0") if dlc <= 8 else data)
        with self._own_lock:
            self._own.append(frame)
        try:
            self._session.inject(self._index, self._session.now, *frame)
        except ValueError as error:
            self._forget(frame)
            raise can.CanOperationError(str(error)) from error
        except _kavrel.KavrelError as error:
            self._forget(frame)
            raise can.CanOperationError(str(error)) from error

    def recv(self, timeout: Optional[float] = None) -> Optional[can.Message]:
        """The next frame of the bus that passes the filters, running the simulation for
        up to timeout simulated seconds (None: until one arrives); None on timeout."""
        if self._is_shutdown:
            raise can.CanOperationError("the bus has been shut down")
        session = self._session
        try:
            now = session.now
            if timeout is None:
                limit = _kavrel.MAX_TIME_NS
            else:
                limit = min(now + max(0, round(timeout * 1e9)), _kavrel.MAX_TIME_NS)
            while True:
                raw = session.pop_frame(self._queue)
                if raw is None:
                    if session.now >= limit:
                        if timeout is None:
                            raise can.CanOperationError(
                                "no frame can arrive any more: the simulation is at the "
                                "latest time of a run")
                        return None
                    if not session.run_until_frame(self._queue, limit):
                        if session.halted:
                            raise can.CanOperationError(
                                "the simulation has stopped (the module aborted the "
                                "measurement, or a stop was requested)")
                    continue
                msg = self._message(raw)
                if msg is not None and (msg.is_error_frame or self._matches_filters(msg)):
                    return msg
        except _kavrel.SimulationClosed as error:
            raise can.CanOperationError(f"the simulation is closed: {error}") from error

    def _recv_internal(self, timeout: Optional[float]) -> Tuple[Optional[can.Message], bool]:
        return self.recv(timeout), True

    def _message(self, raw: tuple) -> Optional[can.Message]:
        ns, _, arbitration_id, extended, dlc, data, external, error = raw
        if error:
            return can.Message(timestamp=ns / 1e9, arbitration_id=arbitration_id,
                               is_extended_id=False, is_error_frame=True, dlc=dlc, data=data,
                               channel=self._name, is_rx=True, check=False)
        own = external and self._forget((arbitration_id, extended, dlc, data))
        if own and not self._receive_own:
            return None
        return can_message(ns, self._name, arbitration_id, extended, dlc, data, not own)

    def _forget(self, frame: _Frame) -> bool:
        # Frames are told apart by content: two frames of the same content are the same
        # to every reader, whichever sender they are attributed to.
        with self._own_lock:
            try:
                self._own.remove(frame)
                return True
            except ValueError:
                return False

    def _send_periodic_internal(self, msgs: Any, period: float,
                                duration: Optional[float] = None) -> Any:
        raise NotImplementedError(
            "periodic sending in simulated time is not supported by SimulatedBus; use the "
            "scenario's inject with a period, or send() from a recv loop")

    def shutdown(self) -> None:
        """Stops reading the bus; the simulation stays open."""
        if self._is_shutdown:
            return
        self._is_shutdown = True
        if not self._session.closed:
            self._session.close_frame_queue(self._queue)
        super().shutdown()
