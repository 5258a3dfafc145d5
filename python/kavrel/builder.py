"""A scenario built in Python: the keys of the scenario format (sim/scenario/README.md)
as method calls and keyword arguments, read and checked by the same scenario reader as a
YAML file."""

from __future__ import annotations

import datetime
import enum
import os
from collections.abc import Mapping

from . import _kavrel
from ._simulation import Simulation, _module_path, _out_path, _outputs_arg
from ._time import to_ns

TYPE_CHECKING = False
if TYPE_CHECKING:
    from typing import Any, Dict, Optional, Sequence, Union

    from ._simulation import Outputs, PathLike
    from ._time import TimeLike

#: Keys whose integer values are taken as nanoseconds (the format writes times with a unit).
TIME_KEYS = frozenset({
    "at", "end", "cycle", "offset", "period", "from", "to",
    # the NM parameters of a bus
    "cycle_time", "timeout_time", "wait_bus_sleep_time", "repeat_message_time",
    "reduced_time", "sleep_time", "cycle_offset",
})

#: Where the reader's errors about a built scenario point.
DISPLAY_NAME = "<ScenarioBuilder>"


def _value(value: Any, key: Optional[str] = None) -> Any:
    """A Python value as the format writes it."""
    if isinstance(value, datetime.timedelta) or (
            key in TIME_KEYS and isinstance(value, int) and not isinstance(value, bool)):
        return f"{to_ns(value)}ns"
    if isinstance(value, enum.Enum):
        return getattr(value, "text", value.name)
    if isinstance(value, (bytes, bytearray, memoryview)):
        return list(bytes(value))
    if isinstance(value, Mapping):
        return {_key(k): _value(v, _key(k)) for k, v in value.items()}
    if isinstance(value, (list, tuple)):
        return [_value(v, key) for v in value]
    return value


def _key(key: Any) -> str:
    # from= and the like are keywords in Python: from_= stands for from.
    text = str(key)
    return text[:-1] if text.endswith("_") and not text.endswith("__") else text


def _keys(keys: Mapping[str, Any]) -> Dict[str, Any]:
    return {_key(k): _value(v, _key(k)) for k, v in keys.items() if v is not None}


class ScenarioBuilder:
    """Builds a scenario step by step; build() opens it as a Simulation.

        sim = (kavrel.ScenarioBuilder(end="30s", name="two nodes")
               .bus("body", "examples/body.dbc", nm_nodes=["Gateway", "Door"])
               .node("Gateway", il=True, actions=[{"at": "100ms", "call": "Nm_NetworkRequest"}])
               .build())

    Values are those of the format; besides, timedelta (and integer nanoseconds for the
    time keys, TIME_KEYS) for times, bytes for byte lists, NmState for states. A keyword ending in _ stands for the key without it (from_).
    Errors are InputError naming the key path (``nodes.Gateway.actions[0].at``)."""

    def __init__(self, *, end: TimeLike, name: Optional[str] = None) -> None:
        self._doc: Dict[str, Any] = {"end": _value(end, "end")}
        if name is not None:
            self._doc["name"] = name

    def bus(self, name: str, database: PathLike, *, bitrate: Union[str, int, None] = None,
            nm_nodes: Optional[Sequence[str]] = None, **nm: Any) -> "ScenarioBuilder":
        """A bus with its network database (relative to the current directory). Further
        keywords are the NM parameters of the bus's ``nm`` section, which win over the
        database's: base_address=0x500, message_count=64, node_ids="auto",
        cycle_time="640ms", ..., nodes={"Dash": {"sleep_time": "6s"}}."""
        entry = {"name": name, "database": os.path.abspath(os.fspath(database))}
        entry.update(_keys({"bitrate": bitrate, "nm_nodes": nm_nodes}))
        if nm:
            entry["nm"] = _keys(nm)
        self._doc.setdefault("buses", []).append(entry)
        return self

    def node(self, name: str, *, il: Union[bool, Mapping[str, Any], None] = None,
             actions: Optional[Sequence[Mapping[str, Any]]] = None,
             callbacks: Optional[Mapping[str, Sequence[Any]]] = None,
             **keys: Any) -> "ScenarioBuilder":
        """What a node that runs the module does: its interaction layer (True for the
        defaults, or the format's il mapping), timed script calls and the script's
        callbacks with the calls they make (Python callbacks go on the Simulation's
        nodes instead: Node.on)."""
        nodes = self._doc.setdefault("nodes", {})
        if name in nodes:
            raise ValueError(f"node {name!r} is configured twice")
        nodes[name] = _keys({"il": il, "actions": actions, "callbacks": callbacks, **keys})
        return self

    def ini(self, content: Union[str, Mapping[str, Mapping[str, int]]]) -> "ScenarioBuilder":
        """The content of Kavrel.INI: its text, or section -> key -> value."""
        self._doc["ini"] = _value(content)
        return self

    def inject(self, **keys: Any) -> "ScenarioBuilder":
        """A frame from outside the simulation (at, bus, id, extended, dlc, data, period,
        count)."""
        self._doc.setdefault("inject", []).append(_keys(keys))
        return self

    def test_control(self, **keys: Any) -> "ScenarioBuilder":
        """A request to the test-control service (at, do, bus, node)."""
        self._doc.setdefault("test_control", []).append(_keys(keys))
        return self

    def expect(self, **keys: Any) -> "ScenarioBuilder":
        """An expectation (state, frames, message or all_asleep, with its keys)."""
        self._doc.setdefault("expect", []).append(_keys(keys))
        return self

    def document(self) -> Dict[str, Any]:
        """The scenario as the format's mapping."""
        import json

        return json.loads(json.dumps(self._doc))

    def to_yaml(self) -> str:
        """The scenario as text the scenario reader takes (JSON is YAML)."""
        import json

        return json.dumps(self._doc, indent=1, ensure_ascii=False)

    def build(self, *, module: Optional[PathLike] = None, out: Optional[PathLike] = None,
              outputs: Outputs = None, until: Optional[TimeLike] = None,
              record_events: bool = False) -> Simulation:
        """Reads the scenario and opens it, as Simulation.from_scenario() does."""
        try:
            session = _kavrel.Session.from_text(
                self.to_yaml(), DISPLAY_NAME, _module_path(module), _out_path(out, outputs),
                _outputs_arg(outputs), None if until is None else to_ns(until, "until"),
                record_events)
        except _kavrel.InputError as error:
            if error.file != DISPLAY_NAME:
                raise  # a database's own error: its file and line
            # The line is one of the generated text: the key path says where.
            built = _kavrel.InputError(f"scenario built in Python: {error.message}")
            built.file, built.line, built.message = DISPLAY_NAME, 0, error.message
            raise built from None
        return Simulation(session)


