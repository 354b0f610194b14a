"""tessel term and tessel shell at a keyboard: each runs on a pseudo-terminal
that the test types into and reads, against a pty port (ASRL8::INSTR) or the
simulated instrument (ASRL42::INSTR)."""
import fcntl
import os
import pty
import select
import signal
import struct
import subprocess
import termios
import time

import pytest

from conftest import PTY, SIM, TESSEL, kernel_baud_rate

MENU = b"\x14"  # Ctrl-T


class Screen:
    """The test's side of the terminal a tool runs on."""

    def __init__(self, fd):
        self.fd = fd
        self.unread = b""  # what came after the text last expected

    def type(self, keys):
        os.write(self.fd, keys)

    def expect(self, text, timeout=10.0):
        """Waits for `text`; returns what came up to it and with it."""
        deadline = time.monotonic() + timeout
        while text not in self.unread:
            left = deadline - time.monotonic()
            assert left > 0, "%r did not come; the screen shows %r" % (text, self.unread)
            if select.select([self.fd], [], [], left)[0]:
                try:
                    chunk = os.read(self.fd, 4096)
                except OSError:  # EIO: the tool has closed the terminal
                    chunk = b""
                assert chunk, "the tool ended before %r came; it showed %r" % (text, self.unread)
                self.unread += chunk
        shown, _, self.unread = self.unread.partition(text)
        return shown + text


