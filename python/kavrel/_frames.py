"""Frames as python-can messages (python-can is imported when first needed)."""

from __future__ import annotations

_message_class = None


def can_message(ns, bus, arbitration_id, extended, dlc, data, is_rx):
    """A can.Message of a simulated frame: timestamp in simulated seconds, the bus name as
    channel."""
    global _message_class
    if _message_class is None:
        import can

        _message_class = can.Message
    return _message_class(
        timestamp=ns / 1e9,
        arbitration_id=arbitration_id,
        is_extended_id=extended,
        dlc=dlc,
        data=data,
        channel=bus,
        is_rx=is_rx,
        check=False,
    )
