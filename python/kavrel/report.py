"""What a finished run reports: the report kavrel-sim prints as its summary."""

from __future__ import annotations

TYPE_CHECKING = False
if TYPE_CHECKING:
    from typing import Any, Dict, Optional, Tuple, Union

from ._record import Record
from .states import NmState, state_or_code


class BusSummary(Record):
    """name, bitrate (bit/s), frames, nm_frames, load (busy time / run time, 0 to 1)."""

    name: str
    bitrate: int
    frames: int
    nm_frames: int
    load: float
    __slots__ = ("name", "bitrate", "frames", "nm_frames", "load")
    _fields = __slots__


class NodeSummary(Record):
    """name, bus, final_state (None when it could not be read)."""

    name: str
    bus: str
    final_state: Optional[Union[NmState, int]]
    __slots__ = ("name", "bus", "final_state")
    _fields = __slots__


class ExpectationResult(Record):
    """description, line (in the scenario file), outcome ("passed", "failed" or
    "skipped"), detail."""

    description: str
    line: int
    outcome: str
    detail: str
    __slots__ = ("description", "line", "outcome", "detail")
    _fields = __slots__


class RunReport(Record):
    """The run's summary. Times are nanoseconds. problems: what went wrong without stopping
    the run; warnings: constructs of the inputs taken with a warning ("file:line: text");
    nm_sources: per bus, where each NM parameter came from ("cycle time 640 ms
    (database)"); succeeded: every checked expectation held, the run was not aborted and
    it had no problem (a problem fails a run as kavrel-sim's exit code 1 does)."""

    title: str
    scenario_file: str
    module_version: str
    module_path: str
    planned_end: int
    end: int
    wall_seconds: float
    events: int
    buses: Tuple[BusSummary, ...]
    nodes: Tuple[NodeSummary, ...]
    expectations: Tuple[ExpectationResult, ...]
    problems: Tuple[str, ...]
    warnings: Tuple[str, ...]
    nm_sources: Dict[str, Tuple[str, ...]]
    aborted: bool
    stopped: bool
    succeeded: bool
    __slots__ = ("title", "scenario_file", "module_version", "module_path", "planned_end", "end",
                 "wall_seconds", "events", "buses", "nodes", "expectations", "problems",
                 "warnings", "nm_sources", "aborted", "stopped", "succeeded")
    _fields = __slots__

    @classmethod
    def from_dict(cls, d: Dict[str, Any]) -> "RunReport":
        return cls(
            title=d["title"],
            scenario_file=d["scenario_file"],
            module_version=d["module_version"],
            module_path=d["module_path"],
            planned_end=d["planned_end"],
            end=d["end"],
            wall_seconds=d["wall_seconds"],
            events=d["events"],
            buses=tuple(BusSummary(**b) for b in d["buses"]),
            nodes=tuple(
                NodeSummary(n["name"], n["bus"],
                            state_or_code(n["final_state"]) if n["final_state"] else None)
                for n in d["nodes"]),
            expectations=tuple(ExpectationResult(**e) for e in d["expectations"]),
            problems=tuple(d["problems"]),
            warnings=tuple(d["warnings"]),
            nm_sources={bus: tuple(items) for bus, items in d["nm_sources"].items()},
            aborted=d["aborted"],
            stopped=d["stopped"],
            succeeded=d["succeeded"],
        )

    def failed_expectations(self) -> Tuple[ExpectationResult, ...]:
        return tuple(e for e in self.expectations if e.outcome == "failed")
