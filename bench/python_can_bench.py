#!/usr/bin/python3
"""python-can at a full 500 kbit/s bus: the interface "vexilor" (the
python-can-vexilor package on the 04.04 front end) beside python-can's
`slcan` interface on `vexilor slcan`, each for SECONDS (30 by default).

vexilor-sim keeps hs full with five cyclic 8-byte frames every millisecond
(more than the bus carries: about 3700 frames a second get on it). A client
receives with bus.recv() for the whole run. Measured for each:
  - frames received against the frames on the bus in the same time (the
    simulator's bus trace), and whether the frames from the first received
    to the last are the bus's frames, one unbroken run in the bus's order
    (else how many of them were lost or came out of order);
  - the CPU time (user + system) of the Python process and of the library,
    per frame received: for "vexilor" the library runs inside the Python
    process; for slcan it runs in the bridge, whose CPU time is added.

Usage: python_can_bench.py SIM VEXILOR SITE [SECONDS]
SITE holds the installed package (vexilor_can and its .dist-info).
"""
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

if len(sys.argv) >= 4:
    sys.path.insert(0, sys.argv[3])   # before python-can reads the entry points
try:
    import can
except ImportError as missing:
    print(f"python_can_bench: skipped, {missing.name} is missing (make deps installs python3-can)")
    sys.exit(0)

BUS_RATE = 500000
PORT = 7
IDS = ["100", "101", "102", "103", "104"]
VEHICLE = """{"background": true, "background_frames": [%s]}""" % ", ".join(
    '{"bus": "hs", "id": "%s", "data": "0000000000000000", "period_ms": 1}' % i for i in IDS)
CLOCK_TICKS = os.sysconf("SC_CLK_TCK")
FIRST_FRAME_WITHIN_S = 5   # of the simulator's start


class Rig:
    """vexilor-sim flooding hs on COM7 of a temporary dosdevices folder, the
    front end registered in a temporary registration folder."""

    def __init__(self, sim, tool):
        self.dir = tempfile.mkdtemp(prefix="python_can_bench.")
        dos = os.path.join(self.dir, "dosdevices")
        os.makedirs(dos)
        os.makedirs(os.path.join(self.dir, "passthru"))
        self.env = dict(os.environ, VEXILOR_DOSDEVICES=dos, VEXILOR_PASSTHRU_DIR=os.path.join(self.dir, "passthru"))
        os.environ.update(VEXILOR_DOSDEVICES=dos, VEXILOR_PASSTHRU_DIR=self.env["VEXILOR_PASSTHRU_DIR"])
        subprocess.run([tool, "register"], env=self.env, check=True, stdout=subprocess.DEVNULL)
        vehicle = os.path.join(self.dir, "vehicle.json")
        with open(vehicle, "w") as f:
            f.write(VEHICLE)
        self.trace = os.path.join(self.dir, "bus.trace")
        self.link = os.path.join(self.dir, "slcan")
        self.procs = []
        self.start([sim, "--link", os.path.join(dos, f"com{PORT}"), "--vehicle", vehicle,
                    "--bus-trace", self.trace])

    def start(self, args):
        p = subprocess.Popen(args, env=self.env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL)
        if not p.stdout.readline():
            raise RuntimeError(f"{args[0]} did not start")
        self.procs.append(p)
        return p

    def stop(self):
        for p in reversed(self.procs):
            p.send_signal(signal.SIGTERM)
            p.wait(10)
        shutil.rmtree(self.dir, ignore_errors=True)


