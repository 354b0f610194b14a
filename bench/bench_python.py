"""Query round trips from Python, for the benchmark table.

Usage: bench_python.py pyserial|pyvisa TARGET COUNT REPLY_SIZE QUERY LIBVISA
Prints the median wall time and the mean CPU time of one query, in
microseconds.
"""
import statistics
import sys
import time


def pyserial_client(target, libvisa):
    import serial

    port = serial.Serial(target, timeout=5)

    def query(command, size):
        port.write(command)
        return len(port.read_until(b"\n", size + 1))

    return query, port.close


def pyvisa_client(target, libvisa):
    import pyvisa

    manager = pyvisa.ResourceManager(libvisa)
    instrument = manager.open_resource(target, read_termination="\n", write_termination="")

    def query(command, size):
        instrument.write_raw(command)
        return len(instrument.read_raw())

    def close():
        instrument.close()
        manager.close()

    return query, close


def main():
    mode, target, count, size, command, libvisa = sys.argv[1:7]
    count, size = int(count), int(size)
    command = command.encode()
    query, close = {"pyserial": pyserial_client, "pyvisa": pyvisa_client}[mode](target, libvisa)
    times = []
    cpu_before = time.process_time()
    for _ in range(count):
        start = time.perf_counter()
        if query(command, size) != size:
            sys.exit(1)
        times.append((time.perf_counter() - start) * 1e6)
    cpu = (time.process_time() - cpu_before) * 1e6 / count
    close()
    print(f"{statistics.median(times):.1f} {cpu:.1f}")


main()
