"""The events of a run as records, with the content of the JSON-lines log
(``events.jsonl``): ``to_json()`` gives the very object of the log's line."""

from __future__ import annotations

TYPE_CHECKING = False
if TYPE_CHECKING:
    from typing import Any, ClassVar, Dict, Optional, Tuple, Union

from ._record import Record
from .states import NmState

if TYPE_CHECKING:
    import can

    Arg = Union[int, bytes]


def _state_text(state: Union[NmState, int]) -> str:
    return state.text if isinstance(state, NmState) else "unknown"


def _args_json(args: Tuple[Arg, ...]) -> list:
    return [a.hex().upper() if isinstance(a, bytes) else a for a in args]


class Event(Record):
    """Base of the events: the simulation time in nanoseconds."""

    ns: int
    __slots__ = ("ns",)
    _fields = __slots__
    type: ClassVar[str] = ""

    @property
    def t(self) -> float:
        """The time in seconds."""
        return self.ns / 1e9

    def to_json(self) -> Dict[str, Any]:
        """The event as the JSON-lines log writes it."""
        fields: Dict[str, Any] = {"t": self.t, "ns": self.ns, "type": self.type}
        fields.update(self._json_fields())
        return fields

    def _json_fields(self) -> Dict[str, Any]:
        return {}


class RunEvent(Event):
    """The start of the run: its title, buses (name, bit rate) and nodes (name, bus)."""

    title: str
    buses: Tuple[Tuple[str, int], ...]
    nodes: Tuple[Tuple[str, str], ...]
    __slots__ = ("title", "buses", "nodes")
    _fields = Event._fields + __slots__
    type: ClassVar[str] = "run"

    def _json_fields(self) -> Dict[str, Any]:
        return {
            "title": self.title,
            "buses": [{"name": n, "bitrate": b} for n, b in self.buses],
            "nodes": [{"name": n, "bus": b} for n, b in self.nodes],
        }


class FrameEvent(Event):
    """A frame at the end of its transmission. sender is the node's name, None for a
    frame from outside the simulation; nm tells whether the identifier lies in the bus's
    NM range."""

    bus: str
    id: int
    extended: bool
    dlc: int
    data: bytes
    sender: Optional[str]
    nm: bool
    __slots__ = ("bus", "id", "extended", "dlc", "data", "sender", "nm")
    _fields = Event._fields + __slots__
    type: ClassVar[str] = "frame"

    def to_message(self) -> "can.Message":
        """The frame as a python-can message (timestamp in simulated seconds)."""
        from ._frames import can_message

        return can_message(self.ns, self.bus, self.id, self.extended, self.dlc, self.data, True)

    def _json_fields(self) -> Dict[str, Any]:
        return {
            "bus": self.bus,
            "id": self.id,
            "extended": self.extended,
            "dlc": self.dlc,
            "data": self.data.hex().upper(),
            "sender": self.sender,
            "nm": self.nm,
        }


class StateEvent(Event):
    """A node's NM state changed (as Nm_StateChangeNotification tells it)."""

    node: str
    bus: str
    from_state: Union[NmState, int]
    to_state: Union[NmState, int]
    __slots__ = ("node", "bus", "from_state", "to_state")
    _fields = Event._fields + __slots__
    type: ClassVar[str] = "state"

    def _json_fields(self) -> Dict[str, Any]:
        return {
            "node": self.node,
            "bus": self.bus,
            "from": _state_text(self.from_state),
            "to": _state_text(self.to_state),
            "fromCode": int(self.from_state),
            "toCode": int(self.to_state),
        }


class MessageEvent(Event):
    """A line of the message window; node is None for a line of no node."""

    node: Optional[str]
    text: str
    error: bool
    __slots__ = ("node", "text", "error")
    _fields = Event._fields + __slots__
    type: ClassVar[str] = "message"

    def _json_fields(self) -> Dict[str, Any]:
        return {"node": self.node, "text": self.text, "error": self.error}


class CallbackEvent(Event):
    """A script callback of the node that the module called, with its arguments (byte
    arrays as bytes, the length of Nm_PreSendInd as its value)."""

    node: str
    name: str
    args: Tuple[Arg, ...]
    __slots__ = ("node", "name", "args")
    _fields = Event._fields + __slots__
    type: ClassVar[str] = "callback"

    def _json_fields(self) -> Dict[str, Any]:
        return {"node": self.node, "name": self.name, "args": _args_json(self.args)}


class IlEvent(Event):
    """A call of the module on the node's interaction layer (``"IlStart"``, ...)."""

    node: str
    call: str
    __slots__ = ("node", "call")
    _fields = Event._fields + __slots__
    type: ClassVar[str] = "il"

    def _json_fields(self) -> Dict[str, Any]:
        return {"node": self.node, "call": self.call}


class ScriptEvent(Event):
    """A script function of the module called as the node's script, with its result."""

    node: str
    name: str
    args: Tuple[Arg, ...]
    result: int
    __slots__ = ("node", "name", "args", "result")
    _fields = Event._fields + __slots__
    type: ClassVar[str] = "script"

    def _json_fields(self) -> Dict[str, Any]:
        return {
            "node": self.node,
            "name": self.name,
            "args": _args_json(self.args),
            "result": self.result,
        }


class EndEvent(Event):
    """The end of the run."""

    __slots__ = ()
    type: ClassVar[str] = "end"


TYPES = {
    "run": RunEvent,
    "frame": FrameEvent,
    "state": StateEvent,
    "message": MessageEvent,
    "callback": CallbackEvent,
    "il": IlEvent,
    "script": ScriptEvent,
    "end": EndEvent,
}
