"""Prints each frame of a candump log as python-can reads it, one line per frame:
microseconds channel id(hex) extended dlc data(hex). Exits 3 when python-can is missing."""
import sys

try:
    import can
except ImportError:
    sys.exit(3)

for message in can.CanutilsLogReader(sys.argv[1]):
    print(
        round(message.timestamp * 1e6),
        message.channel,
        format(message.arbitration_id, "x"),
        int(message.is_extended_id),
        message.dlc,
        message.data.hex() or "-",
    )