def process_cpu(pid):
    """User + system seconds of a process so far."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / CLOCK_TICKS


def own_cpu():
    t = os.times()
    return t.user + t.system


class RunOver(BaseException):   # python-can turns an Exception into its own
    pass


def _run_over(signum, frame):
    raise RunOver()


def receive(bus, seconds):
    """Frames received for `seconds`. The run ends by a timer signal, since
    a recv() need not return in time: python-can's slcan reader returns a
    frame only once the terminal is empty, which at a full bus it may never
    be."""
    got = []
    signal.signal(signal.SIGALRM, _run_over)
    signal.setitimer(signal.ITIMER_REAL, seconds)
    try:
        while True:
            msg = bus.recv(0.1)
            if msg is not None:
                got.append(("%03X" % msg.arbitration_id, bytes(msg.data).hex().upper()))
    except RunOver:
        pass
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
    return got


def run_vexilor(rig, seconds):
    bus = can.Bus(interface="vexilor", channel="hs", bitrate=BUS_RATE, port=PORT)
    cpu = own_cpu()
    got = receive(bus, seconds)
    cpu = own_cpu() - cpu
    bus.shutdown()
    return got, cpu


def run_slcan(rig, seconds, tool):
    bridge = rig.start([tool, "slcan", "--port", f"COM{PORT}", "--link", rig.link])
    bus = can.Bus(interface="slcan", channel=rig.link, bitrate=BUS_RATE, sleep_after_open=0)
    cpu, bridge_cpu = own_cpu(), process_cpu(bridge.pid)
    got = receive(bus, seconds)
    cpu, bridge_cpu = own_cpu() - cpu, process_cpu(bridge.pid) - bridge_cpu
    bus.shutdown()
    return got, cpu + bridge_cpu


def bus_frames(path):
    out = []
    with open(path) as f:
        for line in f:
            m = re.match(r"\((\S+)\) hs ([0-9A-F]+)#([0-9A-F]*)", line)
            if m and m.group(2) in IDS:
                out.append((float(m.group(1)), m.group(2), m.group(3)))
    return out


def report(name, got, trace, cpu, seconds):
    got = [g for g in got if g[0] in IDS]
    if len(got) < 2:
        print(f"{name}: {len(got)} frames received in {seconds:.0f} s")
        return
    keys = [(t[1], t[2]) for t in trace]
    # The bus's frames from the first received to the last received: the
    # counting byte repeats every 256 ms per identifier, so the first
    # received frame is placed at the occurrence (in the run's first
    # seconds) that explains most.
    best = None
    early = trace[0][0] + FIRST_FRAME_WITHIN_S
    for start in (i for i, k in enumerate(keys) if k == got[0] and trace[i][0] < early):
        matched, j = 0, start
        for g in got:
            while j < len(keys) and keys[j] != g:
                j += 1
            if j == len(keys):
                break
            matched, j = matched + 1, j + 1
        if best is None or matched > best[0] or (matched == best[0] and j - start < best[2] - best[1]):
            best = (matched, start, j)
    if best is None:
        print(f"{name}: the first frame received is not among the bus's first frames")
        return
    matched, start, end = best
    window = keys[start:end]
    lost = len(window) - matched
    out_of_order = len(got) - matched
    during = sum(1 for t in trace[start:] if t[0] < trace[start][0] + seconds)
    per_frame = cpu / len(got) * 1e6
    verdict = "every frame, in order" if window == got else f"lost {lost}, out of order {out_of_order}"
    print(f"{name}: {len(got)} frames received in {seconds:.0f} s ({len(got) / seconds:.0f}/s) of {during} "
          f"on the bus ({during / seconds:.0f}/s); from the first received to the last: {verdict}; "
          f"CPU {cpu:.2f} s ({cpu / seconds * 100:.0f} % of a core), {per_frame:.1f} us per frame received")


def main():
    if len(sys.argv) < 4:
        print(__doc__)
        return 2
    sim, tool = sys.argv[1], sys.argv[2]
    seconds = float(sys.argv[4]) if len(sys.argv) > 4 else 30
    print(f"python_can_bench: a full {BUS_RATE // 1000} kbit/s bus for {seconds:.0f} s through python-can "
          f"{can.__version__}")
    for name in ("vexilor", "slcan on vexilor slcan"):
        rig = Rig(sim, tool)
        try:
            if name == "vexilor":
                got, cpu = run_vexilor(rig, seconds)
            else:
                got, cpu = run_slcan(rig, seconds, tool)
            time.sleep(0.2)
            trace = bus_frames(rig.trace)
        finally:
            rig.stop()
        report(name, got, trace, cpu, seconds)
    return 0


if __name__ == "__main__":
    sys.exit(main())
