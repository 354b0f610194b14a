"""A query round trip through a ser2net daemon from Python: PyVISA on the
built libvisa.so with the port mapped to rfc2217://, against pyserial's own
rfc2217:// client on the same daemon.

Usage: /usr/bin/python3 bench/bench_net_pyvisa.py BUILD/lib/libvisa.so [round trips]
"""
import os
import statistics
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "python"))
import ser2net_daemon  # noqa: E402

REPLY = b"TESSEL,BENCH-RESPONDER,00000001,1.0.0.0\n"


def opened(open_port):
    """The daemon lets a new client in only once it has let the last one go."""
    for _ in range(100):
        try:
            return open_port()
        except Exception:  # noqa: BLE001 - whatever the client raises for a refusal
            time.sleep(0.02)
    return open_port()


def pyvisa_trips(lib, count):
    import pyvisa
    rm = pyvisa.ResourceManager(lib)
    inst = opened(lambda: rm.open_resource("ASRL7::INSTR", read_termination="\n",
                                           write_termination="\n"))
    inst.timeout = 2000
    times = []
    for _ in range(count):
        start = time.perf_counter()
        if inst.query("*IDN?") + "\n" != REPLY.decode():
            raise RuntimeError("PyVISA: wrong reply")
        times.append(time.perf_counter() - start)
    inst.close()
    rm.close()
    return times


def pyserial_trips(url, count):
    import serial
    # A pseudo-terminal has no DTR or RTS, and ser2net does not answer for them.
    port = opened(lambda: serial.serial_for_url(url + "?ign_set_control", baudrate=9600,
                                                timeout=2))
    times = []
    for _ in range(count):
        start = time.perf_counter()
        port.write(b"*IDN?\n")
        if port.readline() != REPLY:
            raise RuntimeError("pyserial: wrong reply")
        times.append(time.perf_counter() - start)
    port.close()
    return times


def main():
    # pyserial's reader thread complains when the daemon turns away a client
    # that comes too soon after the last; the retry handles that.
    threading.excepthook = lambda args: None
    lib = sys.argv[1]
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 500
    if not ser2net_daemon.program():
        sys.exit("bench_net_pyvisa: ser2net is not installed")
    with tempfile.TemporaryDirectory() as scratch, ser2net_daemon.serving(REPLY) as url:
        os.makedirs(os.path.join(scratch, "run"), mode=0o700)
        os.environ.update(TESSEL_RUNTIME_DIR=os.path.join(scratch, "run"),
                          TESSEL_CONF=os.path.join(scratch, "visa.ini"),
                          TESSEL_REGISTRY=os.path.join(scratch, "registry.txt"))
        with open(os.environ["TESSEL_REGISTRY"], "w") as out:
            out.write('[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tessel\\Ports]\n"COM7"="%s"\n' % url)
        visa, pyserial = [], []
        for _ in range(5):  # in turns, so that a slow spell falls on both
            visa += pyvisa_trips(lib, count // 5)
            pyserial += pyserial_trips(url, count // 5)
    v, p = statistics.median(visa) * 1e6, statistics.median(pyserial) * 1e6
    print(f"{'query round trip through ser2net':44} {'median (us)':>14}")
    print(f"{'PyVISA on Tessel, rfc2217://':44} {v:14.1f}")
    print(f"{'pyserial rfc2217:// client':44} {p:14.1f}")
    print(f"{'ratio pyserial / PyVISA':44} {p / v:14.2f}")
    print(f"{'round trips each':44} {len(visa):14d}")


if __name__ == "__main__":
    main()
