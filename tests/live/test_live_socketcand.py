"""kavrel-sim --live with python-can's socketcand client as the peer, on loopback only.

Each test starts kavrel-sim on a port the system chooses (--listen 127.0.0.1:0) and reads
the port from the first line it prints. Runs are short (10 s at most) and every wait has a
time limit.

Tolerance of cycle timing. The nodes send their NM PDUs every 640 ms of simulated time.
The frames' timestamps are simulation times, so on a quiet bus consecutive PDUs of a node
are 640 ms apart to the microsecond. Their arrival at the client is measured on the
client's wall clock, which adds the scheduling delays of two processes on a machine that
may be running other tests: a PDU must arrive within 50 ms of 640 ms after the previous
one. That is loose enough for a busy CI machine of two cores, and tight enough to catch a
run that is not paced (PDUs in bursts, or a cycle lost or doubled) or a server that holds
frames back.
"""

import json
import logging
import os
import pathlib
import queue
import random
import re
import shlex
import shutil
import signal
import socket
import subprocess
import threading
import time
import xml.etree.ElementTree as ET

import can
import pytest

DATA = pathlib.Path(__file__).parent / "data"
# python-can's client warns of every message a receive cuts in two: at thousands of frames
# a second that costs more than the reading itself.
logging.getLogger("can.interfaces.socketcand.socketcand").setLevel(logging.ERROR)
NM_IDS = list(range(0x501, 0x507))
CYCLE = 0.640
WALL_TOLERANCE = 0.050


def sim_command():
    """kavrel-sim, or the command that runs it (KAVREL_SIM_COMMAND, e.g. under Wine)."""
    command = os.environ.get("KAVREL_SIM_COMMAND")
    return shlex.split(command) if command else [os.environ["KAVREL_SIM"]]


class LiveSim:
    """kavrel-sim --live in the background, its output collected as it comes."""

    def __init__(self, scenario, out_dir, *extra):
        self.process = subprocess.Popen(
            sim_command()
            + [str(scenario), "--live", "--listen", "127.0.0.1:0", "--out", str(out_dir)]
            + list(extra),
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
            text=True,
        )
        self.lines = queue.Queue()
        self.out = []
        self.err = []
        threading.Thread(target=self._read, args=(self.process.stdout, self.out, True), daemon=True).start()
        threading.Thread(target=self._read, args=(self.process.stderr, self.err, False), daemon=True).start()
        first = self.lines.get(timeout=30)
        match = re.search(r"socketcand on 127\.0\.0\.1:(\d+)", first)
        assert match, first
        self.port = int(match.group(1))

    def _read(self, stream, into, announce):
        for line in stream:
            into.append(line)
            if announce:
                self.lines.put(line)

    def finish(self, timeout=30):
        try:
            code = self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.process.kill()
            raise
        time.sleep(0.1)  # the readers take the last lines
        return code, "".join(self.out), "".join(self.err)


def client(port):
    return can.Bus(interface="socketcand", channel="body", host="127.0.0.1", port=port)


def collect(bus, seconds):
    """Every frame received for so long, with its arrival on the wall clock."""
    frames = []
    end = time.monotonic() + seconds
    while (left := end - time.monotonic()) > 0:
        message = bus.recv(min(left, 0.2))
        if message is not None:
            frames.append((time.monotonic(), message))
    return frames


def raw_client(port, bus="body", receive_buffer=None, raw=True):
    """A plain socket through the handshake, into raw mode unless told otherwise."""
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    if receive_buffer:
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
    sock.settimeout(5)
    sock.connect(("127.0.0.1", port))
    assert sock.recv(64) == b"< hi >"
    sock.sendall(f"< open {bus} >".encode())
    assert sock.recv(64) == b"< ok >"
    if raw:
        sock.sendall(b"< rawmode >")
        assert sock.recv(64) == b"< ok >"
    return sock


def nm_pdus(frames):
    by_id = {}
    for wall, message in frames:
        if message.arbitration_id in NM_IDS:
            by_id.setdefault(message.arbitration_id, []).append((wall, message))
    return by_id


def check_cycle(pdus, sim_tolerance):
    """Consecutive PDUs of one node: 640 ms apart in simulated time and on arrival."""
    for (wall_a, a), (wall_b, b) in zip(pdus, pdus[1:]):
        assert abs((b.timestamp - a.timestamp) - CYCLE) <= sim_tolerance, (a, b)
        assert abs((wall_b - wall_a) - CYCLE) <= WALL_TOLERANCE, (wall_b - wall_a, a, b)


def lateness_p99_ms(summary):
    match = re.search(r"lateness median [\d.]+ ms, p99 ([\d.]+) ms, max [\d.]+ ms", summary)
    assert match, summary
    return float(match.group(1))


