"""The NM states as the module reports them."""

from __future__ import annotations

import enum
TYPE_CHECKING = False
if TYPE_CHECKING:
    from typing import Union


class NmState(enum.IntEnum):
    """A reported NM state, numbered as ``Nm_GetState`` returns it and
    ``Nm_StateChangeNotification`` passes it."""

    BUS_SLEEP = 1
    PREPARE_BUS_SLEEP = 2
    READY_SLEEP = 3
    NORMAL_OPERATION = 4
    REPEAT_MESSAGE = 5

    @property
    def text(self) -> str:
        """The name as scenarios and traces write it: ``"repeat-message"``."""
        return self.name.lower().replace("_", "-")

    @classmethod
    def parse(cls, value: Union["NmState", int, str]) -> "NmState":
        """A state from its number or its name, ignoring case, ``-``, ``_`` and spaces
        (``"Repeat Message"``, ``"repeat-message"``, ``5``)."""
        if isinstance(value, cls):
            return value
        if isinstance(value, int) and not isinstance(value, bool):
            return cls(value)
        if isinstance(value, str):
            key = "".join(c for c in value if c not in "-_ ").upper()
            for state in cls:
                if state.name.replace("_", "") == key:
                    return state
            raise ValueError(f"unknown NM state {value!r}")
        raise TypeError(f"an NM state is a name or a number, not {type(value).__name__}")


def state_or_code(code: int) -> Union[NmState, int]:
    """The state of a code, or the code itself when it names none."""
    try:
        return NmState(code)
    except ValueError:
        return code
