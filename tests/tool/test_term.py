"""tessel shell at a keyboard: it runs on a pseudo-terminal that the test
types into and reads, against a pty port (ASRL8::INSTR) or the simulated
instrument (ASRL42::INSTR)."""
import os
import pty
import select
import termios
import time

from conftest import PTY, SIM, TESSEL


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
