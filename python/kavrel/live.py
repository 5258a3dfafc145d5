"""Live runs: the simulation paced to the wall clock, joined by real CAN tools through a
socketcand server (python-can's ``interface="socketcand"``) or Linux SocketCAN interfaces.

Open one with :meth:`kavrel.Simulation.live`, point the tools at :attr:`LiveRun.address`,
then call :meth:`LiveRun.run_until`: it blocks while simulated time follows the wall clock
(tools in other threads or processes meanwhile send and receive). Frames from the tools
enter their bus at the simulation time of the moment they were read. The simulation is
left where the run ended: it can run on (live again, or not) and is finished as usual.
"""

from __future__ import annotations

from dataclasses import dataclass

from . import _kavrel
from ._time import to_ns

TYPE_CHECKING = False
if TYPE_CHECKING:
    from typing import Tuple

    from ._simulation import Simulation
    from ._time import TimeLike


@dataclass(frozen=True)
class Lateness:
    """How late events began against the wall clock (ns): median, 99th percentile, maximum,
    over ``count`` events."""
    count: int
    median_ns: int
    p99_ns: int
    max_ns: int


@dataclass(frozen=True)
class LiveReport:
    """What a live run measured: the lateness, its wall time, its notes as (time ns, text)
    (clients connecting and leaving, clients disconnected for not keeping up), how many
    notes were left out, and a summary line per bridge."""
    lateness: Lateness
    wall_seconds: float
    notes: Tuple[Tuple[int, str], ...]
    notes_left_out: int
    bridges: Tuple[str, ...]


class LiveRun:
    """The bridges of one live run, opened; see :meth:`kavrel.Simulation.live`."""

    def __init__(self, sim: "Simulation", native: "_kavrel.LiveRun") -> None:
        self._sim = sim
        self._native = native
        self._report: "LiveReport | None" = None

    @property
    def address(self) -> str:
        """Where the socketcand server listens ("127.0.0.1:29536"), "" without one."""
        return self._native.address

    def run_until(self, t: "TimeLike") -> LiveReport:
        """Runs the simulation up to time t paced to the wall clock, serving the tools
        meanwhile; once per LiveRun. Returns early on Ctrl-C (KeyboardInterrupt is raised
        afterwards, the simulation stays usable) and when the module aborts. Raises what a
        callback or listener raised, as run_until does."""
        try:
            self._native.run(to_ns(t))
        finally:
            self._report = _report_of(self._native.report())
        return self._report

    def run_for(self, dt: "TimeLike") -> LiveReport:
        """run_until(now + dt)."""
        span = to_ns(dt, "a duration")
        if span < 0:
            raise ValueError("a negative duration")
        return self.run_until(self._sim.now + span)

    @property
    def report(self) -> "LiveReport | None":
        """The last run's report; None before it."""
        return self._report


def _report_of(raw: dict) -> LiveReport:
    lateness = raw["lateness"]
    return LiveReport(
        lateness=Lateness(count=lateness["count"], median_ns=lateness["median_ns"],
                          p99_ns=lateness["p99_ns"], max_ns=lateness["max_ns"]),
        wall_seconds=raw["wall_seconds"],
        notes=tuple((int(t), str(text)) for t, text in raw["notes"]),
        notes_left_out=raw["notes_left_out"],
        bridges=tuple(raw["bridges"]))
