"""The error confinement of a bus member's CAN controller, as the package shows it."""

from __future__ import annotations

from dataclasses import dataclass
from typing import Any

__all__ = ["Controller", "bus_state"]

# The event log's names of the controller states.
_BUS_STATES = {"error-active": "ACTIVE", "error-passive": "PASSIVE", "bus-off": "ERROR"}


def bus_state(text: str) -> Any:
    """python-can's BusState of a controller state as the event log names it: ACTIVE,
    PASSIVE, and ERROR for bus-off."""
    import can

    return can.BusState[_BUS_STATES[text]]


@dataclass(frozen=True)
class Controller:
    """A node's CAN controller now (``node.controller``). On a bus that no fault of the
    scenario names the controller never leaves error active and counts nothing."""

    #: python-can's BusState: ACTIVE, PASSIVE, or ERROR for bus-off.
    state: Any
    #: The state as the event log writes it: "error-active", "error-passive", "bus-off".
    state_name: str
    #: Transmit and receive error counters.
    tec: int
    rec: int
    #: Error frames the node sent or detected first, so far.
    errors: int
    #: Of its frames broken by an error and sent again.
    retransmissions: int
    #: Times it went bus-off, and came back.
    bus_offs: int
    recoveries: int

    @classmethod
    def _of(cls, raw: tuple) -> "Controller":
        name, tec, rec, errors, retransmissions, bus_offs, recoveries = raw
        return cls(bus_state(name), name, tec, rec, errors, retransmissions, bus_offs,
                   recoveries)
