"""Fixtures of the tool's tests: a private configuration for each test, the
built-in simulated instrument mapped as COM42, and a pseudo-terminal port."""
import contextlib
import http.client
import json
import fcntl
import os
import re
import select
import struct
import subprocess
import threading
import time
import tty

import pytest

TESSEL = os.environ.get("TESSEL_TOOL", "tessel")
SIM_PORT = 42
SIM = "ASRL42::INSTR"
PTY_PORT = 8
PTY = "ASRL8::INSTR"


def kernel_baud_rate(fd):
    """The output rate the kernel holds for terminal `fd`, any rate (termios2)."""
    tcgets2 = (2 << 30) | (44 << 16) | (ord("T") << 8) | 0x2A  # _IOR('T', 0x2A, struct termios2)
    return struct.unpack_from("I", fcntl.ioctl(fd, tcgets2, bytes(44)), 40)[0]


class Output:
    """What a child writes to the descriptor `fd`, read up to a pattern within
    a deadline; what came after the pattern waits for the next read."""

    def __init__(self, fd):
        self.fd = fd
        self.pending = b""

    def read_until(self, pattern, timeout=10.0):
        deadline = time.monotonic() + timeout
        while pattern not in self.pending:
            if not self._read_more(deadline, "no %r" % pattern):
                pytest.fail("the output ended before %r; so far %r" % (pattern, self.pending))
        end = self.pending.index(pattern) + len(pattern)
        seen, self.pending = self.pending[:end], self.pending[end:]
        return seen

    def read_to_end(self, timeout=10.0):
        deadline = time.monotonic() + timeout
        while self._read_more(deadline, "no end of the output"):
            pass
        seen, self.pending = self.pending, b""
        return seen

    def _read_more(self, deadline, awaited):
        """Adds what has come to what is pending; False at the end of the output."""
        ready, _, _ = select.select([self.fd], [], [], max(deadline - time.monotonic(), 0))
        if not ready:
            pytest.fail("%s in time; so far %r" % (awaited, self.pending))
        try:
            chunk = os.read(self.fd, 4096)
        except OSError:  # a pty's master once the child has gone
            chunk = b""
        self.pending += chunk
        return bool(chunk)


class Background(subprocess.Popen):
    """A tool left running, whose standard output is read line by line."""

    def __init__(self, command, env):
        super().__init__(command, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.output = Output(self.stdout.fileno())

    def read_line(self, timeout=10.0):
        return self.output.read_until(b"\n", timeout).decode()


class Tool:
    def __init__(self, env):
        self.env = env

    def run(self, *args, stdin=None, timeout=60):
        return subprocess.run([TESSEL, *args], env=self.env, input=stdin, capture_output=True,
                              text=True, timeout=timeout)

    def start(self, *args):
        return Background([TESSEL, *args], self.env)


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


@contextlib.contextmanager
def echoing(port):
    """While the block runs, the far end of the pty answers every line with 'echo:LINE'."""
    stop = threading.Event()

    def answer():
        pending = b""
        while not stop.is_set():
            ready, _, _ = select.select([port.master], [], [], 0.05)
            if not ready:
                continue
            pending += os.read(port.master, 4096)
            while b"\n" in pending:
                line, pending = pending.split(b"\n", 1)
                port.send(b"echo:" + line + b"\n")

    thread = threading.Thread(target=answer, daemon=True)
    thread.start()
    try:
        yield port
    finally:
        stop.set()
        thread.join()


@pytest.fixture
def echo_port(pty_port):
    """The pty with an instrument that answers every line with 'echo:LINE'."""
    with echoing(pty_port):
        yield pty_port


TOKEN_HEADER = "X-Tessel-Token"


class Ui:
    """A running `tessel ui`, called as its page calls it."""

    def __init__(self, process):
        self.process = process
        line = process.read_line()
        match = re.match(r"tessel ui: (http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]{64}))$",
                         line.strip())
        assert match, line
        self.url, self.port, self.token = match.group(1), int(match.group(2)), match.group(3)
        self.also = process.read_line().split()[-1]
        self.host = "127.0.0.1:%d" % self.port

    def request(self, method, path, body=None, headers=None, host="127.0.0.1", timeout=30):
        connection = http.client.HTTPConnection(host, self.port, timeout=timeout)
        sent = {"Host": self.host, TOKEN_HEADER: self.token}
        sent.update(headers or {})
        sent = {name: value for name, value in sent.items() if value is not None}
        data = None if body is None else json.dumps(body)
        if data is not None:
            sent["Content-Type"] = "application/json"
        connection.request(method, path, body=data, headers=sent)
        response = connection.getresponse()
        content = response.read()
        connection.close()
        kind = response.getheader("Content-Type", "")
        return response.status, json.loads(content) if "json" in kind else content

    def get(self, path, **options):
        return self.request("GET", path, **options)

    def post(self, path, body, **options):
        return self.request("POST", path, body, **options)

    def ok(self, method, path, body=None):
        status, result = self.request(method, path, body)
        assert status == 200, result
        return result

    def open(self, resource):
        return self.ok("POST", "/api/open", {"resource": resource})

    def setting(self, resource, name):
        rows = self.ok("GET", "/api/settings?resource=" + resource)["attributes"]
        return next(row for row in rows if row["name"] == name)


@pytest.fixture
def ui(tool):
    process = tool.start("ui")
    try:
        yield Ui(process)
    finally:
        process.terminate()
        process.wait(timeout=30)
        process.stdout.close()
        process.stderr.close()
