#!/usr/bin/python3
"""The python-can interface "vexilor" end to end: python-can (Debian's
python3-can) with the package as installed (its module and .dist-info, found
through PYTHONPATH like any installed package, so python-can finds it by its
entry point), the built 04.04 front end registered with `vexilor register`
in a temporary registration folder, and vexilor-sim with its background
traffic on a pseudo-terminal mapped as COM7 in a temporary dosdevices folder.

Usage: vexilor_can_e2e.py SIM VEXILOR SITE [unittest arguments]
SITE is the folder holding vexilor_can and its .dist-info.
Exits 77 (skipped) when python-can is missing.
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
import unittest.mock

if __name__ == "__main__":
    if len(sys.argv) < 4:
        print(__doc__)
        sys.exit(2)
    SIM, TOOL, SITE = sys.argv[1:4]
    # Before python-can is imported: it reads the entry points once.
    sys.path.insert(0, SITE)

try:
    import can
    import can.interfaces
except ImportError as missing:
    print(f"skipped: {missing.name} is missing (make deps installs python3-can)")
    sys.exit(77)

PYTHON = "/usr/bin/python3"
PORT = 7
# Generous: under the memory checker every program runs many times slower.
START_S = 60
ANSWER_S = 5

ENGINE_REQUEST, ENGINE_ANSWER = 0x7E0, 0x7E8
SESSION_REQUEST = [0x02, 0x10, 0x01, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA]
SESSION_ANSWER = [0x06, 0x50, 0x01, 0x00, 0x32, 0x01, 0xF4, 0xAA]
BACKGROUND_ID = 0x0C9          # every 10 ms on hs, its last byte counting up
BACKGROUND_IDS = {0x0C9, 0x1E5, 0x3C1}
# The interface counts time in steps of 500/115 µs; a stamp and the
# simulator's trace (microseconds) agree within that.
STAMP_TOLERANCE_S = 10e-6
PERIODIC_ID = 0x321
PERIODIC_MS = 50
INTERVAL_TOLERANCE_MS = 2


def wrapped(args):
    """The command line under VEXILOR_E2E_WRAPPER (the memory checker), as the
    other end-to-end tests start their programs."""
    return os.environ.get("VEXILOR_E2E_WRAPPER", "").split() + args


def trace_frames(path, bus="hs"):
    """(seconds, 'ID#DATA') of every frame of `bus` in a bus trace."""
    out = []
    with open(path) as f:
        for line in f:
            m = re.match(r"\((\S+)\) (\S+) (\S+)$", line.strip())
            if m and m.group(2) == bus:
                out.append((float(m.group(1)), m.group(3)))
    return out


def frame_text(msg):
    width = 8 if msg.is_extended_id else 3
    return f"{msg.arbitration_id:0{width}X}#{bytes(msg.data).hex().upper()}"


def contiguous_in(part, whole):
    """The index where `part` lies in `whole` as one unbroken run, or -1."""
    if not part:
        return 0
    for i in range(len(whole) - len(part) + 1):
        if whole[i] == part[0] and whole[i:i + len(part)] == part:
            return i
    return -1


class Rig:
    """A folder with dosdevices/ and passthru/ (the registration written by
    `vexilor register`), vexilor-sim with background traffic and a bus
    trace on COM7, and the process's environment pointing there."""

    def __init__(self, *sim_args):
        self.dir = tempfile.mkdtemp(prefix="vexilor_can_e2e.")
        self.env = dict(os.environ,
                        VEXILOR_DOSDEVICES=os.path.join(self.dir, "dosdevices"),
                        VEXILOR_PASSTHRU_DIR=os.path.join(self.dir, "passthru"),
                        PYTHONPATH=SITE, PYTHONDONTWRITEBYTECODE="1", PYTHONUNBUFFERED="1")
        os.makedirs(self.env["VEXILOR_DOSDEVICES"])
        os.makedirs(self.env["VEXILOR_PASSTHRU_DIR"])
        self.trace = os.path.join(self.dir, "bus.trace")
        self.saved = {k: os.environ.get(k) for k in ("VEXILOR_DOSDEVICES", "VEXILOR_PASSTHRU_DIR")}
        os.environ.update({k: self.env[k] for k in self.saved})
        self.sim = None
        try:
            registered = subprocess.run(wrapped([TOOL, "register"]), env=self.env, capture_output=True,
                                        text=True, timeout=START_S)
            if registered.returncode != 0:
                raise RuntimeError(f"vexilor register: {registered.stderr}")
            self.out = open(os.path.join(self.dir, "sim.out"), "w+")
            self.err = open(os.path.join(self.dir, "sim.err"), "w+")
            self.sim = subprocess.Popen(
                wrapped([SIM, "--link", os.path.join(self.env["VEXILOR_DOSDEVICES"], f"com{PORT}"),
                         "--bus-trace", self.trace, "--background", *sim_args]),
                env=self.env, stdin=subprocess.DEVNULL, stdout=self.out, stderr=self.err)
            deadline = time.monotonic() + START_S
            while time.monotonic() < deadline:
                self.out.seek(0)
                if self.out.read().endswith("\n"):
                    return
                if self.sim.poll() is not None:
                    break
                time.sleep(0.02)
            self.err.seek(0)
            raise RuntimeError(f"vexilor-sim did not start: {self.err.read()}")
        except BaseException:
            self.stop()
            raise

    def frames(self, bus="hs"):
        return trace_frames(self.trace, bus)

    def wait_for(self, texts, seconds=ANSWER_S):
        """The hs trace once every text is in it (or the time is up)."""
        end = time.monotonic() + seconds
        while True:
            frames = [t for _, t in self.frames()]
            if all(t in frames for t in texts) or time.monotonic() > end:
                return frames
            time.sleep(0.05)

    def stop(self):
        """SIGTERM to the simulator: its exit status (0: it ended cleanly)."""
        status = None
        if self.sim is not None:
            if self.sim.poll() is None:
                self.sim.send_signal(signal.SIGTERM)
            try:
                status = self.sim.wait(START_S)
            except subprocess.TimeoutExpired:
                self.sim.kill()
                status = self.sim.wait()
            self.out.close()
            self.err.close()
            self.sim = None
        for k, v in self.saved.items():
            if v is None:
                os.environ.pop(k, None)
            else:
                os.environ[k] = v
        shutil.rmtree(self.dir, ignore_errors=True)
        return status

    def python(self, code, seconds=START_S):
        """A separate Debian python3 with the rig's environment."""
        return subprocess.run([PYTHON, "-c", code], env=self.env, capture_output=True, text=True,
                              timeout=seconds)


