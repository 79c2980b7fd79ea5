#!/usr/bin/python3
"""vexilor-sim's own SLCAN devices end to end (vexilor-sim --slcan hs=PATH), with
python-can's slcan interface on them: a python-can script as an ECU of its own
answers a request the tool sends through the interface; python-can's logger
records a session of the tool as a Vector ASC file, and a second vexilor-sim
replaying that file (--replay FILE,bus=hs) answers the same requests alike.

Usage: sim_slcan_e2e.py SIM VEXILOR LIBRARY [unittest arguments]
Exits 77 (skipped) when python-can or pyserial is missing.
"""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

try:
    import can
    import serial  # noqa: F401  (python-can's slcan interface needs it)
except ImportError as missing:
    print(f"skipped: {missing.name} is missing (make deps installs python3-can and python3-serial)")
    sys.exit(77)

SIM = VEXILOR = LIBRARY = None
# Generous: under the memory checker every program runs many times slower.
START_S = 60
ANSWER_S = 5
RUN_S = 60

VIN_ANSWER = "62 F1 90 56 58 4C 53 49 4D 30 30 30 30 30 30 30 30 30 30 31\n"
# The session recorded: the VIN, the longest identifier, a refused request.
SESSION = [["22", "F1", "90"], ["22", "DF", "FC"], ["22", "12", "34"]]


def wrapped(args):
    """The command line under VEXILOR_E2E_WRAPPER (the memory checker)."""
    return os.environ.get("VEXILOR_E2E_WRAPPER", "").split() + args


