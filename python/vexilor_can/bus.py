"""The Vexilor as a python-can interface: `can.Bus(interface="vexilor",
channel="hs", bitrate=500000)`.

One CAN channel of the interface through the J2534-1 04.04 front end's
exported operations (vexilor_can.j2534): the channel is connected for both
identifier kinds, its filters and periodic messages are the interface's own,
and received frames come in batches, one read call taking every frame the
library has queued. The bus runs no thread of its own; python-can's periodic
thread is used only for what the interface cannot send itself.
"""
import atexit
import collections
import ctypes
import functools
import logging
import threading
import time
import weakref

import can
from can.broadcastmanager import ModifiableCyclicTaskABC, RestartableCyclicTaskABC

from vexilor_can import j2534

LOG = logging.getLogger("can.vexilor")

# The interface's three CAN buses: the protocol ID that connects raw CAN on
# each, the rate a channel starts with and the rates the front end takes.
Bus = collections.namedtuple("Bus", "name protocol default_rate rates")
BUSES = {
    "hs": Bus("hs", j2534.CAN, 500000, (125000, 250000, 500000)),
    "ms": Bus("ms", j2534.CAN_PS, 125000, (83333, 95238, 125000, 250000, 500000)),
    "sw": Bus("sw", j2534.SW_CAN_PS, 33333, (33300, 33333, 83333)),
}

READ_BATCH = 256            # messages per read call
READ_SLICE_MS = 100         # the longest wait of one read
SEND_WAIT_MS = 1000         # how long a frame may wait for the bus (send without timeout)
WRITE_EXTRA_MS = 500        # PassThruWriteMsgs gives each frame its Timeout less this
WRITE_MIN_MS = 1500         # ... and takes no Timeout below this
ECHO_MARGIN_S = 0.5         # the line's and the library's time on top of the bus's
LOCK_POLL_S = 0.01          # how often a sender waiting for its echo looks again
MAX_DATA = 8
# The library's reads do not notice a port that has gone (they find the
# queue empty): after this long without a frame the interface is asked for
# its battery voltage, which fails at once when it is gone.
QUIET_CHECK_S = 1.0
# A step between two consecutive time stamps shorter than this is taken as
# it stands; a longer one (or a wrap of the interface's count) is placed by
# the host's clock.
STAMP_STEP_US = 60 * 1000 * 1000
SILENCE_S = 20 * 60


class VexilorError(can.CanError):
    """A failed call of the library: `status` is its J2534 status (also
    `error_code`), `status_name` its name, `library_text` what
    PassThruGetLastError said."""

    def __init__(self, call, status, library_text):
        self.call = call
        self.status = status
        self.status_name = j2534.status_name(status)
        self.library_text = library_text
        text = f"{call} failed: {self.status_name}"
        if library_text:
            text += f": {library_text}"
        super().__init__(text, status)


class VexilorInitializationError(VexilorError, can.CanInitializationError):
    """The interface could not be opened or its channel connected."""


class VexilorOperationError(VexilorError, can.CanOperationError):
    """A call on an open bus failed (a lost interface among others)."""


class VexilorSendTimeout(VexilorOperationError, can.CanTimeoutError):
    """A frame did not leave the bus in time (no node acknowledged it)."""


