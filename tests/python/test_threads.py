"""Threads and interrupts: a second thread waits for the running step instead of entering
the session mid-run, and Ctrl-C stops a long run after the current event."""

import _thread
import threading
import time

import pytest

import kavrel
from conftest import DATABASE


def test_another_thread_waits_for_the_running_step(sleepy):
    with sleepy() as sim:
        inside = threading.Event()
        seen = {}

        def slow(previous, current):
            if current == kavrel.NmState.NORMAL_OPERATION and not inside.is_set():
                inside.set()
                time.sleep(0.1)  # the GIL is free; the session is not

        def reader():
            inside.wait(10)
            seen["now"] = sim.now
            seen["state"] = sim.node("BodyCtrl").state

        sim.node("Gateway").on("Nm_StateChangeNotification", slow)
        thread = threading.Thread(target=reader)
        thread.start()
        sim.run_until("5s")
        thread.join(10)
        assert inside.is_set()
        assert seen == {"now": 5_000_000_000, "state": sim.node("BodyCtrl").state}


def test_ctrl_c_stops_a_long_run_and_leaves_it_usable():
    busy = f"""
end: 2h
buses: [{{name: body, database: '{DATABASE}', nm_nodes: [Gateway]}}]
inject: [{{at: 0, id: 0x100, period: 1ms}}]
"""
    with kavrel.Simulation.from_yaml(busy) as sim:
        sim.run_until("1s")
        timer = threading.Timer(0.2, _thread.interrupt_main)
        started = time.monotonic()
        timer.start()
        with pytest.raises(KeyboardInterrupt) as raised:
            sim.run()
        assert time.monotonic() - started < 5
        assert "while the simulation ran" in raised.value.__notes__[0]
        stopped_at = sim.now
        assert 1_000_000_000 < stopped_at < sim.end
        sim.run_for("1s")
        assert sim.now == stopped_at + 1_000_000_000
