#!/usr/bin/python3
"""The SLCAN bridge end to end: `vexilor slcan` on vexilor-sim's pseudo-terminal,
python-can's slcan interface (and plain pyserial for the protocol's answers)
on the bridge's pseudo-terminal.

Usage: slcan_e2e.py SIM VEXILOR [unittest arguments]
Exits 77 (skipped) when python-can or pyserial is missing.
"""
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

try:
    import can
    import serial
except ImportError as missing:
    print(f"skipped: {missing.name} is missing (make deps installs python3-can and python3-serial)")
    sys.exit(77)

SIM = BRIDGE = None
PORT = 7
# Generous: under the memory checker every program runs many times slower.
START_S = 60
ANSWER_S = 5

ENGINE_REQUEST, ENGINE_ANSWER = 0x7E0, 0x7E8
SESSION_REQUEST = [0x02, 0x10, 0x01, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA]
SESSION_ANSWER = [0x06, 0x50, 0x01, 0x00, 0x32, 0x01, 0xF4, 0xAA]
BACKGROUND_ID = 0x0C9          # every 10 ms on hs, its last byte counting up
BACKGROUND_PERIOD_MS = 10
STAMP_WRAP_MS = 60000
# Five cyclic frames every millisecond on hs: more than 500 kbit/s carries.
SATURATED = """{"background": true, "background_frames": [%s]}""" % ", ".join(
    '{"bus": "hs", "id": "%X", "data": "0000000000000000", "period_ms": 1}' % (0x100 + i) for i in range(5))
OVERRUN_FLAG = 0x08


def wrapped(args):
    """The command line under VEXILOR_E2E_WRAPPER (the memory checker), as the
    other end-to-end tests start their programs."""
    wrapper = os.environ.get("VEXILOR_E2E_WRAPPER", "").split()
    return wrapper + args


class Rig:
    """A folder with dosdevices/ and passthru/, vexilor-sim with its background
    traffic and bus trace, and `vexilor slcan` on it, linked as <folder>/slcan."""

    def __init__(self, vehicle=None):
        self.dir = tempfile.mkdtemp(prefix="slcan_e2e.")
        self.env = dict(os.environ,
                        VEXILOR_DOSDEVICES=os.path.join(self.dir, "dosdevices"),
                        VEXILOR_PASSTHRU_DIR=os.path.join(self.dir, "passthru"))
        os.makedirs(self.env["VEXILOR_DOSDEVICES"])
        os.makedirs(self.env["VEXILOR_PASSTHRU_DIR"])
        self.trace = os.path.join(self.dir, "bus.trace")
        self.link = os.path.join(self.dir, "slcan")
        self.procs = []
        extra = []
        if vehicle is not None:
            extra = ["--vehicle", os.path.join(self.dir, "vehicle.json")]
            with open(extra[1], "w") as f:
                f.write(vehicle)
        try:
            self._start([SIM, "--link", os.path.join(self.env["VEXILOR_DOSDEVICES"], f"com{PORT}"),
                         "--bus-trace", self.trace, "--background"] + extra, "sim")
            self._start([BRIDGE, "slcan", "--port", f"COM{PORT}", "--link", self.link], "bridge")
        except RuntimeError:
            self.stop()   # what did start, and the folder
            raise

    def _start(self, args, name):
        out = open(os.path.join(self.dir, name + ".out"), "w+")
        err = open(os.path.join(self.dir, name + ".err"), "w+")
        p = subprocess.Popen(wrapped(args), env=self.env, stdin=subprocess.DEVNULL, stdout=out, stderr=err)
        self.procs.append((p, name, out, err))
        deadline = time.monotonic() + START_S
        while time.monotonic() < deadline:
            out.seek(0)
            if out.read().endswith("\n"):
                return p
            if p.poll() is not None:
                break
            time.sleep(0.02)
        err.seek(0)
        why = err.read()
        raise RuntimeError(f"{name} did not start: {why}")

    def bus_frames(self):
        """(bus, 'ID#DATA') of every frame on the simulated buses so far."""
        with open(self.trace) as f:
            return [tuple(line.split()[1:3]) for line in f if line.startswith("(")]

    def stop(self):
        """SIGTERM to the bridge, then the simulator: both exit 0."""
        status = {}
        for p, name, out, err in reversed(self.procs):
            if p.poll() is None:
                p.send_signal(signal.SIGTERM)
            try:
                status[name] = p.wait(START_S)
            except subprocess.TimeoutExpired:
                p.kill()
                status[name] = p.wait()
            out.close()
            err.close()
        self.procs = []
        shutil.rmtree(self.dir, ignore_errors=True)
        return status