class _InterfaceClock:
    """The interface's time stamps on the host's clock: the interface's timer
    is restarted at connect, when the host's time is taken as its zero. The
    front end's figure wraps (see j2534.TIMESTAMP_MODULUS); short steps are
    followed as they are, anything else is placed where the host's clock
    says the interface's count must be."""

    def __init__(self):
        self.wall_zero = time.time()
        self.mono_zero = time.monotonic()
        self.last_raw = None
        self.last_mono = self.mono_zero
        self.last_us = 0

    def seconds(self, raw):
        last = self.last_raw
        now = time.monotonic()
        # A short step is the step, unless the host saw so long a silence
        # that the figure may have wrapped in between.
        if last is not None and now - self.last_mono < SILENCE_S:
            step = (raw - last) % j2534.TIMESTAMP_MODULUS
            if step < STAMP_STEP_US:
                self.last_us += step
            elif j2534.TIMESTAMP_MODULUS - step < STAMP_STEP_US:
                self.last_us -= j2534.TIMESTAMP_MODULUS - step
            else:
                last = None
        else:
            last = None
        if last is None:
            self.last_us = self._placed(raw, now)
        self.last_raw = raw
        self.last_mono = now
        return self.wall_zero + self.last_us * 1e-6

    def _placed(self, raw, now):
        """The count of microseconds since the restart nearest the host's
        clock that the front end shows as `raw`."""
        expected = (now - self.mono_zero) * 1e6
        period = j2534.INTERFACE_COUNT_US
        laps = int(expected // period)
        best = None
        for lap in (laps - 1, laps, laps + 1):
            if lap < 0:
                continue
            turn = raw
            while turn < period:
                candidate = lap * period + turn
                if best is None or abs(candidate - expected) < abs(best - expected):
                    best = candidate
                turn += j2534.TIMESTAMP_MODULUS
        return best


class VexilorPeriodicTask(ModifiableCyclicTaskABC, RestartableCyclicTaskABC):
    """A periodic message the interface itself sends (one message, an
    interval of PERIODIC_MIN_MS to PERIODIC_MAX_MS whole milliseconds).
    `modify_data` replaces it: the interface's message is stopped and started
    again with the new data, so the next frame may come a little sooner or
    later than the interval."""

    def __init__(self, bus, message, interval_ms):
        super().__init__(message, interval_ms / 1000)
        self._bus = bus
        self._interval_ms = interval_ms
        self._msg_id = None
        self.start()

    def start(self):
        if self._msg_id is None:
            self._msg_id = self._bus._start_periodic(self.messages[0], self._interval_ms)

    def stop(self):
        msg_id, self._msg_id = self._msg_id, None
        if msg_id is not None:
            self._bus._stop_periodic(msg_id)

    def modify_data(self, messages):
        messages = self._check_and_convert_messages(messages)
        self._check_modified_messages(messages)
        self._bus._check_sendable(messages[0])
        running = self._msg_id is not None
        if running:
            self.stop()
        self.messages = messages
        if running:
            self.start()


def _log_close_failure(call, status, text):
    """A lost interface cannot be disconnected: said quietly, since the
    call that found it lost has raised already."""
    level = logging.DEBUG if status == j2534.ERR_DEVICE_NOT_CONNECTED else logging.WARNING
    LOG.log(level, "%s", VexilorOperationError(call, status, text))


def _shutdown_at_exit(ref):
    bus = ref()
    if bus is not None:
        bus.shutdown()


class VexilorBus(can.BusABC):
    """One CAN bus of the Vexilor.

    :param channel: "hs" (high-speed, default), "ms" (medium-speed) or "sw"
        (single-wire).
    :param bitrate: bit/s; the bus's default when left out (500000, 125000,
        33333). A rate the bus cannot run raises ValueError.
    :param port: the interface's COM port, "COM3" or its number 3 (through
        can.Bus give the number: python-can takes `port` for a number); by
        default the library searches the ports.
    :param library: the front end to load; by default the one the
        registration named "Vexilor" names (~/.passthru/ or
        $VEXILOR_PASSTHRU_DIR on Linux, PassThruSupport.04.04 in the registry
        on Windows).
    :param receive_own_messages: frames sent by this bus are received too
        (with is_rx False), once they have left the bus.
    :param can_filters: python-can's filters, set as the interface's pass
        filters while they fit its filter slots, else matched by python-can.
    """

    def __init__(self, channel="hs", can_filters=None, bitrate=None, port=None, library=None,
                 receive_own_messages=False, **kwargs):
        channel = "hs" if channel is None else str(channel)
        bus = BUSES.get(channel)
        if bus is None:
            raise ValueError(f"there is no bus {channel!r} (hs, ms or sw)")
        rate = bus.default_rate if bitrate is None else int(bitrate)
        if rate not in bus.rates:
            raise ValueError(f"the {channel} bus cannot run at {rate} bit/s "
                             f"({', '.join(str(r) for r in bus.rates)})")
        self._bus = bus
        self.channel = channel
        self._rate = rate
        self._receive_own = bool(receive_own_messages)
        self._device_id = None
        self._channel_id = None
        self._closed = False
        self._filter_ids = []
        self._hw_filtered = False
        self._pending = collections.deque()
        self._rx_lock = threading.Lock()
        self._tx_lock = threading.Lock()
        self._echo_lock = threading.Lock()
        self._awaited = collections.Counter()
        self._echoed = collections.Counter()
        self.overflows = 0
        self._lib, self._library_path = self._load(library)
        self._batch = (j2534.PASSTHRU_MSG * READ_BATCH)()
        self._raw = memoryview((ctypes.c_ubyte * ctypes.sizeof(self._batch)).from_buffer(self._batch))
        self._tx = j2534.PASSTHRU_MSG()
        self._count = ctypes.c_ulong()
        self._read = self._lib.PassThruReadMsgs
        if isinstance(port, int) and not isinstance(port, bool):
            port = f"COM{port}"
        try:
            self._open(port)
            super().__init__(channel, can_filters=can_filters, **kwargs)
        except BaseException:
            self._close_device()
            raise
        self._at_exit = functools.partial(_shutdown_at_exit, weakref.ref(self))
        atexit.register(self._at_exit)

    # --- opening and closing -------------------------------------------------

    @staticmethod
    def _load(library):
        where = None
        if library is None:
            library, where = j2534.registered_library()
            if library is None:
                raise can.CanInitializationError(
                    f"no Vexilor registration found (looked in {where}; "
                    "`vexilor register` writes one), and no library= given")
        try:
            return j2534.load(library), library
        except (OSError, AttributeError) as e:
            named = f" (named by {where})" if where else ""
            raise can.CanInitializationError(f"cannot load {library}{named}: {e}") from e

    def _failed(self, call, status, error=VexilorOperationError):
        return error(call, status, j2534.last_error(self._lib))

    def _open(self, port):
        lib = self._lib
        device = ctypes.c_ulong()
        name = port.encode() if port else None
        status = lib.PassThruOpen(name, ctypes.byref(device))
        if status != j2534.STATUS_NOERROR:
            raise self._failed(f"PassThruOpen({port or 'any port'})", status, VexilorInitializationError)
        self._device_id = device.value
        channel = ctypes.c_ulong()
        status = lib.PassThruConnect(self._device_id, self._bus.protocol, j2534.CAN_ID_BOTH,
                                     self._rate, ctypes.byref(channel))
        if status != j2534.STATUS_NOERROR:
            raise self._failed(f"PassThruConnect({self.channel}, {self._rate} bit/s)", status,
                               VexilorInitializationError)
        self._channel_id = channel.value
        # The interface's echoes tell when a frame has left the bus.
        self._set_config(j2534.LOOPBACK, 1, VexilorInitializationError)
        self._ioctl(self._device_id, j2534.TIMESTAMP_USEC, "TIMESTAMP_USEC", VexilorInitializationError)
        self._ioctl(self._device_id, j2534.RESET_TIMER, "RESET_TIMER", VexilorInitializationError)
        self._clock = _InterfaceClock()
        self._quiet_since = time.monotonic()
        firmware, dll, api = (ctypes.create_string_buffer(j2534.TEXT_SIZE) for _ in range(3))
        status = lib.PassThruReadVersion(self._device_id, firmware, dll, api)
        if status != j2534.STATUS_NOERROR:
            raise self._failed("PassThruReadVersion", status, VexilorInitializationError)
        self.firmware_version = firmware.value.decode(errors="replace")
        self.library_version = dll.value.decode(errors="replace")
        where = f" on {port}" if port else ""
        self.channel_info = (f"Vexilor {self.channel} bus at {self._rate} bit/s{where}, "
                             f"firmware {self.firmware_version}, library {self.library_version}")

    def _ioctl(self, target, control, name, error=VexilorOperationError):
        status = self._lib.PassThruIoctl(target, control, None, None)
        if status != j2534.STATUS_NOERROR:
            raise self._failed(f"PassThruIoctl({name})", status, error)

    def _set_config(self, parameter, value, error=VexilorOperationError):
        entry = j2534.SCONFIG(parameter, value)
        config = j2534.SCONFIG_LIST(1, ctypes.pointer(entry))
        status = self._lib.PassThruIoctl(self._channel_id, j2534.SET_CONFIG, ctypes.byref(config), None)
        if status != j2534.STATUS_NOERROR:
            raise self._failed(f"PassThruIoctl(SET_CONFIG {parameter})", status, error)

    def _close_device(self):
        """Disconnect and close, whatever state the interface is in: the
        library stops every periodic message and filter of the channel."""
        lib = self._lib
        if self._channel_id is not None:
            channel, self._channel_id = self._channel_id, None
            status = lib.PassThruDisconnect(channel)
            if status != j2534.STATUS_NOERROR:
                _log_close_failure("PassThruDisconnect", status, j2534.last_error(lib))
        if self._device_id is not None:
            device, self._device_id = self._device_id, None
            status = lib.PassThruClose(device)
            if status != j2534.STATUS_NOERROR:
                _log_close_failure("PassThruClose", status, j2534.last_error(lib))

    def shutdown(self):
        """Stops the periodic messages, disconnects the channel and closes
        the interface; again and again is harmless."""
        if self._closed:
            return
        self._closed = True
        atexit.unregister(self._at_exit)
        try:
            super().shutdown()
        except can.CanError as e:   # a lost interface: the close below says so too
            LOG.warning("stopping the periodic messages: %s", e)
        finally:
            self._close_device()

    def _check_open(self):
        if self._closed or self._channel_id is None:
            raise can.CanOperationError("the Vexilor bus is shut down")

    # --- receiving -------------------------------------------------------------

    def _fill(self, wait_ms):
        """One batch from the library into the pending messages: what it
        holds at once, else the first message within wait_ms. Called with
        the read lock held."""
        count = self._count
        count.value = READ_BATCH
        status = self._read(self._channel_id, self._batch, ctypes.byref(count), 0)
        if count.value == 0 and wait_ms > 0 and status in (j2534.ERR_BUFFER_EMPTY, j2534.STATUS_NOERROR):
            count.value = 1
            status = self._read(self._channel_id, self._batch, ctypes.byref(count), int(wait_ms))
        if status == j2534.ERR_BUFFER_OVERFLOW:
            self.overflows += 1
            LOG.warning("frames were lost: the library's receive queue overflowed (%d times so far)",
                        self.overflows)
        elif status not in (j2534.STATUS_NOERROR, j2534.ERR_BUFFER_EMPTY, j2534.ERR_TIMEOUT):
            raise self._failed("PassThruReadMsgs", status)
        if count.value:
            self._quiet_since = time.monotonic()
            self._convert(count.value)
        elif time.monotonic() - self._quiet_since >= QUIET_CHECK_S:
            self._check_interface()

    def _check_interface(self):
        millivolts = ctypes.c_ulong()
        status = self._lib.PassThruIoctl(self._device_id, j2534.READ_VBATT, None, ctypes.byref(millivolts))
        if status != j2534.STATUS_NOERROR:
            raise self._failed("PassThruIoctl(READ_VBATT), the check of a quiet interface", status)
        self._quiet_since = time.monotonic()

    def _convert(self, n):
        raw = self._raw
        header = j2534.MSG_HEADER.unpack_from
        size_of, offset = j2534.MSG_SIZE, j2534.MSG_DATA_OFFSET
        clock = self._clock.seconds
        pending = self._pending
        name = self.channel
        for i in range(n):
            base = i * size_of
            _, rx_status, _, stamp, size, _ = header(raw, base)
            if size < j2534.CAN_ID_BYTES or size > j2534.CAN_ID_BYTES + MAX_DATA:
                continue
            start = base + offset
            extended = bool(rx_status & j2534.CAN_29BIT_ID)
            ident = int.from_bytes(raw[start:start + j2534.CAN_ID_BYTES], "big")
            ident &= j2534.CAN_MAX_ID_29 if extended else j2534.CAN_MAX_ID_11
            data = bytes(raw[start + j2534.CAN_ID_BYTES:start + size])
            timestamp = clock(stamp)
            if rx_status & j2534.TX_MSG_TYPE:
                self._note_echo((ident, extended, data))
                if not self._receive_own:
                    continue
                rx = False
            else:
                rx = True
            pending.append(can.Message(timestamp=timestamp, arbitration_id=ident,
                                       is_extended_id=extended, dlc=len(data), data=data,
                                       channel=name, is_rx=rx))

    def _recv_internal(self, timeout):
        pending = self._pending
        if not pending:
            self._check_open()
            # A slice at a time (python-can's recv calls again while its
            # time lasts), so other threads' calls get the read lock.
            wait_ms = READ_SLICE_MS if timeout is None else min(READ_SLICE_MS, max(0, int(timeout * 1000)))
            if not self._rx_lock.acquire(timeout=-1 if timeout is None else timeout):
                return None, False
            try:
                if not pending:
                    self._fill(wait_ms)
            finally:
                self._rx_lock.release()
            if not pending:
                return None, False
        try:
            msg = pending.popleft()
        except IndexError:   # another reader took it
            return None, False
        return msg, self._hw_filtered and msg.is_rx

    # --- sending ---------------------------------------------------------------

    def _check_sendable(self, msg):
        if msg.is_remote_frame:
            raise can.CanInterfaceNotImplementedError("the Vexilor sends no remote frames")
        if msg.is_fd:
            raise can.CanInterfaceNotImplementedError("the Vexilor sends no CAN FD frames")
        if msg.is_error_frame:
            raise can.CanInterfaceNotImplementedError("the Vexilor sends no error frames")
        limit = j2534.CAN_MAX_ID_29 if msg.is_extended_id else j2534.CAN_MAX_ID_11
        if not 0 <= msg.arbitration_id <= limit:
            raise ValueError(f"identifier 0x{msg.arbitration_id:X} does not fit "
                             f"{'29' if msg.is_extended_id else '11'} bits")
        if len(msg.data) > MAX_DATA:
            raise ValueError(f"{len(msg.data)} data bytes: a CAN frame carries {MAX_DATA} at most")

    def _note_echo(self, key):
        with self._echo_lock:
            if self._awaited[key] > 0:
                self._awaited[key] -= 1
                self._echoed[key] += 1

    def _take_echo(self, key, give_up=False):
        with self._echo_lock:
            if self._echoed[key] > 0:
                self._echoed[key] -= 1
                return True
            if give_up:
                self._awaited[key] -= 1
                if self._awaited[key] <= 0:
                    del self._awaited[key]
            return False

    def send(self, msg, timeout=None):
        """Sends one frame and waits until it has left the bus (its echo from
        the interface is back): at most `timeout` seconds, or as long as the
        interface keeps trying (SEND_WAIT_MS) when None; 0 does not wait."""
        self._check_open()
        self._check_sendable(msg)
        data = bytes(msg.data)
        key = (msg.arbitration_id, bool(msg.is_extended_id), data)
        wait = timeout is None or timeout > 0
        allowance_ms = SEND_WAIT_MS if timeout is None else max(1, int(timeout * 1000))
        if wait:
            with self._echo_lock:
                self._awaited[key] += 1
        with self._tx_lock:
            j2534.set_can_message(self._tx, self._bus.protocol, msg.arbitration_id,
                                  msg.is_extended_id, data)
            count = ctypes.c_ulong(1)
            status = self._lib.PassThruWriteMsgs(self._channel_id, self._tx, ctypes.byref(count),
                                                 max(WRITE_MIN_MS, allowance_ms + WRITE_EXTRA_MS))
            if status != j2534.STATUS_NOERROR or count.value != 1:
                if wait:
                    self._take_echo(key, give_up=True)
                raise self._failed(f"PassThruWriteMsgs({msg.arbitration_id:X}#{data.hex().upper()})", status)
        if not wait:
            return
        deadline = time.monotonic() + allowance_ms / 1000 + ECHO_MARGIN_S
        while not self._take_echo(key):
            left = deadline - time.monotonic()
            if left <= 0:
                if self._take_echo(key, give_up=True):
                    return
                raise VexilorSendTimeout(
                    f"PassThruWriteMsgs({msg.arbitration_id:X}#{data.hex().upper()})", j2534.ERR_TIMEOUT,
                    f"the frame did not leave the bus within {allowance_ms} ms (does any node acknowledge it?)")
            if self._rx_lock.acquire(timeout=min(left, LOCK_POLL_S)):
                try:
                    self._check_open()
                    self._fill(min(left * 1000, READ_SLICE_MS))
                finally:
                    self._rx_lock.release()

    def flush_tx_buffer(self):
        """Drops the frames the interface has not sent yet."""
        self._check_open()
        self._ioctl(self._channel_id, j2534.CLEAR_TX_BUFFER, "CLEAR_TX_BUFFER")

    # --- periodic messages -------------------------------------------------------

    def _send_periodic_internal(self, msgs, period, duration=None):
        msgs = ModifiableCyclicTaskABC._check_and_convert_messages(msgs)
        for m in msgs:
            self._check_sendable(m)
        interval_ms = round(period * 1000)
        whole = abs(interval_ms - period * 1000) < 1e-6 * max(1.0, period * 1000)
        if (len(msgs) == 1 and duration is None and whole
                and j2534.PERIODIC_MIN_MS <= interval_ms <= j2534.PERIODIC_MAX_MS):
            try:
                return VexilorPeriodicTask(self, msgs[0], interval_ms)
            except VexilorOperationError as e:
                if e.status != j2534.ERR_EXCEEDED_LIMIT:
                    raise
                LOG.info("every periodic slot of the interface is in use: python-can sends it")
        return super()._send_periodic_internal(msgs, period, duration)

    def _start_periodic(self, msg, interval_ms):
        self._check_open()
        record = j2534.PASSTHRU_MSG()
        j2534.set_can_message(record, self._bus.protocol, msg.arbitration_id, msg.is_extended_id, msg.data)
        msg_id = ctypes.c_ulong()
        status = self._lib.PassThruStartPeriodicMsg(self._channel_id, record, ctypes.byref(msg_id), interval_ms)
        if status != j2534.STATUS_NOERROR:
            raise self._failed(f"PassThruStartPeriodicMsg({msg.arbitration_id:X}, {interval_ms} ms)", status)
        return msg_id.value

    def _stop_periodic(self, msg_id):
        if self._channel_id is None:
            return   # closed: the library stopped it with the channel
        status = self._lib.PassThruStopPeriodicMsg(self._channel_id, msg_id)
        if status != j2534.STATUS_NOERROR:
            raise self._failed(f"PassThruStopPeriodicMsg({msg_id})", status)

    # --- filters -------------------------------------------------------------------

    def _apply_filters(self, filters):
        """The filters as the interface's pass filters (python-can's
        matching when they do not fit its slots). Starting or stopping a
        filter empties the channel's receive queue: frames not read yet are
        dropped, as are those this bus holds."""
        self._check_open()
        with self._rx_lock:
            self._stop_filters()
            self._pending = collections.deque(m for m in self._pending if not m.is_rx)
            wanted = _interface_filters(filters)
            try:
                for pattern, mask, extended in wanted:
                    self._start_filter(pattern, mask, extended)
                self._hw_filtered = filters is not None
            except VexilorOperationError as e:
                if e.status != j2534.ERR_EXCEEDED_LIMIT:
                    raise
                LOG.info("%d filters do not fit the interface's filter slots: python-can matches them",
                         len(wanted))
                self._stop_filters()
                for pattern, mask, extended in _interface_filters(None):
                    self._start_filter(pattern, mask, extended)
                self._hw_filtered = False

    def _start_filter(self, pattern, mask, extended):
        mask_msg, pattern_msg = j2534.PASSTHRU_MSG(), j2534.PASSTHRU_MSG()
        j2534.set_can_message(mask_msg, self._bus.protocol, mask, extended)
        j2534.set_can_message(pattern_msg, self._bus.protocol, pattern, extended)
        filter_id = ctypes.c_ulong()
        status = self._lib.PassThruStartMsgFilter(self._channel_id, j2534.PASS_FILTER, mask_msg, pattern_msg,
                                                  None, ctypes.byref(filter_id))
        if status != j2534.STATUS_NOERROR:
            raise self._failed(f"PassThruStartMsgFilter({pattern:X}/{mask:X})", status)
        self._filter_ids.append(filter_id.value)

    def _stop_filters(self):
        while self._filter_ids:
            filter_id = self._filter_ids.pop()
            status = self._lib.PassThruStopMsgFilter(self._channel_id, filter_id)
            if status != j2534.STATUS_NOERROR:
                raise self._failed(f"PassThruStopMsgFilter({filter_id})", status)

    # --- what python-can asks of an interface ---------------------------------------

    @staticmethod
    def _detect_available_configs():
        library, _ = j2534.registered_library()
        if library is None:
            return []
        return [{"interface": "vexilor", "channel": name} for name in BUSES]


def _interface_filters(filters):
    """(pattern, mask, extended) pass filters for python-can's filters: one
    per identifier kind a filter applies to, none for a kind no identifier
    of which can match it. No filters: everything of both kinds."""
    if not filters:
        return [(0, 0, False), (0, 0, True)]
    out = []
    for f in filters:
        kinds = (bool(f["extended"]),) if "extended" in f else (False, True)
        for extended in kinds:
            width = j2534.CAN_MAX_ID_29 if extended else j2534.CAN_MAX_ID_11
            can_id, can_mask = int(f["can_id"]), int(f["can_mask"])
            if can_id & can_mask & ~width:
                continue   # asks for identifier bits this kind does not have
            entry = (can_id & can_mask & width, can_mask & width, extended)
            if entry not in out:
                out.append(entry)
    return out