def test_wakeup_cycle_and_disconnect(tmp_path):
    """A sleeping bus, woken by the client's NM PDU; its nodes answer at their cycle."""
    sim = LiveSim(DATA / "asleep.yaml", tmp_path / "out")
    bus = client(sim.port)
    try:
        assert collect(bus, 0.5) == [], "the bus is asleep"
        sent_at = time.monotonic()
        bus.send(can.Message(arbitration_id=0x53F, is_extended_id=False, data=[0x3F, 0, 0, 0, 0, 0, 0, 0]))
        frames = collect(bus, 3.0)
    finally:
        bus.shutdown()
    code, out, err = sim.finish()
    assert code == 0, out + err

    by_id = nm_pdus(frames)
    assert sorted(by_id) == NM_IDS, frames
    assert all(m.arbitration_id != 0x53F for _, m in frames), "a client's own frame came back"
    for node_id, pdus in by_id.items():
        # Repeat Message for 3.2 s: a PDU every cycle from the wake-up on.
        assert len(pdus) >= 4, (hex(node_id), pdus)
        assert pdus[0][1].data[0] == node_id - 0x500
        assert pdus[0][0] - sent_at < 0.3, "the first PDUs answer the wake-up at once"
        check_cycle(pdus, sim_tolerance=2e-6)
    # Simulated time runs with the wall clock.
    wall0, first = frames[0]
    for wall, message in frames:
        assert abs((wall - wall0) - (message.timestamp - first.timestamp)) <= WALL_TOLERANCE

    assert "1 client, 1 frame from clients" in out, out
    assert re.search(r"client 127\.0\.0\.1:\d+ disconnected", err), err
    # The client's frame entered the bus like any other, and the outputs have it.
    logged = list(can.CanutilsLogReader(str(tmp_path / "out" / "candump.log")))
    wake = [m for m in logged if m.arbitration_id == 0x53F]
    assert len(wake) == 1 and bytes(wake[0].data) == bytes([0x3F, 0, 0, 0, 0, 0, 0, 0])
    assert sum(m.arbitration_id in NM_IDS for m in logged) >= sum(len(p) for p in by_id.values())


def test_misbehaving_clients_do_not_slow_the_simulation(tmp_path):
    """Flooding, garbage, over-long messages and a client that stops reading, all at once,
    beside a client that only listens: its NM PDUs keep their cycle."""
    sim = LiveSim(DATA / "awake.yaml", tmp_path / "out")
    stop = threading.Event()
    results = {}

    def flood():
        sock = raw_client(sim.port)
        sock.settimeout(0.2)
        burst = b"< send 7FF 8 ff ff ff ff ff ff ff ff >" * 100
        sent = 0
        while not stop.is_set():
            try:
                sent += sock.send(burst)
            except socket.timeout:
                pass  # held back: the server reads it only as fast as the bus takes frames
        results["flood bytes"] = sent
        sock.close()

    def garbage():
        sock = socket.create_connection(("127.0.0.1", sim.port), timeout=5)
        assert sock.recv(64) == b"< hi >"
        sock.settimeout(0.01)
        replies = b""
        rng = random.Random(7)
        end = time.monotonic() + 3
        while time.monotonic() < end:
            sock.sendall(bytes(rng.randrange(256) for _ in range(2048)))
            time.sleep(0.02)
            try:
                replies += sock.recv(65536)
            except socket.timeout:
                pass
        # Whatever state the garbage left the stream in, "><" ends it.
        sock.sendall(b"><open body>")
        sock.settimeout(2)
        deadline = time.monotonic() + 3
        while b"< ok >" not in replies and time.monotonic() < deadline:
            replies += sock.recv(65536)
        results["garbage replies"] = replies
        sock.close()

    def too_long():
        # Frames may be sent before raw mode; no frames come back to read past.
        sock = raw_client(sim.port, raw=False)
        sock.sendall(b"< send 123 8 " + b"ff " * 2000 + b">< send 123 9 1 2 3 4 5 6 7 8 9 >"
                     b"< send 6AB 1 1 >")
        replies = b""
        while replies.count(b">") < 2:
            replies += sock.recv(256)
        results["too long replies"] = replies
        time.sleep(1)
        sock.close()

    def slow_reader():
        sock = raw_client(sim.port, receive_buffer=4096)
        stop.wait()
        sock.close()

    bus = client(sim.port)
    threads = [threading.Thread(target=t) for t in (flood, garbage, too_long, slow_reader)]
    try:
        collect(bus, 0.3)  # the frames held back while the client entered raw mode
        for thread in threads:
            thread.start()
        frames = collect(bus, 7.0)
    finally:
        stop.set()
        for thread in threads:
            thread.join(timeout=10)
        bus.shutdown()
    code, out, err = sim.finish()
    assert code == 0, out + err

    by_id = nm_pdus(frames)
    assert sorted(by_id) == NM_IDS
    for node_id, pdus in by_id.items():
        assert len(pdus) >= 9, (hex(node_id), len(pdus))
        # A PDU may wait for the flood frame on the bus and for the other nodes' frames
        # queued with it, a quarter of a millisecond each: a few of them either way.
        check_cycle(pdus, sim_tolerance=1e-3)
    flooded = sum(m.arbitration_id == 0x7FF for _, m in frames)
    assert flooded > 1000, "the flood reached the bus and the listening client"
    assert [m.data[0] for _, m in frames if m.arbitration_id == 0x6AB] == [1]

    replies = results["garbage replies"]
    assert replies.count(b"< error ") > 0 and replies.endswith(b"< ok >"), replies[-200:]
    assert re.fullmatch(rb"(< error [^<>]* >)*< ok >", replies), replies[:200]
    assert results["too long replies"] == (
        b"< error a message longer than 256 characters >"
        b"< error send: bad length '9' (0 to 8; CAN FD frames are not simulated) >")
    assert "disconnected: it fell behind" in err, out + err
    # The events themselves ran in time, within the tolerance of the cycle check.
    assert lateness_p99_ms(out) < WALL_TOLERANCE * 1e3, out
    wall = float(re.search(r"Run           10s simulated in ([\d.]+) s", out).group(1))
    assert wall < 10.5, out


