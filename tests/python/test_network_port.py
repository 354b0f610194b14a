"""A PyVISA user's session on a port that ser2net serves over the network:
the port is mapped to rfc2217://127.0.0.1:PORT and behaves like a local one."""
import os
import shutil
import socket
import subprocess
import threading
import time
import tty

import pytest

from run_isolated import run

SESSION = """
import pyvisa
rm = pyvisa.ResourceManager(values["lib"])
inst = rm.open_resource("ASRL6::INSTR", read_termination="\\n", write_termination="\\n")
inst.timeout = 5000
first = inst.query("*IDN?")
inst.baud_rate = 57600
second = inst.query("*IDN?")
settings = [inst.baud_rate, inst.data_bits]
inst.close()
rm.close()
print(json.dumps([first, second, settings]))
"""


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def listening(port):
    with socket.socket() as probe:
        probe.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            probe.bind(("127.0.0.1", port))
            return False
        except OSError:
            return True


def answer_lines(master, reply, stop):
    while not stop.is_set():
        try:
            data = os.read(master, 256)
        except BlockingIOError:
            time.sleep(0.005)
            continue
        except OSError:
            return
        for _ in range(data.count(b"\n")):
            os.write(master, reply)


@pytest.fixture()
def ser2net_port(tmp_path):
    program = shutil.which("ser2net") or shutil.which("ser2net", path="/usr/sbin")
    if not program:
        pytest.skip("ser2net is not installed")
    master, slave = os.openpty()
    tty.setraw(master)
    tty.setraw(slave)
    os.set_blocking(master, False)
    port = free_port()
    config = tmp_path / "ser2net.yaml"
    config.write_text(
        "%YAML 1.1\n---\nconnection: &instrument\n"
        f"  accepter: telnet(rfc2217),tcp,127.0.0.1,{port}\n"
        f"  connector: serialdev,{os.ttyname(slave)},9600n81,local\n"
        "  options:\n    kickolduser: false\n    chardelay: false\n")
    with open(tmp_path / "ser2net.log", "w") as log:
        daemon = subprocess.Popen([program, "-n", "-u", "-c", str(config),
                                   "-P", str(tmp_path / "ser2net.pid")],
                                  stdout=log, stderr=subprocess.STDOUT)
    stop = threading.Event()
    responder = threading.Thread(target=answer_lines,
                                 args=(master, b"TESSEL,NET,1,1.0\n", stop))
    try:
        deadline = time.monotonic() + 10
        while not listening(port):
            assert daemon.poll() is None and time.monotonic() < deadline, "ser2net did not start"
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


def test_query_through_ser2net(libvisa, tessel_environment, ser2net_port):
    (tessel_environment / "registry.txt").write_text(
        '[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tessel\\Ports]\n"COM6"="%s"\n' % ser2net_port)
    first, second, settings = run(SESSION, lib=libvisa)
    assert first == second == "TESSEL,NET,1,1.0"
    assert settings == [57600, 8]