class RigCase(unittest.TestCase):
    """A rig per test; the buses a test opens are shut down after it."""
    rig_args = ()

    def setUp(self):
        self.rig = Rig(*self.rig_args)
        self.buses = []

    def tearDown(self):
        for bus in self.buses:
            bus.shutdown()
        self.assertEqual(self.rig.stop(), 0, "the simulator ends cleanly")

    def open_bus(self, **kwargs):
        # python-can takes `port` for a number: the COM port's.
        kwargs.setdefault("port", PORT)
        bus = can.Bus(interface="vexilor", channel=kwargs.pop("channel", "hs"), **kwargs)
        self.buses.append(bus)
        return bus

    def receive(self, bus, arbitration_id, seconds=ANSWER_S):
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            msg = bus.recv(0.1)
            if msg is not None and msg.arbitration_id == arbitration_id:
                return msg
        return None


class VexilorInterface(RigCase):
    def test_the_interface_is_found_by_its_entry_point_and_refuses_what_it_cannot(self):
        self.assertEqual(can.interfaces.BACKENDS.get("vexilor"), ("vexilor_can.bus", "VexilorBus"))
        configs = can.detect_available_configs(interfaces=["vexilor"])
        self.assertEqual(sorted(c["channel"] for c in configs), ["hs", "ms", "sw"])
        bus = self.open_bus()
        self.assertEqual(type(bus).__module__, "vexilor_can.bus")
        self.assertTrue(os.path.realpath(sys.modules["vexilor_can.bus"].__file__).startswith(
            os.path.realpath(SITE)), "the installed module, not the source tree's")
        self.assertIn("hs bus at 500000 bit/s", bus.channel_info)
        bus.shutdown()

        for kwargs, error in [
            ({"channel": "hs", "bitrate": 1000000}, ValueError),
            ({"channel": "hs", "bitrate": 83333}, ValueError),
            ({"channel": "sw", "bitrate": 500000}, ValueError),
            ({"channel": "xx"}, ValueError),
            ({"channel": "hs", "library": os.path.join(self.rig.dir, "none.so")}, can.CanInitializationError),
            ({"channel": "hs", "port": 9}, can.CanInitializationError),
        ]:
            with self.subTest(**kwargs), self.assertRaises(error) as caught:
                self.open_bus(**kwargs)
            if kwargs.get("port") == 9:
                self.assertEqual(caught.exception.status_name, "ERR_DEVICE_NOT_CONNECTED")
                self.assertIn("ERR_DEVICE_NOT_CONNECTED", str(caught.exception))
                self.assertTrue(caught.exception.library_text, "PassThruGetLastError's text")

        # Without a registration: not found, saying where it looked.
        empty = os.path.join(self.rig.dir, "empty")
        os.makedirs(empty)
        os.environ["VEXILOR_PASSTHRU_DIR"] = empty
        self.assertEqual(can.detect_available_configs(interfaces=["vexilor"]), [])
        with self.assertRaises(can.CanInitializationError) as caught:
            self.open_bus()
        self.assertIn(empty, str(caught.exception))

        # Each bus at its own rates.
        for channel, rate in [("ms", 125000), ("ms", 83333), ("sw", 33333), ("sw", 83333)]:
            os.environ["VEXILOR_PASSTHRU_DIR"] = self.rig.env["VEXILOR_PASSTHRU_DIR"]
            with self.subTest(channel=channel, rate=rate):
                bus = self.open_bus(channel=channel, bitrate=rate)
                self.assertIn(f"{channel} bus at {rate} bit/s", bus.channel_info)
                bus.shutdown()

    def test_frames_sent_through_python_can_are_on_the_bus_and_others_are_refused(self):
        bus = self.open_bus()
        sent = [can.Message(arbitration_id=0x123, data=[1, 2, 3], is_extended_id=False),
                can.Message(arbitration_id=0x1ABCDE12, data=[0xDE, 0xAD, 0xBE, 0xEF, 0, 1, 2, 3]),
                can.Message(arbitration_id=0x7FF, data=[], is_extended_id=False)]
        for msg in sent:
            before = time.monotonic()
            bus.send(msg)
            # Waited for until it left: it is on the trace when send returns
            # (the simulator writes the line as the frame ends).
            self.assertIn(frame_text(msg), self.rig.wait_for([frame_text(msg)], 1))
            self.assertLess(time.monotonic() - before, ANSWER_S)
        frames = self.rig.frames()
        texts = [frame_text(m) for m in sent]
        self.assertEqual([t for _, t in frames if t in texts], texts, "each frame once, in order")

        for msg, error in [
            (can.Message(arbitration_id=0x123, is_remote_frame=True, is_extended_id=False),
             can.CanInterfaceNotImplementedError),
            (can.Message(arbitration_id=0x123, is_fd=True, data=bytes(12), is_extended_id=False),
             can.CanInterfaceNotImplementedError),
            (can.Message(arbitration_id=0x800, is_extended_id=False), ValueError),
        ]:
            with self.subTest(msg=str(msg)), self.assertRaises(error):
                bus.send(msg)

    def test_a_raw_single_frame_request_is_answered(self):
        bus = self.open_bus(receive_own_messages=True)
        bus.send(can.Message(arbitration_id=ENGINE_REQUEST, data=SESSION_REQUEST, is_extended_id=False))
        echo = self.receive(bus, ENGINE_REQUEST)
        self.assertIsNotNone(echo, "receive_own_messages: the request once it has left")
        self.assertFalse(echo.is_rx)
        self.assertEqual(list(echo.data), SESSION_REQUEST)
        answer = self.receive(bus, ENGINE_ANSWER)
        self.assertIsNotNone(answer)
        self.assertTrue(answer.is_rx)
        self.assertFalse(answer.is_extended_id)
        self.assertEqual(answer.channel, "hs")
        self.assertEqual(list(answer.data), SESSION_ANSWER)
        self.assertGreater(answer.timestamp, echo.timestamp)

    def test_background_frames_arrive_in_order_with_the_simulators_time_stamps(self):
        bus = self.open_bus()
        got = []
        end = time.monotonic() + 3 * ANSWER_S
        while len(got) < 200 and time.monotonic() < end:
            msg = bus.recv(0.1)
            if msg is not None:
                self.assertLessEqual(msg.timestamp, time.time(), "on the host's clock, not ahead of it")
                self.assertGreater(msg.timestamp, time.time() - 1)
                got.append(msg)
        self.assertEqual(len(got), 200)
        self.assertTrue(all(m.is_rx and m.channel == "hs" for m in got))
        counters = [m.data[7] for m in got if m.arbitration_id == BACKGROUND_ID]
        for a, b in zip(counters, counters[1:]):
            self.assertEqual((a + 1) % 256, b, "consecutive, nothing lost or reordered")
        stamps = [m.timestamp for m in got]
        self.assertEqual(stamps, sorted(stamps), "increasing time stamps")

        # Every frame of the bus, in the bus's order, each stamp as far from
        # the first as the simulator's trace says.
        time.sleep(0.1)
        trace = self.rig.frames()
        texts = [frame_text(m) for m in got]
        start = contiguous_in(texts, [t for _, t in trace])
        self.assertGreaterEqual(start, 0, "the frames received are the bus's, without a gap")
        for i, msg in enumerate(got):
            on_bus = trace[start + i][0] - trace[start][0]
            received = msg.timestamp - got[0].timestamp
            self.assertAlmostEqual(received, on_bus, delta=STAMP_TOLERANCE_S, msg=f"frame {i} {texts[i]}")

    def test_a_hardware_filter_lets_through_only_its_identifiers(self):
        bus = self.open_bus(can_filters=[{"can_id": 0x1E5, "can_mask": 0x7FF, "extended": False}])

        def read(seconds):
            # python-can's hook itself: what the interface lets through, and
            # whether python-can would still have to match it.
            out, end = [], time.monotonic() + seconds
            while time.monotonic() < end:
                msg, filtered = bus._recv_internal(0.1)
                if msg is not None:
                    out.append((msg.arbitration_id, filtered))
            return out

        got = read(1)
        self.assertGreater(len(got), 20)
        self.assertEqual(set(got), {(0x1E5, True)}, "1E5 alone, filtered in the interface")

        # Changed: the interface's filter follows; a request whose answer it
        # passes is still sent (its echo passes any filter).
        bus.set_filters([{"can_id": ENGINE_ANSWER, "can_mask": 0x7FF}])
        bus.send(can.Message(arbitration_id=ENGINE_REQUEST, data=SESSION_REQUEST, is_extended_id=False))
        got = read(1)
        self.assertEqual(got, [(ENGINE_ANSWER, True)])

        # More filters than the interface has slots: python-can matches them.
        many = [{"can_id": 0x700 + i, "can_mask": 0x7FF, "extended": False} for i in range(16)]
        bus.set_filters(many + [{"can_id": BACKGROUND_ID, "can_mask": 0x7FF, "extended": False}])
        got = read(0.5)
        self.assertIn((0x1E5, False), got, "everything comes, unfiltered")
        end, seen = time.monotonic() + 1, set()
        while time.monotonic() < end:
            msg = bus.recv(0.1)
            if msg is not None:
                seen.add(msg.arbitration_id)
        self.assertEqual(seen, {BACKGROUND_ID})

        bus.set_filters(None)
        self.assertTrue(BACKGROUND_IDS <= {i for i, _ in read(0.5)}, "every identifier again")

    def test_a_periodic_message_runs_at_its_interval_changes_and_stops(self):
        bus = self.open_bus()
        task = bus.send_periodic(can.Message(arbitration_id=PERIODIC_ID, data=[1], is_extended_id=False),
                                 PERIODIC_MS / 1000)
        self.assertEqual(type(task).__name__, "VexilorPeriodicTask", "the interface's own")
        time.sleep(1)
        task.modify_data(can.Message(arbitration_id=PERIODIC_ID, data=[2], is_extended_id=False))
        time.sleep(1)
        task.stop()
        time.sleep(0.3)
        stopped = [f for f in self.rig.frames() if f[1].startswith(f"{PERIODIC_ID:03X}#")]
        time.sleep(0.5)
        after = [f for f in self.rig.frames() if f[1].startswith(f"{PERIODIC_ID:03X}#")]
        self.assertEqual(after, stopped, "nothing after stop()")
        texts = [t for _, t in stopped]
        first, second = texts.count("321#01"), texts.count("321#02")
        self.assertTrue(15 <= first <= 22 and 15 <= second <= 22, f"{first} and {second} frames")
        self.assertEqual(texts, ["321#01"] * first + ["321#02"] * second, "changed once, for good")
        for data in ("321#01", "321#02"):
            times = [t for t, text in stopped if text == data]
            for a, b in zip(times, times[1:]):
                self.assertAlmostEqual((b - a) * 1000, PERIODIC_MS, delta=INTERVAL_TOLERANCE_MS)

        # What the interface cannot do, python-can's thread does.
        for period, duration in [(0.002, None), (70.0, None), (0.05, 10.0)]:
            with self.subTest(period=period, duration=duration):
                task = bus.send_periodic(can.Message(arbitration_id=0x322, data=[3], is_extended_id=False),
                                         period, duration)
                self.assertIsInstance(task, can.broadcastmanager.ThreadBasedCyclicSendTask)
                task.stop()
                task.thread.join(1)   # its send in progress ends before the bus does

        # The interface's 32 slots taken, the 33rd goes to python-can too.
        tasks = [bus.send_periodic(can.Message(arbitration_id=0x400 + i, data=[i], is_extended_id=False), 60.0)
                 for i in range(33)]
        kinds = [type(t).__name__ for t in tasks]
        self.assertEqual(kinds, ["VexilorPeriodicTask"] * 32 + ["ThreadBasedCyclicSendTask"])
        bus.stop_all_periodic_tasks()
        tasks[-1].thread.join(1)
        bus.flush_tx_buffer()

    def test_logger_writes_asc_and_blf_files_with_the_frames_of_the_bus(self):
        for suffix in ("asc", "blf"):
            with self.subTest(suffix=suffix):
                path = os.path.join(self.rig.dir, "x." + suffix)
                # Exactly as a user types it: the library finds the interface.
                logger = subprocess.Popen([PYTHON, "-m", "can.logger", "-i", "vexilor", "-c", "hs", "-f", path],
                                          env=self.rig.env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                          text=True)
                connected = logger.stdout.readline()
                self.assertIn("Connected to VexilorBus", connected)
                time.sleep(1.5)
                logger.send_signal(signal.SIGINT)
                out, err = logger.communicate(timeout=START_S)
                self.assertEqual(logger.returncode, 0, err)
                with can.LogReader(path) as reader:
                    logged = list(reader)
                self.assertGreater(len(logged), 100)
                texts = [frame_text(m) for m in logged]
                self.assertGreaterEqual(contiguous_in(texts, [t for _, t in self.rig.frames()]), 0,
                                        "the bus's frames, in order, none missing")
                stamps = [m.timestamp for m in logged]
                self.assertEqual(stamps, sorted(stamps))

    def test_player_puts_the_recorded_frames_on_the_bus_in_order(self):
        path = os.path.join(self.rig.dir, "x.asc")
        recorded = [can.Message(timestamp=100 + 0.05 * i, arbitration_id=0x5A0 + i, data=[i, 0x11, 0x22],
                                is_extended_id=False) for i in range(5)]
        recorded.append(can.Message(timestamp=100.3, arbitration_id=0x18FF00AA, data=[9] * 8))
        with can.ASCWriter(path) as writer:
            for msg in recorded:
                writer.on_message_received(msg)
        played = subprocess.run([PYTHON, "-m", "can.player", "-i", "vexilor", "-c", "hs", path],
                                env=self.rig.env, capture_output=True, text=True, timeout=START_S)
        self.assertEqual(played.returncode, 0, played.stderr)
        texts = [frame_text(m) for m in recorded]
        frames = self.rig.wait_for(texts)
        self.assertEqual([t for t in frames if t in texts], texts)
        if os.environ.get("VEXILOR_E2E_WRAPPER"):
            return   # a simulator under the memory checker takes frames in bursts
        times = [t for t, text in self.rig.frames() if text in texts]
        for i in range(1, len(times)):
            self.assertAlmostEqual(times[i] - times[i - 1], recorded[i].timestamp - recorded[i - 1].timestamp,
                                   delta=0.02, msg="the recorded gaps")

    def test_shutdown_by_a_with_block_and_at_interpreter_exit_stops_the_bus(self):
        # A periodic message left running when the program ends: the bus is
        # closed at exit, and the interface stops sending it.
        for ending in ("with can.Bus(interface='vexilor', channel='hs') as bus:\n"
                       "    bus.send_periodic(can.Message(arbitration_id=0x323, data=[1], is_extended_id=False), 0.02)\n"
                       "    time.sleep(0.5)\n",
                       "bus = can.Bus(interface='vexilor', channel='hs')\n"
                       "bus.send_periodic(can.Message(arbitration_id=0x323, data=[1], is_extended_id=False), 0.02)\n"
                       "time.sleep(0.5)\n"):
            with self.subTest(ending=ending.split("\n")[0]):
                ran = self.rig.python("import time, can\n" + ending)
                self.assertEqual(ran.returncode, 0, ran.stderr)
                time.sleep(0.2)
                before = len([f for f in self.rig.frames() if f[1] == "323#01"])
                time.sleep(0.5)
                after = len([f for f in self.rig.frames() if f[1] == "323#01"])
                self.assertGreater(before, 10)
                self.assertEqual(before, after, "nothing sent after the program ended")


