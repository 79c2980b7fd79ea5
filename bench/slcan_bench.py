#!/usr/bin/python3
"""The SLCAN bridge at a saturated 500 kbit/s bus: vexilor-sim with five cyclic
8-byte frames every millisecond on hs (more than the bus carries, so it runs
full), `vexilor slcan` on it, and a client on the bridge's terminal.

Measured, for python-can's slcan interface and for a plain reader of the
terminal (the bridge alone, without python-can's per-byte reads):
  - frames per second received against frames per second on the bus (from the
    simulator's bus trace), frames lost and frames out of order (each frame's
    last byte counts up per identifier);
  - latency: from the moment the simulator writes a frame's line into its bus
    trace (the frame has just ended on the bus) to the moment its SLCAN line
    is complete at the client, both on this machine's monotonic clock.

Usage: slcan_bench.py SIM VEXILOR [SECONDS]
"""
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

try:
    import can
    import serial
except ImportError as missing:
    print(f"slcan_bench: skipped, {missing.name} is missing (make deps installs python3-can and python3-serial)")
    sys.exit(0)

BUS_RATE = 500000
PORT = 7
IDS = ["100", "101", "102", "103", "104"]
# An 8-byte standard frame: 111 bits before stuffing, about 130 with it.
FRAME_BITS = 130
VEHICLE = """{"background": true, "background_frames": [%s]}""" % ", ".join(
    '{"bus": "hs", "id": "%s", "data": "0000000000000000", "period_ms": 1}' % i for i in IDS)


class Rig:
    def __init__(self, sim, bridge):
        self.dir = tempfile.mkdtemp(prefix="slcan_bench.")
        dos = os.path.join(self.dir, "dosdevices")
        os.makedirs(dos)
        os.makedirs(os.path.join(self.dir, "passthru"))
        env = dict(os.environ, VEXILOR_DOSDEVICES=dos, VEXILOR_PASSTHRU_DIR=os.path.join(self.dir, "passthru"))
        vehicle = os.path.join(self.dir, "vehicle.json")
        with open(vehicle, "w") as f:
            f.write(VEHICLE)
        self.trace = os.path.join(self.dir, "bus.trace")
        self.link = os.path.join(self.dir, "slcan")
        self.procs = []
        self._start([sim, "--link", os.path.join(dos, f"com{PORT}"), "--vehicle", vehicle,
                     "--bus-trace", self.trace], env)
        self._start([bridge, "slcan", "--port", f"COM{PORT}", "--link", self.link], env)

    def _start(self, args, env):
        p = subprocess.Popen(args, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL)
        if not p.stdout.readline():
            raise RuntimeError(f"{args[0]} did not start")
        self.procs.append(p)

    def stop(self):
        for p in reversed(self.procs):
            p.send_signal(signal.SIGTERM)
            p.wait(10)
        shutil.rmtree(self.dir, ignore_errors=True)


class TraceTail(threading.Thread):
    """Each bus-trace line with the monotonic time it appeared."""

    def __init__(self, path):
        super().__init__(daemon=True)
        self.path, self.lines, self.running = path, [], True

    def run(self):
        while not os.path.exists(self.path):
            time.sleep(0.001)
        with open(self.path) as f:
            f.seek(0, os.SEEK_END)
            partial = ""
            while self.running:
                chunk = f.readline()
                if not chunk:
                    time.sleep(0.0001)
                    continue
                now = time.monotonic()
                partial += chunk
                if partial.endswith("\n"):
                    m = re.match(r"\(\S+\) hs ([0-9A-F]+)#([0-9A-F]*)", partial)
                    if m:
                        self.lines.append((now, m.group(1), m.group(2)))
                    partial = ""


def receive_python_can(link, seconds):
    bus = can.Bus(interface="slcan", channel=link, bitrate=BUS_RATE, sleep_after_open=0)
    got = []
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        msg = bus.recv(0.1)
        if msg is not None:
            got.append((time.monotonic(), "%03X" % msg.arbitration_id, bytes(msg.data).hex().upper()))
    bus.shutdown()
    return got


