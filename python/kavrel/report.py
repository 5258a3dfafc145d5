"""What a finished run reports: the report kavrel-sim prints as its summary."""

from __future__ import annotations

from dataclasses import dataclass
from typing import Any, Dict, Optional, Tuple, Union

from .states import NmState, state_or_code


@dataclass(frozen=True)
class BusSummary:
    name: str
    bitrate: int
    frames: int
    nm_frames: int
    load: float  # busy time / run time, 0 to 1


@dataclass(frozen=True)
class NodeSummary:
    name: str
    bus: str
    final_state: Optional[Union[NmState, int]]  # None when it could not be read


@dataclass(frozen=True)
class ExpectationResult:
    description: str
    line: int  # in the scenario file
    outcome: str  # "passed", "failed" or "skipped"
    detail: str


@dataclass(frozen=True)
class RunReport:
    """The run's summary. Times are nanoseconds."""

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
    aborted: bool
    stopped: bool
    succeeded: bool  # every checked expectation held and the run was not aborted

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
            aborted=d["aborted"],
            stopped=d["stopped"],
            succeeded=d["succeeded"],
        )

    def failed_expectations(self) -> Tuple[ExpectationResult, ...]:
        return tuple(e for e in self.expectations if e.outcome == "failed")