class PulledInterface(RigCase):
    """The simulator's terminal closes after its 300th message to the host,
    a second or two into the session."""
    rig_args = ("--fault", "vanish@300")

    def test_a_pulled_interface_raises_and_does_not_hang(self):
        bus = self.open_bus()
        start = time.monotonic()
        with self.assertRaises(can.CanOperationError) as caught:
            while time.monotonic() - start < START_S:
                bus.recv(0.5)
        self.assertLess(time.monotonic() - start, START_S)
        self.assertIn(caught.exception.status_name, ("ERR_FAILED", "ERR_DEVICE_NOT_CONNECTED"))
        with self.assertRaises(can.CanOperationError):
            bus.send(can.Message(arbitration_id=0x123, data=[1], is_extended_id=False))
        bus.shutdown()   # quietly, at once
        self.buses.remove(bus)


class InterfaceClock(unittest.TestCase):
    """The time stamps' wrap-arounds, which a session reaches only after
    71 minutes (the front end's 32-bit microseconds) and 4.7 hours (the
    interface's 24-bit millisecond count): raw stamps as the front end
    gives them, the host's clock set to where the interface's count is."""

    PERIOD_US = (1 << 24) * 1000
    HOST_ZERO_S = 1000.0
    LATE_US = 300000   # the host reads a frame a little after its stamp

    def raw(self, interface_us):
        return (interface_us % self.PERIOD_US) % (1 << 32)

    def test_stamps_follow_both_wrap_arounds_and_long_silences(self):
        from vexilor_can.bus import _InterfaceClock
        host = [self.HOST_ZERO_S]
        with unittest.mock.patch("time.monotonic", lambda: host[0]):
            for name, steps in [
                ("32-bit microseconds", [(1 << 32) - 700, (1 << 32) + 1300]),
                ("24-bit milliseconds", [self.PERIOD_US - 2500, self.PERIOD_US + 1500, self.PERIOD_US + 9000]),
                ("an hour and a half of silence", [10_000_000, 10_000_000 + (1 << 32) + 5_000_000]),
                ("the first frame after hours", [3 * self.PERIOD_US + 12345, 3 * self.PERIOD_US + 22345]),
                ("a stamp a little earlier", [50_000_000, 49_999_000, 50_001_000]),
            ]:
                with self.subTest(name):
                    host[0] = self.HOST_ZERO_S
                    clock = _InterfaceClock()
                    for us in steps:
                        host[0] = self.HOST_ZERO_S + (us + self.LATE_US) / 1e6
                        seconds = clock.seconds(self.raw(us)) - clock.wall_zero
                        self.assertAlmostEqual(seconds, us / 1e6, delta=1e-6)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]] + sys.argv[4:], verbosity=2)