def receive_raw(link, seconds):
    port = serial.Serial(link, timeout=0.01)
    port.write(b"C\rS6\rO\r")
    got, pending = [], b""
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        pending += port.read(port.in_waiting or 1)
        now = time.monotonic()
        *lines, pending = pending.split(b"\r")
        for line in lines:
            m = re.match(rb"t([0-9A-F]{3})(\d)([0-9A-F]*)$", line.lstrip(b"\r\a"))
            if m:
                got.append((now, m.group(1).decode(), m.group(3).decode()))
    port.write(b"C\r")
    port.close()
    return got


def read_trace(path):
    """(seconds on the simulator's bus clock, id, data) of every hs frame."""
    out = []
    with open(path) as f:
        for line in f:
            m = re.match(r"\((\S+)\) hs ([0-9A-F]+)#([0-9A-F]*)", line)
            if m:
                out.append((float(m.group(1)), m.group(2), m.group(3)))
    return out


def report(name, got, trace, appeared):
    """`trace`: the bus trace file's frames; `appeared`: when the trace tail
    saw each line (None: latency not measured)."""
    ids = set(IDS)
    got = [g for g in got if g[1] in ids]
    if len(got) < 2:
        print(f"{name}: {len(got)} frames received in the run: the client does not keep up with the bus")
        return
    # Order: per identifier, the counting byte goes up (the simulator counts
    # every cyclic slot, also those a full bus skips, so steps may be larger).
    out_of_order = 0
    previous = {}
    for _, ident, data in got:
        counter = int(data[-2:], 16)
        if ident in previous and not 0 < (counter - previous[ident]) % 256 <= 128:
            out_of_order += 1
        previous[ident] = counter
    # Loss: the frames on the bus from the first received one to the last
    # that were not received; the bus's own rate over the same frames.
    keys = [(g[1], g[2]) for g in got]
    on_bus = [t for t in trace if t[1] in ids]
    trace_keys = [(t[1], t[2]) for t in on_bus]
    lost, bus_rate = None, None
    if keys[0] in trace_keys:
        start = trace_keys.index(keys[0])
        window = trace_keys[start:]
        if keys[-1] in window:
            end = start + len(window) - 1 - window[::-1].index(keys[-1])
            lost = end + 1 - start - len(keys)
            if on_bus[end][0] > on_bus[start][0]:
                bus_rate = (end - start) / (on_bus[end][0] - on_bus[start][0])
    span = got[-1][0] - got[0][0]
    frame_ms = FRAME_BITS / BUS_RATE * 1000
    print(f"{name}: {len(got) / span:.0f} frames/s received, "
          f"{'?' if bus_rate is None else f'{bus_rate:.0f}'} frames/s on the bus "
          f"({BUS_RATE // 1000} kbit/s, {frame_ms:.2f} ms per frame), "
          f"lost {'?' if lost is None else lost}, out of order {out_of_order}")
    if appeared is None:
        return
    # Latency: the nearest appearance of the same frame in the trace (the
    # counting byte repeats every 256 ms, so the nearest is the one).
    seen = {}
    for t, ident, data in appeared:
        seen.setdefault((ident, data), []).append(t)
    latencies = []
    for t, ident, data in got:
        times = seen.get((ident, data))
        if times:
            latencies.append((t - min(times, key=lambda a: abs(a - t))) * 1000)
    latencies.sort()
    if latencies:
        pick = lambda q: latencies[min(len(latencies) - 1, int(q * len(latencies)))]
        print(f"{name}: latency bus trace -> line at the client: median {pick(0.5):.2f} ms, "
              f"p99 {pick(0.99):.2f} ms, max {latencies[-1]:.2f} ms over {len(latencies)} frames "
              f"(the frame lasts {frame_ms:.2f} ms on the bus)")


def main():
    if len(sys.argv) < 3:
        print(__doc__)
        return 2
    sim, bridge = sys.argv[1], sys.argv[2]
    seconds = float(sys.argv[3]) if len(sys.argv) > 3 else 5
    # python-can alone (a tail of the trace in the same process would take
    # its time); the plain reader with the tail, for the latency.
    for name, receive, timed in (("python-can", receive_python_can, False), ("raw reader", receive_raw, True)):
        rig = Rig(sim, bridge)
        tail = TraceTail(rig.trace) if timed else None
        if tail:
            tail.start()
        try:
            got = receive(rig.link, seconds)
            trace = read_trace(rig.trace)
        finally:
            if tail:
                tail.running = False
                tail.join()
            rig.stop()
        report(name, got, trace, tail.lines if tail else None)
    return 0


if __name__ == "__main__":
    sys.exit(main())