class Term:
    """tessel term on a terminal of its own, whose settings the test reads."""

    def __init__(self, env, args):
        master, self.terminal = os.openpty()
        self.screen = Screen(master)
        self.settings = termios.tcgetattr(self.terminal)
        self.process = subprocess.Popen([TESSEL, "term", *args], stdin=self.terminal,
                                        stdout=self.terminal, stderr=self.terminal, env=env,
                                        start_new_session=True)
        self.screen.expect(b"Ctrl-T q quits")

    def close(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait(10)
        os.close(self.screen.fd)
        os.close(self.terminal)


@pytest.fixture
def term(env):
    started = []

    def start(*args):
        started.append(Term(env, args))
        return started[-1]

    yield start
    for session in started:
        session.close()


def test_term_sends_a_command_with_enter_and_shows_the_answer(term, echo_port):
    session = term(PTY)
    session.screen.type(b"*IDN?\r")
    session.screen.expect(b"echo:*IDN?\r\n")
    session.screen.type(MENU + b"q")
    assert session.process.wait(10) == 0


@pytest.mark.parametrize("args, keys, sent", [
    ([], b"AB\r", b"AB\n"),  # Enter sends the termination character
    (["--termchar", "\\r"], b"AB\r", b"AB\r"),
    (["--enter", "crlf"], b"AB\r", b"AB\r\n"),
    # The menu key doubled is itself; Ctrl-C and Ctrl-Z are bytes to send, not signals.
    ([], MENU + MENU + b"\x03\x1a", b"\x14\x03\x1a"),
])
def test_term_sends_keys_as_they_are_typed(term, pty_port, args, keys, sent):
    session = term(PTY, *args)
    session.screen.type(keys)
    assert pty_port.receive(len(sent)) == sent


@pytest.mark.parametrize("args, incoming, shown", [
    # The test's terminal turns each LF into CR LF: the port's CR passes as it is.
    ([], b"V=1\r\n", b"V=1\r\r\n"),
    (["--show-cr", "newline"], b"A\rB\r\nC\n", b"A\r\nB\r\nC\r\n"),
    (["--hex"], b"A\x00\n", b"41 00 0a\r\n"),
])
def test_term_shows_what_the_port_sends(term, pty_port, args, incoming, shown):
    session = term(PTY, *args)
    pty_port.send(incoming)
    session.screen.expect(shown)


def test_term_menu_switches_local_echo_and_the_hex_view(term, pty_port):
    session = term(PTY)
    session.screen.type(MENU + b"e")
    session.screen.expect(b"local echo on")
    session.screen.type(b"hi")
    session.screen.expect(b"hi")
    assert pty_port.receive(2) == b"hi"
    session.screen.type(MENU + b"\x08")  # Ctrl-H as h
    session.screen.expect(b"hex view on")
    pty_port.send(b"Z\n")
    session.screen.expect(b"5a 0a\r\n")


@pytest.mark.parametrize("keys, shown, holds", [
    (MENU + b"b19200\r", b"baud rate 19200", lambda fd: kernel_baud_rate(fd) == 19200),
    (MENU + b"\x0212\x7f\x7f4800\r", b"baud rate 4800", lambda fd: kernel_baud_rate(fd) == 4800),
    (MENU + b"b19200\x1b", b"baud rate unchanged", lambda fd: kernel_baud_rate(fd) == 9600),
    (MENU + b"f", b"flow control xon_xoff", lambda fd: termios.tcgetattr(fd)[0] & termios.IXON),
    (MENU + b"f" + MENU + b"\x06", b"flow control rts_cts",
     lambda fd: termios.tcgetattr(fd)[2] & termios.CRTSCTS),
])
def test_term_menu_changes_reach_the_port(term, pty_port, keys, shown, holds):
    session = term(PTY)
    session.screen.type(keys)
    session.screen.expect(shown)
    assert holds(pty_port.slave)


def test_term_menu_sets_parity_and_modem_lines_and_sends_a_break(term):
    # A pty has neither parity nor modem lines: the simulated port has both.
    session = term(SIM)
    for keys, shown in [(b"p", b"parity odd"), (b"\x10", b"parity even"),
                        (b"r", b"RTS unasserted"), (b"r", b"RTS asserted"),
                        (b"\x04", b"DTR unasserted"), (b"k", b"break of 250 ms sent")]:
        session.screen.type(MENU + keys)
        session.screen.expect(shown)
    # A setting the port refuses is reported and the session goes on.
    session.screen.type(MENU + b"f" + MENU + b"f" + MENU + b"r")
    session.screen.expect(b"VI_ERROR_INV_SETUP")
    session.screen.type(b"*IDN?\r")
    session.screen.expect(b"Tessel,SIM-DMM")


@pytest.mark.parametrize("ending, status", [
    (MENU + b"q", 0), (MENU + b"\x18", 0), (signal.SIGTERM, 0), (signal.SIGHUP, 0),
    ("the port is gone", 1),
])
def test_term_gives_the_terminal_its_settings_back_however_it_ends(term, pty_port, ending, status):
    session = term(PTY)
    assert not termios.tcgetattr(session.terminal)[3] & (termios.ICANON | termios.ECHO | termios.ISIG)
    if isinstance(ending, bytes):
        session.screen.type(ending)
    elif isinstance(ending, int):
        session.process.send_signal(ending)
    else:
        os.close(pty_port.master)
        pty_port.master = os.open(os.devnull, os.O_RDONLY)  # for the fixture's close
        session.screen.expect(b"VI_ERROR_CONN_LOST")
    assert session.process.wait(10) == status
    assert termios.tcgetattr(session.terminal) == session.settings


def test_term_without_a_terminal_sends_its_input_and_ends_when_the_port_is_quiet(tool, echo_port):
    result = tool.run("term", PTY, stdin="*IDN?\nMEAS?\n")
    assert result.returncode == 0, result.stderr
    assert result.stdout == "echo:*IDN?\necho:MEAS?\n"
    assert "Ctrl-T q quits" in result.stderr


def test_term_refuses_a_time_out_of_none(tool, pty_port):
    result = tool.run("term", PTY, "--timeout", "0", stdin="")
    assert result.returncode == 2 and "--timeout" in result.stderr


def wait_for_line_editing(fd, editing=True, timeout=10.0):
    """Waits until the line editor has the terminal in its raw mode, or has
    given it back to a command: the prompt shows a moment before the one, and
    the typed line a moment before the other.  `fd` is the pty's master,
    whose terminal settings are its slave's."""
    deadline = time.monotonic() + timeout
    while bool(termios.tcgetattr(fd)[3] & termios.ICANON) == editing:
        assert time.monotonic() < deadline, "the terminal stays %s" % (
            "cooked" if editing else "raw")
        time.sleep(0.01)


def start_shell(env, *args):
    pid, fd = pty.fork()
    if pid == 0:
        os.execve(TESSEL, [TESSEL, "shell", *args], env)
    screen = Screen(fd)
    screen.expect(b"> ")
    return pid, screen


def end_shell(pid, screen):
    screen.type(b"quit\r")
    _, status = os.waitpid(pid, 0)
    os.close(screen.fd)
    return os.waitstatus_to_exitcode(status)


def test_shell_ctrl_c_cancels_the_read_or_the_line_and_the_shell_goes_on(env, echo_port):
    pid, screen = start_shell(env, PTY, "--timeout", "600000")
    wait_for_line_editing(screen.fd)
    screen.type(b"read\r")
    screen.expect(b"read\r\n")
    wait_for_line_editing(screen.fd, False)
    screen.type(b"\x03")  # while the read waits for a line that never comes
    screen.expect(b"VI_ERROR_ABORT")
    screen.expect(b"> ")
    wait_for_line_editing(screen.fd)
    screen.type(b"query dropped")
    screen.expect(b"dropped")
    screen.type(b"\x03")
    screen.expect(b"> ")
    wait_for_line_editing(screen.fd)
    screen.type(b"\x03")  # at an empty prompt as well
    screen.expect(b"> ")
    screen.type(b"ping?\r")
    assert b"echo:dropped" not in screen.expect(b"echo:ping?")
    assert end_shell(pid, screen) == 0


def test_shell_writes_its_history_after_each_command(env):
    pid, screen = start_shell(env, SIM)
    screen.type(b"*IDN?\r")
    screen.expect(b"Tessel,SIM-DMM")
    screen.expect(b"> ")
    history = os.path.join(env["XDG_STATE_HOME"], "tessel", "shell_history")
    assert "*IDN?" in open(history).read()
    assert os.waitpid(pid, os.WNOHANG) == (0, 0)  # the shell still runs
    assert end_shell(pid, screen) == 0


def test_shell_hints_name_its_own_commands(env, pty_port):
    pid, screen = start_shell(env, PTY, "--timeout", "100")
    for command, hint in [(b"read\r", b"(set TMO_VALUE=MS)"),
                          (b"set NO_SUCH_THING=1\r", b"(info lists them)")]:
        screen.type(command)
        shown = screen.expect(hint)
        shown += screen.expect(b"> ")
        assert b"--" not in shown and b"tessel info" not in shown, shown
    assert end_shell(pid, screen) == 0
