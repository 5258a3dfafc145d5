"""Times as the package takes them: ``datetime.timedelta``, integer nanoseconds, or the
scenario format's texts (``"640ms"``, ``"2.5s"``)."""

from __future__ import annotations

import datetime
import numbers
from . import _kavrel

TYPE_CHECKING = False
if TYPE_CHECKING:
    from typing import Union

    TimeLike = Union[datetime.timedelta, int, str]

_INT64_MAX = 2**63 - 1


def to_ns(value: TimeLike, what: str = "a time") -> int:
    """Nanoseconds of a time. A float is refused: its unit would be a guess."""
    if isinstance(value, bool):
        raise TypeError(f"{what} must be a timedelta, integer nanoseconds or a text like "
                        f"'640ms', not bool")
    if isinstance(value, datetime.timedelta):
        return (value.days * 86_400 + value.seconds) * 1_000_000_000 + value.microseconds * 1_000
    if isinstance(value, str):
        return _kavrel.parse_time(value)
    if isinstance(value, numbers.Integral):
        ns = int(value)
        if not -_INT64_MAX - 1 <= ns <= _INT64_MAX:
            raise ValueError(f"{what} of {ns} ns does not fit 64 bits")
        return ns
    raise TypeError(f"{what} must be a timedelta, integer nanoseconds or a text like '640ms', "
                    f"not {type(value).__name__}")


def format_time(ns: int) -> str:
    """The shortest exact text of a time: ``2_500_000_000`` gives ``"2.5s"``."""
    if ns < 0:
        return "-" + _kavrel.format_time(-ns)
    return _kavrel.format_time(ns)
