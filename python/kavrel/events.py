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
    """The start of the run: its title, buses (name, bit rate) and nodes (name, bus);
    version is the event log's format version, start_time the wall-clock time (ISO 8601,
    UTC) of simulation time 0, nm_ranges per bus the NM identifiers (base, count,
    extended), pdu_layout the NM PDU layout (length, node-id position, CBV position,
    first user-data byte)."""

    title: str
    buses: Tuple[Tuple[str, int], ...]
    nodes: Tuple[Tuple[str, str], ...]
    version: int
    start_time: str
    planned_end_ns: int
    nm_ranges: Tuple[Tuple[int, int, bool], ...]
    pdu_layout: Tuple[int, int, int, int]
    __slots__ = ("title", "buses", "nodes", "version", "start_time", "planned_end_ns",
                 "nm_ranges", "pdu_layout")
    _fields = Event._fields + __slots__
    type: ClassVar[str] = "run"

    def _json_fields(self) -> Dict[str, Any]:
        length, nid, cbv, user = self.pdu_layout
        return {
            "format": "kavrel-events",
            "version": self.version,
            "title": self.title,
            "startTime": self.start_time,
            "plannedEndNs": self.planned_end_ns,
            "buses": [{"name": n, "bitrate": b, "nmBase": base, "nmCount": count,
                       "nmExtended": extended}
                      for (n, b), (base, count, extended) in zip(self.buses, self.nm_ranges)],
            "nodes": [{"name": n, "bus": b} for n, b in self.nodes],
            "pduLayout": {"length": length, "nodeIdPosition": nid, "cbvPosition": cbv,
                          "userDataStart": user},
        }


class NmPdu(Record):
    """The decoded fields of an NM PDU by the run's layout: the source node identifier and
    the control bit vector (None when the layout or the frame has no such byte) and the
    user data."""

    source_node_id: Optional[int]
    cbv: Optional[int]
    user_data: bytes
    __slots__ = ("source_node_id", "cbv", "user_data")
    _fields = __slots__

    @property
    def repeat_message_request(self) -> bool:
        """Bit 0 of the control bit vector."""
        return self.cbv is not None and bool(self.cbv & 1)


class FrameEvent(Event):
    """A frame at the end of its transmission. sender is the node's name, None for a
    frame from outside the simulation; nm tells whether the identifier lies in the bus's
    NM range, and nm_pdu gives the decoded fields of such a frame (None for others)."""

    bus: str
    id: int
    extended: bool
    dlc: int
    data: bytes
    sender: Optional[str]
    nm: bool
    nm_pdu: Optional[NmPdu]
    __slots__ = ("bus", "id", "extended", "dlc", "data", "sender", "nm", "nm_pdu")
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
            **({"nmPdu": {"sourceNodeId": self.nm_pdu.source_node_id, "cbv": self.nm_pdu.cbv,
                          "repeatMessageRequest": self.nm_pdu.repeat_message_request,
                          "userData": self.nm_pdu.user_data.hex().upper()}}
               if self.nm_pdu is not None else {}),
        }


class StateEvent(Event):
    """A node's NM state changed (as Nm_StateChangeNotification tells it). cause is what
    the host was doing then, as the (key, value) pairs of the event log's cause object
    (``dict(event.cause)``: kind "script", "testControl", "frame", "timer", "start" or
    "il" and its fields), None when it is not known."""

    node: str
    bus: str
    from_state: Union[NmState, int]
    to_state: Union[NmState, int]
    cause: Optional[Tuple[Tuple[str, Any], ...]]
    __slots__ = ("node", "bus", "from_state", "to_state", "cause")
    _fields = Event._fields + __slots__
    type: ClassVar[str] = "state"

    def _json_fields(self) -> Dict[str, Any]:
        fields = {
            "node": self.node,
            "bus": self.bus,
            "from": _state_text(self.from_state),
            "to": _state_text(self.to_state),
            "fromCode": int(self.from_state),
            "toCode": int(self.to_state),
        }
        if self.cause is not None:
            fields["cause"] = dict(self.cause)
        return fields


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


class ErrorFrameEvent(Event):
    """A frame broken by an error flag (a run with faults): the frame's bus, identifier and
    sender (None from outside the nodes, with origin the outside sender's number), the
    error's kind ("bit", "stuff", "form", "crc", "ack"), whether its sender detected it
    first (else detector, the node that did), when the frame started and the flag began,
    the flag's bits, and the sender's counters after it. ns is the error frame's end."""

    bus: str
    id: int
    extended: bool
    sender: Optional[str]
    origin: Optional[int]
    kind: str
    transmitter_error: bool
    detector: Optional[str]
    start_ns: int
    flag_ns: int
    flag_bits: int
    tec: int
    rec: int
    __slots__ = ("bus", "id", "extended", "sender", "origin", "kind", "transmitter_error",
                 "detector", "start_ns", "flag_ns", "flag_bits", "tec", "rec")
    _fields = Event._fields + __slots__
    type: ClassVar[str] = "errorFrame"

    def _json_fields(self) -> Dict[str, Any]:
        return {
            "bus": self.bus,
            "id": self.id,
            "extended": self.extended,
            "sender": self.sender,
            "origin": self.origin,
            "kind": self.kind,
            "transmitterError": self.transmitter_error,
            "detector": self.detector,
            "startNs": self.start_ns,
            "flagNs": self.flag_ns,
            "flagBits": self.flag_bits,
            "tec": self.tec,
            "rec": self.rec,
        }


class ControllerEvent(Event):
    """A bus member's CAN controller changed its state ("error-active", "error-passive",
    "bus-off"): node names a node, origin (when node is None) an outside sender."""

    bus: str
    node: Optional[str]
    origin: Optional[int]
    from_state: str
    to_state: str
    tec: int
    rec: int
    __slots__ = ("bus", "node", "origin", "from_state", "to_state", "tec", "rec")
    _fields = Event._fields + __slots__
    type: ClassVar[str] = "controller"

    def _json_fields(self) -> Dict[str, Any]:
        return {"bus": self.bus, "node": self.node, "origin": self.origin,
                "from": self.from_state, "to": self.to_state, "tec": self.tec, "rec": self.rec}


class FaultEvent(Event):
    """A fault of the scenario taking effect ("disconnect", "reconnect", "bus-off",
    "recovery-request", "babble-start", "babble-end"), at its line of the scenario; node is
    None for a babbler."""

    bus: str
    node: Optional[str]
    what: str
    line: int
    __slots__ = ("bus", "node", "what", "line")
    _fields = Event._fields + __slots__
    type: ClassVar[str] = "fault"

    def _json_fields(self) -> Dict[str, Any]:
        return {"bus": self.bus, "node": self.node, "what": self.what, "line": self.line}


class EndEvent(Event):
    """The end of the run."""

    __slots__ = ()
    type: ClassVar[str] = "end"


TYPES = {
    "run": RunEvent,
    "nm_pdu": NmPdu,
    "frame": FrameEvent,
    "state": StateEvent,
    "message": MessageEvent,
    "callback": CallbackEvent,
    "il": IlEvent,
    "script": ScriptEvent,
    "errorFrame": ErrorFrameEvent,
    "controller": ControllerEvent,
    "fault": FaultEvent,
    "end": EndEvent,
}
