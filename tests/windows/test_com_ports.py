"""The real Win32 path under Wine: visa32.dll/visa64.dll and the serial
plug-in drive COM ports that are pseudo-terminals (a pty's slave linked as
$WINEPREFIX/dosdevices/comN), through visa_runner.exe, while this side plays
the instrument on the pty's master and reads the line settings from the
terminal itself.

Run by ctest through scripts/windows-tests.sh, with VISA_RUNNER (the client
beside the DLL it loads), UNDER_WINE and WINEPREFIX set.  What Wine cannot
serve on a pty is covered by the Linux suites (scripts/windows-tests.sh
says what).  Every read here asks for bytes the instrument has sent: a read
finding nothing stays pending under Wine until a byte comes.
"""
import itertools
import os
import select
import subprocess
import termios
import time
import tty

import pytest

VI_SUCCESS = 0x00000000
VI_SUCCESS_MAX_CNT = 0x3FFF0006

VI_ATTR_TERMCHAR_EN = 0x3FFF0038
VI_ATTR_ASRL_BAUD = 0x3FFF0021
VI_ATTR_ASRL_STOP_BITS = 0x3FFF0024
VI_ATTR_ASRL_AVAIL_NUM = 0x3FFF00AC
VI_ATTR_ASRL_END_IN = 0x3FFF00B3
VI_ATTR_ASRL_BREAK_STATE = 0x3FFF01BC
VI_IO_IN_BUF_DISCARD = 64
VI_ASRL_END_NONE = 0

# Windows needs \\.\COMn for ports from 10 up; the tests use those.
_numbers = itertools.count(10)

DEADLINE_S = 10


def _windows_path(path):
    return "Z:" + path.replace("/", "\\")


class Instrument:
    """The far end of a COM port: a pty whose slave Wine opens as COMn."""

    def __init__(self, prefix):
        self.number = next(_numbers)
        self.master, self.slave = os.openpty()
        tty.setraw(self.master)
        self.link = os.path.join(prefix, "dosdevices", "com%d" % self.number)
        if os.path.lexists(self.link):
            os.unlink(self.link)
        os.symlink(os.ttyname(self.slave), self.link)
        self.resource = "ASRL%d::INSTR" % self.number

    def close(self):
        os.unlink(self.link)
        os.close(self.master)
        os.close(self.slave)

    def send(self, data):
        os.write(self.master, data)

    def receive(self, count):
        """Exactly count bytes the port sent, or what came before the deadline."""
        data = b""
        deadline = time.monotonic() + DEADLINE_S
        while len(data) < count and time.monotonic() < deadline:
            ready, _, _ = select.select([self.master], [], [], deadline - time.monotonic())
            if ready:
                data += os.read(self.master, count - len(data))
        return data

    def settings(self):
        return termios.tcgetattr(self.slave)


class Visa:
    """One visa_runner.exe: a line per call, its status first."""

    def __init__(self, scratch):
        env = dict(os.environ)
        env["TESSEL_CONF"] = _windows_path(str(scratch / "visa.ini"))
        env["TESSEL_RUNTIME_DIR"] = _windows_path(str(scratch / "run"))
        self.process = subprocess.Popen(
            [os.environ["UNDER_WINE"], os.environ["VISA_RUNNER"]],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, env=env)
        assert self._answer() == [VI_SUCCESS]

    def _answer(self):
        line = self.process.stdout.readline().split()
        assert line, "visa_runner.exe ended"
        return [int(line[0], 16)] + line[1:]

    def call(self, *words):
        self.process.stdin.write(" ".join(str(w) for w in words) + "\n")
        self.process.stdin.flush()
        return self._answer()

    def status(self, *words):
        return self.call(*words)[0]

    def read(self, count):
        status, data = self.call("read", count)
        return status, b"" if data == "-" else bytes.fromhex(data)

    def write(self, data):
        status, count = self.call("write", data.hex() if data else "-")
        return status, int(count)

    def get(self, attribute):
        status, value = self.call("get", attribute)
        assert status == VI_SUCCESS
        return int(value)

    def close(self):
        self.process.stdin.close()
        assert self.process.wait(timeout=DEADLINE_S) == 0


@pytest.fixture
def port():
    instrument = Instrument(os.environ["WINEPREFIX"])
    yield instrument
    instrument.close()


@pytest.fixture
def visa(tmp_path):
    client = Visa(tmp_path)
    yield client
    client.close()


@pytest.fixture
def session(visa, port):
    assert visa.status("open", port.resource, 2000) == VI_SUCCESS
    yield visa
    assert visa.status("close") == VI_SUCCESS


# What reaches a pty's termios: the rate and the stop bits.  The kernel
# refuses parity and every character size but 8 bits on a pty.
SETTINGS = [
    # baud, VI stop bits -> termios speed, CSTOPB
    (19200, 20, termios.B19200, True),
    (115200, 10, termios.B115200, False),
    (4800, 20, termios.B4800, True),
]


@pytest.mark.parametrize("baud,stop,speed,cstopb", SETTINGS)
def test_line_settings_reach_the_terminal(session, port, baud, stop, speed, cstopb):
    for attribute, value in [(VI_ATTR_ASRL_BAUD, baud), (VI_ATTR_ASRL_STOP_BITS, stop)]:
        assert session.status("set", attribute, value) == VI_SUCCESS
        assert session.get(attribute) == value
    iflag, oflag, cflag, lflag, ispeed, ospeed, cc = port.settings()
    assert (ispeed, ospeed) == (speed, speed)
    assert cflag & termios.CSIZE == termios.CS8
    assert bool(cflag & termios.CSTOPB) == cstopb


def test_query_ends_at_the_termination_character(session, port):
    assert session.status("set", VI_ATTR_TERMCHAR_EN, 1) == VI_SUCCESS
    assert session.write(b"*IDN?\n") == (VI_SUCCESS, 6)
    assert port.receive(6) == b"*IDN?\n"
    port.send(b"Tessel,Pty,1,0\nnext")
    assert session.read(100) == (VI_SUCCESS, b"Tessel,Pty,1,0\n")
    assert session.read(4) == (VI_SUCCESS_MAX_CNT, b"next")


def test_binary_block_passes_every_byte_both_ways(session, port):
    block = bytes(range(256)) * 4
    assert session.write(block) == (VI_SUCCESS, len(block))
    assert port.receive(len(block)) == block
    assert session.status("set", VI_ATTR_ASRL_END_IN, VI_ASRL_END_NONE) == VI_SUCCESS
    port.send(b"#41024" + block)
    assert session.read(6 + len(block)) == (VI_SUCCESS_MAX_CNT, b"#41024" + block)


def test_flush_discards_what_arrived_before_it(session, port):
    port.send(b"stale\n")
    deadline = time.monotonic() + DEADLINE_S
    while session.get(VI_ATTR_ASRL_AVAIL_NUM) < 6 and time.monotonic() < deadline:
        time.sleep(0.01)
    assert session.status("flush", VI_IO_IN_BUF_DISCARD) == VI_SUCCESS
    assert session.get(VI_ATTR_ASRL_AVAIL_NUM) == 0
    port.send(b"fresh")
    assert session.read(5) == (VI_SUCCESS_MAX_CNT, b"fresh")


def test_break_is_sent_and_the_line_works_after_it(session, port):
    assert session.status("set", VI_ATTR_ASRL_BREAK_STATE, 1) == VI_SUCCESS
    assert session.status("set", VI_ATTR_ASRL_BREAK_STATE, 0) == VI_SUCCESS
    assert session.write(b"after") == (VI_SUCCESS, 5)
    assert port.receive(5) == b"after"
