"""A ser2net daemon of one's own serving a pseudo-terminal whose master end
answers every line with a fixed reply: for the PyVISA tests and the
benchmarks."""
import contextlib
import os
import select
import shutil
import socket
import subprocess
import tempfile
import threading
import time
import tty


def program():
    """The daemon's program, or None when it is not installed."""
    return shutil.which("ser2net") or shutil.which("ser2net", path="/usr/sbin")


def _free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def _listening(port):
    with socket.socket() as probe:
        probe.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            probe.bind(("127.0.0.1", port))
            return False
        except OSError:
            return True


def _answer_lines(master, reply, stop):
    waiter = select.poll()
    waiter.register(master, select.POLLIN)
    while not stop.is_set():
        if not waiter.poll(50):
            continue
        try:
            data = os.read(master, 256)
        except BlockingIOError:
            continue
        except OSError:
            return
        for _ in range(data.count(b"\n")):
            os.write(master, reply)


@contextlib.contextmanager
def serving(reply):
    """Yields the rfc2217:// address of a daemon whose port answers every
    line with `reply` (bytes)."""
    master, slave = os.openpty()
    tty.setraw(master)
    tty.setraw(slave)
    os.set_blocking(master, False)
    port = _free_port()
    stop = threading.Event()
    responder = threading.Thread(target=_answer_lines, args=(master, reply, stop))
    with tempfile.TemporaryDirectory() as scratch:
        config = os.path.join(scratch, "ser2net.yaml")
        with open(config, "w") as out:
            out.write("%YAML 1.1\n---\nconnection: &instrument\n"
                      f"  accepter: telnet(rfc2217),tcp,127.0.0.1,{port}\n"
                      f"  connector: serialdev,{os.ttyname(slave)},9600n81,local\n"
                      "  options:\n    kickolduser: false\n    chardelay: false\n")
        with open(os.path.join(scratch, "ser2net.log"), "w") as log:
            daemon = subprocess.Popen([program(), "-n", "-u", "-c", config,
                                       "-P", os.path.join(scratch, "ser2net.pid")],
                                      stdout=log, stderr=subprocess.STDOUT)
        try:
            deadline = time.monotonic() + 10
            while not _listening(port):
                if daemon.poll() is not None or time.monotonic() > deadline:
                    raise RuntimeError("ser2net did not start")
                time.sleep(0.01)
            responder.start()
            yield f"rfc2217://127.0.0.1:{port}"
        finally:
            stop.set()
            if responder.is_alive():
                responder.join()
            daemon.terminate()
            daemon.wait()
            os.close(master)
            os.close(slave)
