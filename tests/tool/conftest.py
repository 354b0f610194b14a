"""Fixtures of the tool's tests: a private configuration for each test, the
built-in simulated instrument mapped as COM42, and a pseudo-terminal port."""
import os
import select
import subprocess
import threading
import tty

import pytest

TESSEL = os.environ.get("TESSEL_TOOL", "tessel")
SIM_PORT = 42
SIM = "ASRL42::INSTR"
PTY_PORT = 8
PTY = "ASRL8::INSTR"


class Tool:
    def __init__(self, env):
        self.env = env

    def run(self, *args, stdin=None, timeout=60):
        return subprocess.run([TESSEL, *args], env=self.env, input=stdin, capture_output=True,
                              text=True, timeout=timeout)

    def start(self, *args):
        return subprocess.Popen([TESSEL, *args], env=self.env, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True)


class PtyPort:
    """The master end of a pty whose slave the library opens as COM8."""

    def __init__(self):
        self.master, self.slave = os.openpty()
        tty.setraw(self.master)
        tty.setraw(self.slave)
        self.path = os.ttyname(self.slave)

    def send(self, data):
        os.write(self.master, data)

    def receive(self, count, timeout=5.0):
        got = b""
        while len(got) < count:
            ready, _, _ = select.select([self.master], [], [], timeout)
            if not ready:
                break
            got += os.read(self.master, count - len(got))
        return got

    def close(self):
        os.close(self.master)
        os.close(self.slave)


@pytest.fixture
def env(tmp_path):
    registry = tmp_path / "registry.txt"
    registry.write_text('[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tessel\\Ports]\n"COM%d"="sim:scpi"\n' % SIM_PORT)
    runtime = tmp_path / "run"
    runtime.mkdir(mode=0o700)
    environment = dict(os.environ)
    environment.update(TESSEL_REGISTRY=str(registry), TESSEL_CONF=str(tmp_path / "visa.ini"),
                       TESSEL_RUNTIME_DIR=str(runtime), XDG_STATE_HOME=str(tmp_path / "state"),
                       HOME=str(tmp_path / "home"), XDG_CONFIG_HOME=str(tmp_path / "home/.config"),
                       TESSEL_ETC_ROOT=str(tmp_path / "etc"))
    return environment


@pytest.fixture
def tool(env):
    return Tool(env)


@pytest.fixture
def pty_port(env):
    port = PtyPort()
    with open(env["TESSEL_REGISTRY"], "a") as registry:
        registry.write('"COM%d"="%s"\n' % (PTY_PORT, port.path))
    yield port
    port.close()


@pytest.fixture
def echo_port(pty_port):
    """The pty with an instrument that answers every line with 'echo:LINE'."""
    stop = threading.Event()

    def answer():
        pending = b""
        while not stop.is_set():
            ready, _, _ = select.select([pty_port.master], [], [], 0.05)
            if not ready:
                continue
            pending += os.read(pty_port.master, 4096)
            while b"\n" in pending:
                line, pending = pending.split(b"\n", 1)
                pty_port.send(b"echo:" + line + b"\n")

    thread = threading.Thread(target=answer, daemon=True)
    thread.start()
    yield pty_port
    stop.set()
    thread.join()
