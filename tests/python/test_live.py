"""Live runs from Python: Simulation.live paces the simulation to the wall clock and lets
python-can's socketcand client join the bus, on loopback only."""

import logging
import threading
import time

import pytest

import kavrel

can = pytest.importorskip("can")
logging.getLogger("can.interfaces.socketcand.socketcand").setLevel(logging.ERROR)


def _client(address):
    host, port = address.rsplit(":", 1)
    return can.Bus(interface="socketcand", channel="body", host=host, port=int(port))


def test_a_client_wakes_the_sleeping_network_and_hears_its_pdus(sleepy):
    from conftest import nm_pdu
    sim = sleepy(until="20s")
    sim.run_until("8s")  # both nodes asleep
    assert sim.node("Gateway").state is kavrel.NmState.BUS_SLEEP
    live = sim.live(listen="127.0.0.1:0")
    assert live.address.startswith("127.0.0.1:")
    heard = []

    def client():
        bus = _client(live.address)
        try:
            bus.send(nm_pdu(9))
            deadline = time.monotonic() + 1.5
            while time.monotonic() < deadline:
                message = bus.recv(0.1)
                if message is not None:
                    heard.append((time.monotonic(), message.arbitration_id))
        finally:
            bus.shutdown()

    thread = threading.Thread(target=client)
    thread.start()
    report = live.run_for("2s")
    thread.join()

    assert abs(sim.now - 10_000_000_000) < 1_000_000
    # The outside PDU woke both nodes; the client heard their PDUs (Gateway 0x501,
    # BodyCtrl 0x502) at the cycle of the running network.
    assert {0x501, 0x502} <= {identifier for _, identifier in heard}
    assert sim.node("Gateway").state in (kavrel.NmState.REPEAT_MESSAGE,
                                         kavrel.NmState.NORMAL_OPERATION,
                                         kavrel.NmState.READY_SLEEP)
    assert report.lateness.count > 0
    # Loose on a shared machine: the figures are what the run measured, not a benchmark.
    assert report.lateness.median_ns < 50_000_000
    assert 1.8 < report.wall_seconds < 4
    assert report.bridges and "socketcand" in report.bridges[0]
    # The simulation runs on afterwards, unpaced, and finishes as usual.
    sim.run()
    assert sim.finish().end == 20_000_000_000


def test_live_runs_once_and_refuses_bad_addresses(sleepy):
    sim = sleepy()
    with pytest.raises(ValueError, match="listen"):
        sim.live(listen="127.0.0.1:99999")
    with pytest.raises(ValueError, match="socketcan"):
        sim.live(listen=None, socketcan={"": "can0"})
    with pytest.raises(kavrel.KavrelError, match="nobus"):
        sim.live(listen=None, socketcan={"nobus": "can0"})
    live = sim.live(listen=None)
    assert live.address == ""
    report = live.run_for("50ms")
    assert report.lateness.count >= 1
    with pytest.raises(kavrel.SimulationError, match="once"):
        live.run_for("50ms")
    sim.finish()
    with pytest.raises(kavrel.SimulationClosed):
        sim.live()


def test_ctrl_c_ends_a_live_run_of_a_sleeping_network_and_leaves_it_usable(sleepy):
    import _thread
    sim = sleepy(until="60s")
    sim.run_until("8s")  # asleep: no events, so the signal is seen between waits
    live = sim.live(listen=None)
    timer = threading.Timer(0.3, _thread.interrupt_main)
    timer.start()
    started = time.monotonic()
    with pytest.raises(KeyboardInterrupt):
        live.run_for("30s")
    timer.join()
    assert time.monotonic() - started < 5
    assert live.report is not None and live.report.wall_seconds < 5
    assert sim.now < 30_000_000_000
    sim.run()
    assert sim.finish().end == 60_000_000_000