def read_messages(sock, seconds):
    """Every "< ... >" message a raw client receives for so long."""
    sock.settimeout(0.1)
    text = ""
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        try:
            chunk = sock.recv(65536)
        except socket.timeout:
            continue
        if not chunk:
            break
        text += chunk.decode("ascii")
    return re.findall(r"<[^<>]*>", text)


def test_error_frames_reach_clients(tmp_path):
    """Error flags go to every raw client of the bus as "< error CLASSES TIME >"; a
    client's own controller changes (passive, bus-off, restarted) only to that client;
    python-can's client, which reads frames only, goes on receiving them."""
    sim = LiveSim(DATA / "errors.yaml", tmp_path / "out")
    sender, listener = raw_client(sim.port), raw_client(sim.port)
    bus = client(sim.port)
    try:
        sender.sendall(b"< send 7F0 1 01 >")
        heard = {}
        reader = threading.Thread(target=lambda: heard.update(
            listener=read_messages(listener, 2.5)))
        reader.start()
        frames = collect(bus, 2.5)
        own = read_messages(sender, 0.5)
        reader.join()
    finally:
        bus.shutdown()
        sender.close()
        listener.close()
    code, out, err = sim.finish()
    # The sender's frame never got through (nobody acknowledges it): still waiting at the
    # end, which is counted and fails the run.
    assert code == 1, out + err
    assert "1 frames from live clients and interfaces still waited" in out, out

    error = re.compile(r"< error ([0-9A-F]{3,8}) (\d+)\.(\d{6}) >")
    def classes(messages):
        return [int(m.group(1), 16) for m in map(error.fullmatch, messages) if m]
    mine, theirs = classes(own), classes(heard["listener"])
    # 32 flags of its own frame (TEC + 8 each) and the Gateway's one.
    assert theirs.count(0x288) == mine.count(0x288) == 33, theirs
    assert [c for c in mine if c != 0x288] == [0x204, 0x240, 0x300], mine
    assert set(theirs) == {0x288}, "another client's controller is not reported"
    assert any(m.arbitration_id == 0x501 for _, m in frames), "python-can reads on"
    assert all(not m.is_error_frame for _, m in frames)
    # 33 flags to each of the three clients, and the sender's own three changes.
    assert "102 error frames to clients" in out, out


def test_frames_still_waiting_at_the_end_are_a_problem(tmp_path):
    """A client that sends faster than the bus carries until the run ends: the frames taken
    from it but never sent are counted as a problem, and the run exits 1; the report lists
    it as the summary does."""
    sim = LiveSim(DATA / "awake.yaml", tmp_path / "out", "--until", "1500ms",
                  "--outputs", "report")
    sock = raw_client(sim.port)
    batch = b"< send 010 8 0 1 2 3 4 5 6 7 >" * 200
    deadline = time.monotonic() + 10
    try:
        while sim.process.poll() is None and time.monotonic() < deadline:
            sock.sendall(batch)
    except OSError:
        pass  # the run ended and closed the connection
    finally:
        sock.close()
    code, out, err = sim.finish()
    assert code == 1, out + err
    waiting = re.search(r"^Problem       (\d+) frames from live clients and interfaces still "
                        r"waited for the bus at the end and were not sent$", out, re.M)
    assert waiting and int(waiting.group(1)) > 0, out
    page = (tmp_path / "out" / "report.html").read_text()
    data = re.search(r'id="report-data">(.*?)</script>', page, re.S)
    assert json.loads(data.group(1))["problems"] == [waiting.group(0)[len("Problem       "):]]