class Folder:
    """dosdevices/ and passthru/ with the library registered, and the
    programs started in it; everything stopped and removed at the end."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="sim_slcan_e2e.")
        self.env = dict(os.environ,
                        VEXILOR_DOSDEVICES=os.path.join(self.dir, "dosdevices"),
                        VEXILOR_PASSTHRU_DIR=os.path.join(self.dir, "passthru"))
        os.makedirs(self.env["VEXILOR_DOSDEVICES"])
        os.makedirs(self.env["VEXILOR_PASSTHRU_DIR"])
        with open(os.path.join(self.env["VEXILOR_PASSTHRU_DIR"], "vexilor.json"), "w") as f:
            f.write('{"NAME": "Vexilor", "VENDOR": "Vexilor", "FUNCTION_LIB": "%s", "SuppressPopups": 1}\n' % LIBRARY)
        self.procs = []

    def path(self, name):
        return os.path.join(self.dir, name)

    def start(self, args, name, ready=None):
        """Starts a program; waits for its first line on stdout (or `ready` in it)."""
        out = open(self.path(name + ".out"), "w+")
        err = open(self.path(name + ".err"), "w+")
        p = subprocess.Popen(args, env=self.env, stdin=subprocess.DEVNULL, stdout=out, stderr=err)
        self.procs.append((p, name, out, err))
        deadline = time.monotonic() + START_S
        while time.monotonic() < deadline:
            out.seek(0)
            text = out.read()
            if (ready is None and text.endswith("\n")) or (ready is not None and ready in text):
                return p
            if p.poll() is not None:
                break
            time.sleep(0.02)
        err.seek(0)
        raise RuntimeError(f"{name} did not start: {err.read()}")

    def start_sim(self, port, extra, name):
        return self.start(wrapped([SIM, "--link", os.path.join(self.env["VEXILOR_DOSDEVICES"], f"com{port}")] + extra),
                          name)

    def stop(self, name, sig=signal.SIGTERM):
        for entry in self.procs:
            p, n, out, err = entry
            if n != name:
                continue
            if p.poll() is None:
                p.send_signal(sig)
            try:
                status = p.wait(START_S)
            except subprocess.TimeoutExpired:
                p.kill()
                status = p.wait()
            out.close()
            err.close()
            self.procs.remove(entry)
            return status
        return None

    def uds(self, port, tx, rx, data):
        return subprocess.run(wrapped([VEXILOR, "uds", "--port", f"COM{port}", "--tx", tx, "--rx", rx] + data),
                              env=self.env, capture_output=True, text=True, timeout=RUN_S)

    def close(self):
        for _, name, _, _ in list(reversed(self.procs)):
            self.stop(name)
        shutil.rmtree(self.dir, ignore_errors=True)


class SimSlcan(unittest.TestCase):
    def setUp(self):
        self.folder = Folder()
        self.addCleanup(self.folder.close)

    def test_a_python_can_node_answers_the_application(self):
        link = self.folder.path("slcan-hs")
        self.folder.start_sim(7, ["--background", "--slcan", f"hs={link}"], "sim")
        bus = can.Bus(interface="slcan", channel=link, bitrate=500000, sleep_after_open=0)
        try:
            self.node_answers(bus)
        finally:
            bus.shutdown()
        self.assertEqual(self.folder.stop("sim"), 0)

    def node_answers(self, bus):
        # It hears the bus: the background.
        end = time.monotonic() + ANSWER_S
        heard = None
        while heard is None and time.monotonic() < end:
            msg = bus.recv(0.1)
            if msg is not None and msg.arbitration_id == 0x0C9:
                heard = msg
        self.assertIsNotNone(heard, "the simulated bus's frames reach python-can")

        # An ECU of its own on 7E1/7E9, answering 22 01 02 with 62 01 02 AB.
        requests = []
        stop = threading.Event()

        def ecu():
            while not stop.is_set():
                msg = bus.recv(0.05)
                if msg is None or msg.arbitration_id != 0x7E1 or msg.is_extended_id:
                    continue
                requests.append(bytes(msg.data).hex().upper())
                if bytes(msg.data[:4]) == bytes([0x03, 0x22, 0x01, 0x02]):
                    bus.send(can.Message(arbitration_id=0x7E9, is_extended_id=False,
                                         data=[0x04, 0x62, 0x01, 0x02, 0xAB, 0xAA, 0xAA, 0xAA]))

        worker = threading.Thread(target=ecu)
        worker.start()
        try:
            r = self.folder.uds(7, "7E1", "7E9", ["22", "01", "02"])
        finally:
            stop.set()
            worker.join()
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout, "62 01 02 AB\n")
        self.assertEqual(len(requests), 1, "the request once, as the application sent it")
        self.assertTrue(requests[0].startswith("03220102"), requests[0])

    def test_an_asc_file_of_python_cans_logger_replays(self):
        link = self.folder.path("slcan-hs")
        asc = self.folder.path("session.asc")
        self.folder.start_sim(7, ["--background", "--slcan", f"hs={link}"], "sim")
        self.folder.start([sys.executable, "-m", "can.logger", "-i", "slcan", "-c", link, "-b", "500000",
                           "-f", asc, "--sleep-after-open=0"], "logger", ready="Can Logger")
        first = [self.folder.uds(7, "7E0", "7E8", r) for r in SESSION]
        time.sleep(0.5)   # the last frames reach the logger
        self.folder.stop("logger", signal.SIGINT)
        self.assertEqual(self.folder.stop("sim"), 0)
        self.assertEqual([r.returncode for r in first], [0, 0, 5], [r.stderr for r in first])
        self.assertEqual(first[0].stdout, VIN_ANSWER)
        with open(asc) as f:
            text = f.read()
        self.assertTrue(text.startswith("date "), text[:200])
        self.assertIn("End TriggerBlock", text)

        self.folder.start_sim(8, ["--replay", f"{asc},bus=hs"], "replay")
        for r, want in zip(SESSION, first):
            again = self.folder.uds(8, "7E0", "7E8", r)
            self.assertEqual((again.returncode, again.stdout), (want.returncode, want.stdout), " ".join(r))
        unknown = self.folder.uds(8, "7E0", "7E8", ["22", "F1", "86"])
        self.assertEqual((unknown.returncode, unknown.stdout), (5, "7F 22 11 serviceNotSupported\n"))
        self.assertEqual(self.folder.stop("replay"), 0)


if __name__ == "__main__":
    if len(sys.argv) < 4:
        print(__doc__)
        sys.exit(2)
    SIM, VEXILOR, LIBRARY = sys.argv[1], sys.argv[2], sys.argv[3]
    unittest.main(argv=[sys.argv[0]] + sys.argv[4:], verbosity=2)