class Terminal:
    """The bridge's terminal through pyserial: commands and what came back,
    cut into tokens that end in CR or the bell."""

    def __init__(self, path):
        self.port = serial.Serial(path, timeout=0.05)
        self.pending = b""
        # What an earlier client left unread goes.
        self.tokens(0.2)

    def close(self):
        self.port.close()

    def send(self, line):
        self.port.write(line.encode() + b"\r")

    def _take(self):
        self.pending += self.port.read(4096)
        out = re.findall(rb"[^\r\a]*[\r\a]", self.pending)
        self.pending = self.pending[sum(len(t) for t in out):]
        return [t.decode() for t in out]

    def tokens(self, seconds):
        """Everything that comes within `seconds`."""
        out = []
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            out += self._take()
        return out

    def until(self, done, seconds=ANSWER_S):
        """What comes until done(tokens so far) holds, at most `seconds`."""
        out = []
        end = time.monotonic() + seconds
        while not done(out) and time.monotonic() < end:
            out += self._take()
        return out

    def ask(self, line, count=1):
        """The first `count` answers to a command."""
        self.send(line)
        return self.until(lambda t: len(t) >= count)


def frame_lines(tokens, prefix):
    return [t for t in tokens if t.startswith(prefix)]


class SlcanBridge(unittest.TestCase):
    def setUp(self):
        self.rig = Rig()
        self.buses = []

    def tearDown(self):
        # The clients go first, while the bridge still answers them.
        while self.buses:
            self.close_bus(self.buses[0])
        self.doCleanups()
        status = self.rig.stop()
        self.assertEqual(status, {"bridge": 0, "sim": 0}, "both end cleanly on SIGTERM")

    def open_bus(self, **kwargs):
        bus = can.Bus(interface="slcan", channel=self.rig.link, bitrate=500000, sleep_after_open=0, **kwargs)
        self.buses.append(bus)
        return bus

    def close_bus(self, bus):
        self.buses.remove(bus)
        bus.shutdown()

    def receive(self, bus, arbitration_id, seconds=ANSWER_S):
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            msg = bus.recv(0.1)
            if msg is not None and msg.arbitration_id == arbitration_id:
                return msg
        return None

    def test_frames_from_python_can_appear_on_the_bus(self):
        bus = self.open_bus()
        bus.send(can.Message(arbitration_id=0x123, data=[1, 2, 3], is_extended_id=False))
        bus.send(can.Message(arbitration_id=0x1ABCDE12, data=[0xDE, 0xAD, 0xBE, 0xEF, 0, 1, 2, 3],
                             is_extended_id=True))
        bus.send(can.Message(arbitration_id=0x7FF, data=[], is_extended_id=False))
        wanted = [("hs", "123#010203"), ("hs", "1ABCDE12#DEADBEEF00010203"), ("hs", "7FF#")]
        end = time.monotonic() + ANSWER_S
        while time.monotonic() < end and not all(w in self.rig.bus_frames() for w in wanted):
            time.sleep(0.05)
        frames = self.rig.bus_frames()
        sent = [f for f in frames if f in wanted]
        self.assertEqual(sent, wanted, "each frame once, in order")

    def test_a_raw_single_frame_request_is_answered(self):
        bus = self.open_bus()
        bus.send(can.Message(arbitration_id=ENGINE_REQUEST, data=SESSION_REQUEST, is_extended_id=False))
        answer = self.receive(bus, ENGINE_ANSWER)
        self.assertIsNotNone(answer, "the engine's answer reaches python-can")
        self.assertFalse(answer.is_extended_id)
        self.assertEqual(list(answer.data), SESSION_ANSWER)
        # The first frame of a segmented answer (the VIN, 20 bytes) comes as it is.
        bus.send(can.Message(arbitration_id=ENGINE_REQUEST, data=[0x03, 0x22, 0xF1, 0x90, 0xAA, 0xAA, 0xAA, 0xAA],
                             is_extended_id=False))
        first = self.receive(bus, ENGINE_ANSWER)
        self.assertIsNotNone(first)
        self.assertEqual(list(first.data), [0x10, 0x14, 0x62, 0xF1, 0x90, 0x56, 0x58, 0x4C])

    def test_background_frames_arrive_in_order_with_increasing_stamps(self):
        # Through python-can: in order, none lost (the counter byte), receive
        # times increasing.
        bus = self.open_bus()
        got = []
        end = time.monotonic() + 3 * ANSWER_S
        while len(got) < 60 and time.monotonic() < end:
            msg = bus.recv(0.1)
            if msg is not None and msg.arbitration_id == BACKGROUND_ID:
                got.append(msg)
        self.assertEqual(len(got), 60)
        for a, b in zip(got, got[1:]):
            self.assertEqual((a.data[7] + 1) % 256, b.data[7], "consecutive, nothing lost or reordered")
            self.assertLessEqual(a.timestamp, b.timestamp)
        self.close_bus(bus)

        # The interface's own stamps with Z1: increasing by the period.
        term = Terminal(self.rig.link)
        self.addCleanup(term.close)
        self.assertEqual(term.ask("C") + term.ask("Z1"), ["\r", "\r"])
        term.send("O")
        lines = frame_lines(term.until(lambda t: len(frame_lines(t, "t0C9")) >= 60, 3 * ANSWER_S), "t0C9")
        self.assertGreaterEqual(len(lines), 60)
        stamps = []
        for line in lines:
            self.assertRegex(line, r"^t0C98[0-9A-F]{16}[0-9A-F]{4}\r$")
            stamps.append(int(line[-5:-1], 16))
        for a, b in zip(stamps, stamps[1:]):
            step = (b - a) % STAMP_WRAP_MS
            self.assertTrue(BACKGROUND_PERIOD_MS - 2 <= step <= BACKGROUND_PERIOD_MS + 2, f"{a} -> {b}")

    def test_s_commands_change_the_channel_rate(self):
        term = Terminal(self.rig.link)
        self.addCleanup(term.close)
        # hs runs 125, 250 and 500 kbit/s: the others are refused.
        self.assertEqual(term.ask("S0") + term.ask("S3") + term.ask("S8"), ["\a", "\a", "\a"])
        # At 125 kbit/s nothing of the 500 kbit/s vehicle is heard, and a
        # request gets no answer.
        self.assertEqual(term.ask("S4"), ["\r"])
        term.send("O")
        term.send("t7E08" + "".join(f"{b:02X}" for b in SESSION_REQUEST))
        self.assertEqual(term.until(lambda t: len(t) >= 2), ["\r", "\r"])
        self.assertEqual(term.tokens(0.5), [])
        self.assertEqual(term.ask("S6"), ["\a"], "no rate change while open")
        self.assertEqual(term.ask("C"), ["\r"])
        # Back at 500 kbit/s both come through.
        self.assertEqual(term.ask("S6"), ["\r"])
        term.send("O")
        term.send("t7E08" + "".join(f"{b:02X}" for b in SESSION_REQUEST))
        answer = "t7E88" + "".join(f"{b:02X}" for b in SESSION_ANSWER) + "\r"
        tokens = term.until(lambda t: answer in t and frame_lines(t, "t0C98"))
        # The answers to O and t, with the frames the open channel hears around them.
        self.assertEqual([t for t in tokens if not t.startswith("t")], ["\r", "\r"])
        self.assertIn(answer, tokens)
        self.assertTrue(frame_lines(tokens, "t0C98"))

    def test_acceptance_code_and_mask_pass_only_matching_frames(self):
        term = Terminal(self.rig.link)
        self.addCleanup(term.close)
        # Standard identifiers sit in bits 21-31; a set mask bit is "any".
        self.assertEqual(term.ask(f"M{ENGINE_ANSWER << 21:08X}") + term.ask("m001FFFFF"), ["\r", "\r"])
        term.send("O")
        term.send("X1")
        term.send("t7E08" + "".join(f"{b:02X}" for b in SESSION_REQUEST))
        tokens = term.until(lambda t: len(t) >= 4) + term.tokens(0.5)
        self.assertEqual(tokens, ["\r", "\r", "z\r", "t7E88" + "".join(f"{b:02X}" for b in SESSION_ANSWER) + "\r"])
        self.assertEqual(term.ask("M00000000"), ["\a"], "not while open")

    def test_malformed_and_refused_lines_get_the_bell_and_change_nothing(self):
        term = Terminal(self.rig.link)
        self.addCleanup(term.close)
        for line in ["t12", "t7E0802100100000000", "t8001FF", "T200000000", "S9", "X", "Z2", "M123",
                     "Q", "", "o", "r1230", "R123456780", "L", "F", "t1230",
                     "T" + "0" * 40]:
            self.assertEqual(term.ask(line), ["\a"], repr(line))
        # Still closed: nothing heard, and a valid line is taken again.
        self.assertEqual(term.tokens(0.3), [])
        self.assertEqual(term.ask("V"), ["V5360\r"])
        self.assertEqual(term.ask("N"), [f"N{PORT:04X}\r"])
        term.send("O")
        tokens = term.until(lambda t: frame_lines(t, "t0C98"))
        self.assertEqual(tokens[0], "\r")
        self.assertTrue(frame_lines(tokens, "t0C98"))
        # Open now, F answers the status: nothing lost.
        term.send("F")
        self.assertIn("F00\r", term.until(lambda t: "F00\r" in t))

    def test_frames_lost_before_the_bridge_set_the_overrun_flag(self):
        self.assertEqual(self.rig.stop(), {"bridge": 0, "sim": 0})
        self.rig = Rig(SATURATED)
        term = Terminal(self.rig.link)
        self.addCleanup(term.close)
        self.assertEqual(term.ask("O")[:1], ["\r"])
        # A client that does not read: the terminal and the bridge's lines
        # fill, the bridge stops taking frames, and the library's queue and the
        # interface's buffer overflow behind it. The bridge learns of it once
        # it takes frames again, after the client has caught up.
        time.sleep(4)
        term.tokens(2)
        term.send("F")
        tokens = term.until(lambda t: any(x.startswith("F") for x in t), 3 * ANSWER_S)
        flags = [x for x in tokens if x.startswith("F")]
        self.assertEqual(len(flags), 1)
        self.assertTrue(int(flags[0][1:3], 16) & OVERRUN_FLAG, flags[0])

    def test_a_client_that_went_leaves_no_line_and_no_frames_to_the_next(self):
        first = Terminal(self.rig.link)
        self.assertEqual(first.ask("Z1"), ["\r"])
        self.assertEqual(first.ask("O")[:1], ["\r"])
        first.until(lambda t: frame_lines(t, "t0C98"))
        # An unfinished line, and frames left unread while it is open and
        # after it has gone.
        first.port.write(b"t12")
        time.sleep(1)
        first.close()
        time.sleep(1)
        # Not through Terminal, which drops what came before it asks.
        port = serial.Serial(self.rig.link, timeout=0.05)
        self.addCleanup(port.close)
        port.write(b"V\r")
        data = b""
        end = time.monotonic() + 0.5
        while time.monotonic() < end:
            data += port.read(4096)
        tokens = re.findall(rb"[^\r\a]*[\r\a]", data)
        answers = [t for t in tokens if not t.startswith(b"t")]
        self.assertEqual(answers[:1], [b"V5360\r"], "the first command is not joined to the old line")
        # Only frames heard since this client came: their stamps (ms) span
        # well under the two seconds the old ones would.
        stamps = [int(t[-5:-1], 16) for t in tokens if t.startswith(b"t0C98")]
        self.assertTrue(stamps)
        self.assertLess((max(stamps) - min(stamps)) % STAMP_WRAP_MS, 900, stamps)
        self.assertLess(len(data), 8000)
        port.write(b"F\r")
        end = time.monotonic() + ANSWER_S
        while b"\rF" not in b"\r" + data and time.monotonic() < end:
            data += port.read(4096)
        flags = re.findall(rb"(?:^|\r)F([0-9A-F]{2})\r", data)
        self.assertEqual(len(flags), 1, data[-200:])
        self.assertTrue(int(flags[0], 16) & OVERRUN_FLAG, "the frames nobody took count as lost")


if __name__ == "__main__":
    if len(sys.argv) < 3:
        print(__doc__)
        sys.exit(2)
    SIM, BRIDGE = sys.argv[1], sys.argv[2]
    unittest.main(argv=[sys.argv[0]] + sys.argv[3:], verbosity=2)