def test_interrupt_leaves_complete_outputs(tmp_path):
    """SIGINT in the middle of a live run: the run is finished, its outputs are whole files
    of everything until then, read back by the tools of the end-to-end tests."""
    out_dir = tmp_path / "out"
    sim = LiveSim(DATA / "awake.yaml", out_dir, "--until", "1h")
    bus = client(sim.port)
    try:
        time.sleep(0.3)
        bus.send(can.Message(arbitration_id=0x6AB, is_extended_id=False, data=[0xAB]))
        frames = collect(bus, 2.0)
        sim.process.send_signal(signal.SIGINT)
        code, out, err = sim.finish()
    finally:
        bus.shutdown()
    assert code == 130, out + err
    assert "interrupted by SIGINT" in err
    assert "Live          paced to the wall clock" in out

    logged = list(can.CanutilsLogReader(str(out_dir / "candump.log")))
    assert [m.data[0] for m in logged if m.arbitration_id == 0x6AB] == [0xAB]
    # Everything the client saw is in the log, at the same times.
    # The server's timestamps are simulation times; the log's count from the start time
    # (2024-01-01T00:00:00Z by default). Compared in whole microseconds.
    start_us = 1704067200 * 10**6
    seen = {(round(m.timestamp * 1e6), m.arbitration_id, bytes(m.data)) for _, m in frames}
    in_log = {(round(m.timestamp * 1e6) - start_us, m.arbitration_id, bytes(m.data))
              for m in logged}
    assert seen and seen <= in_log

    events = [json.loads(line) for line in (out_dir / "events.jsonl").read_text().splitlines()]
    assert sum(e["type"] == "frame" for e in events) == len(logged)
    assert ET.parse(out_dir / "timeline.svg").getroot().tag.endswith("svg")
    assert (out_dir / "messages.txt").is_file()
    tshark = os.environ.get("KAVREL_TSHARK") or shutil.which("tshark")
    if tshark:
        [capture] = out_dir.glob("trace.pcap*")
        listed = subprocess.run([tshark, "-r", str(capture)], capture_output=True, text=True,
                                timeout=60, check=True)
        assert len(listed.stdout.splitlines()) == len(logged)


def vcan_interface():
    """The virtual CAN interface to try the SocketCAN bridge on, or None without one."""
    name = os.environ.get("KAVREL_VCAN", "vcan0")
    try:
        probe = can.Bus(interface="socketcan", channel=name)
    except Exception:  # no kernel support, no interface: python-can says which
        return None
    probe.shutdown()
    return name


def test_socketcan_bridge_on_vcan(tmp_path):
    """The SocketCAN bridge on a virtual CAN interface (vcan0, or KAVREL_VCAN): a frame sent on
    the interface wakes the simulated bus, the nodes' NM PDUs come out on the interface at
    their cycle, and the interface's own frame is not written back to it. Needs a kernel with
    CAN support: sudo modprobe vcan; sudo ip link add dev vcan0 type vcan; sudo ip link set
    up vcan0."""
    interface = vcan_interface()
    if interface is None:
        pytest.skip("no virtual CAN interface (vcan0) on this machine")
    sim = LiveSim(DATA / "asleep.yaml", tmp_path / "out", "--socketcan", f"body={interface}")
    bus = can.Bus(interface="socketcan", channel=interface)
    try:
        time.sleep(0.3)
        bus.send(can.Message(arbitration_id=0x53F, is_extended_id=False, data=[0x3F, 0, 0, 0, 0, 0, 0, 0]))
        frames = collect(bus, 3.0)
    finally:
        bus.shutdown()
    code, out, err = sim.finish()
    assert code == 0, out + err
    by_id = nm_pdus(frames)
    assert sorted(by_id) == NM_IDS, frames
    assert all(m.arbitration_id != 0x53F for _, m in frames), "the interface's frame came back"
    for pdus in by_id.values():
        assert len(pdus) >= 4
        # The timestamps are the kernel's here: both are arrival times on the wall clock.
        check_cycle(pdus, sim_tolerance=WALL_TOLERANCE)
    assert f"SocketCAN body={interface}: 1 frame in, " in out, out
