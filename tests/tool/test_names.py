"""The names a new user types, in an environment of a new user: a home of its
own, no TESSEL_ variables but the runtime directory (and a stand-in for
/etc, so the machine's own files are never read).  Device paths and by-id
links open the port of the device's record; aliases open; mappings are made
with `tessel config map`, without a variable, and the user's win over the
machine's."""
import json
import os
import re
import signal
import subprocess

import pytest

from conftest import TESSEL, PtyPort, echoing

SIM_IDN = "Tessel,SIM-DMM,0,1.0"
PORTS = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tessel\\Ports]\n"


class Fresh:
    def __init__(self, tmp_path):
        self.home = tmp_path / "home"
        self.etc = tmp_path / "etc"
        self.links = tmp_path / "serial" / "by-id"
        runtime = tmp_path / "run"
        for directory in (self.home, self.etc, self.links):
            directory.mkdir(parents=True)
        runtime.mkdir(mode=0o700)
        self.env = {k: v for k, v in os.environ.items()
                    if not k.startswith("TESSEL_") and not k.startswith("XDG_")}
        self.env.update(HOME=str(self.home), TESSEL_RUNTIME_DIR=str(runtime),
                        TESSEL_ETC_ROOT=str(self.etc))
        if "TESSEL_PLUGIN_PATH" in os.environ:
            self.env["TESSEL_PLUGIN_PATH"] = os.environ["TESSEL_PLUGIN_PATH"]

    def run(self, *args, timeout=60):
        return subprocess.run([TESSEL, *args], env=self.env, capture_output=True, text=True,
                              timeout=timeout)

    def ok(self, *args):
        result = self.run(*args)
        assert result.returncode == 0, result.stderr
        return result.stdout

    def start(self, *args):
        return subprocess.Popen([TESSEL, *args], env=self.env, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True)

    def user_registry(self):
        return self.home / ".config" / "tessel" / "registry.txt"

    def shown(self):
        return json.loads(self.ok("--json", "config", "show"))


@pytest.fixture
def fresh(tmp_path):
    return Fresh(tmp_path)


@pytest.fixture
def echo_pty():
    """A pty whose far end answers every line with 'echo:LINE'."""
    port = PtyPort()
    with echoing(port):
        yield port
    port.close()


def attribute(info, name):
    return re.search(r"^%s\s+(\S+)" % name, info, re.M).group(1)


def test_a_path_and_a_by_id_link_are_the_port_of_the_devices_record(fresh, echo_pty):
    link = fresh.links / "usb-FTDI_FT232R_USB_UART_A600XYZ-if00-port0"
    link.symlink_to(echo_pty.path)
    fresh.ok("config", "map", "COM7", echo_pty.path)
    fresh.ok("config", "add", "ASRL7::INSTR", "--baud", "19200")
    for name in (echo_pty.path, str(link), "ASRL%s::INSTR" % link):
        assert fresh.ok("query", name, "hello") == "echo:hello\n"
        info = fresh.ok("info", name)
        assert (attribute(info, "VI_ATTR_INTF_NUM"), attribute(info, "VI_ATTR_RSRC_NAME")) == \
            ("7", "ASRL7::INSTR")
    assert [r["name"] for r in fresh.shown()["records"]] == ["ASRL7::INSTR"]

    # One port in the port table: held under its number, it is busy by path.
    holder = fresh.start("monitor", "ASRL7::INSTR")
    try:
        assert holder.stdout.readline().startswith("watching")
        busy = fresh.run("query", str(link), "x")
        assert busy.returncode == 1 and "VI_ERROR_RSRC_BUSY" in busy.stderr
        assert "%d (tessel)" % holder.pid in busy.stderr
    finally:
        holder.send_signal(signal.SIGINT)
        holder.wait(10)


def test_a_path_no_port_reaches_gets_a_record_of_its_own(fresh, echo_pty):
    link = fresh.links / "usb-Prolific_PL2303-if00-port0"
    link.symlink_to(echo_pty.path)
    assert fresh.ok("query", str(link), "ping") == "echo:ping\n"
    records = fresh.shown()["records"]
    (record,) = [r for r in records if r["system_name"] == str(link)]
    assert record["enabled"] and record["baud"] == 9600
    # The record is the port: by its number, and by the device's other path.
    assert fresh.ok("query", record["name"], "again") == "echo:again\n"
    assert attribute(fresh.ok("info", echo_pty.path), "VI_ATTR_RSRC_NAME") == record["name"]
    assert fresh.shown()["records"] == records


@pytest.mark.parametrize("path", ["/dev/null", "/etc/hostname", "/dev/serial/by-id/usb-gone"])
def test_a_path_to_no_terminal_is_refused_and_leaves_no_record(fresh, path):
    result = fresh.run("query", path, "*IDN?")
    assert result.returncode == 1 and "VI_ERROR_RSRC_NFOUND" in result.stderr
    assert not (fresh.home / ".config" / "tessel" / "visa.ini").exists()


def test_an_alias_opens_what_it_names_and_the_list_shows_the_resource(fresh, echo_pty):
    link = fresh.links / "usb-bench-pty"
    link.symlink_to(echo_pty.path)
    fresh.ok("config", "map", "COM5", "sim:scpi")
    fresh.ok("config", "alias", "bench-dmm", "ASRL5::INSTR")
    fresh.ok("config", "alias", "bench-pty", str(link))
    assert fresh.ok("query", "bench-dmm", "*IDN?") == SIM_IDN + "\n"
    assert fresh.ok("query", "Bench-DMM", "*IDN?") == SIM_IDN + "\n"
    assert fresh.ok("query", "bench-pty", "hi") == "echo:hi\n"
    assert {"alias": "bench-pty", "resource": "ASRL%s::INSTR" % link} in fresh.shown()["aliases"]
    listed = fresh.ok("list")
    assert "ASRL5::INSTR" in listed and "bench-dmm" not in listed


def test_config_map_makes_mappings_without_a_variable_and_the_users_win(fresh):
    (fresh.etc / "tessel").mkdir()
    (fresh.etc / "tessel" / "registry.txt").write_text(
        PORTS + '"COM5"="sim:loopback"\n"COM6"="sim:scpi"\n')
    fresh.user_registry().parent.mkdir(parents=True)
    fresh.user_registry().write_text("# my bench\n[HKLM\\SOFTWARE\\Other]\n\"Kept\"=\"yes\"\n")
    fresh.ok("config", "map", "COM5", "sim:scpi")
    assert fresh.ok("query", "ASRL5::INSTR", "*IDN?") == SIM_IDN + "\n"
    assert fresh.ok("query", "ASRL6::INSTR", "*IDN?") == SIM_IDN + "\n"
    mappings = {m["port"]: (m["device"], m["file"]) for m in fresh.shown()["mappings"]}
    assert mappings == {"COM5": ("sim:scpi", str(fresh.user_registry())),
                        "COM6": ("sim:scpi", str(fresh.etc / "tessel" / "registry.txt"))}
    assert "mapping COM5 -> sim:scpi" in fresh.ok("config", "show")

    fresh.ok("config", "unmap", "com5")
    # The machine's mapping is in force again: a loopback sends the bytes back.
    assert fresh.ok("query", "ASRL5::INSTR", "abc") == "abc\n"
    again = fresh.run("config", "unmap", "COM5")
    assert again.returncode == 2 and "no mapping of COM5" in again.stderr
    text = fresh.user_registry().read_text()
    assert text.startswith("# my bench\n[HKLM\\SOFTWARE\\Other]\n\"Kept\"=\"yes\"\n")


def test_mappings_made_at_once_are_all_kept(fresh):
    makers = [fresh.start("config", "map", "COM%d" % n, "sim:scpi") for n in range(10, 20)]
    for maker in makers:
        assert maker.wait(30) == 0, maker.stderr.read()
    ports = sorted(m["port"] for m in fresh.shown()["mappings"])
    assert ports == sorted("COM%d" % n for n in range(10, 20))


@pytest.mark.parametrize("args", [["COM1", "line\nbreak"], ["", "sim:scpi"]])
def test_config_map_refuses_what_the_file_cannot_hold(fresh, args):
    result = fresh.run("config", "map", *args)
    assert result.returncode == 2, result.stderr
    assert not fresh.user_registry().exists()


def test_an_alias_of_a_system_name_moves_with_its_record(fresh):
    fresh.ok("config", "map", "COM5", "sim:scpi")
    fresh.ok("config", "map", "COM6", "sim:loopback")
    fresh.ok("config", "add", "ASRL5::INSTR")
    fresh.ok("config", "alias", "COM5", "ASRL5::INSTR")
    fresh.ok("config", "alias", "dmm", "ASRL5::INSTR")
    fresh.ok("config", "add", "ASRL5::INSTR", "--system-name", "COM6")
    # COM5 is no longer the record's port: it is no alias of ASRL5 either.
    moved = fresh.run("query", "COM5", "*IDN?")
    assert moved.returncode == 1 and "VI_ERROR_RSRC_NFOUND" in moved.stderr
    assert fresh.ok("query", "COM6", "abc") == "abc\n"
    # Replaced again without a system name, the record keeps its device.
    fresh.ok("config", "add", "ASRL5::INSTR", "--baud", "19200")
    shown = fresh.shown()
    assert [(r["name"], r["system_name"], r["baud"]) for r in shown["records"]] == \
        [("ASRL5::INSTR", "COM6", 19200)]
    assert shown["aliases"] == [{"alias": "COM6", "resource": "ASRL5::INSTR"},
                                {"alias": "dmm", "resource": "ASRL5::INSTR"}]
    fresh.ok("config", "remove", "ASRL5::INSTR")
    assert fresh.shown()["aliases"] == [{"alias": "dmm", "resource": "ASRL5::INSTR"}]


def left_out(fresh):
    """Why each port the list finds is left out ("" for one it lists), and the reason."""
    return {port["resource"]: (port["left_out"], port["reason"])
            for port in json.loads(fresh.ok("--json", "list"))}


@pytest.fixture
def no_machine_ports(fresh, tmp_path):
    """An empty stand-in for /sys: the list opens none of the machine's ports."""
    (tmp_path / "sys").mkdir()
    fresh.env["TESSEL_SYSFS_ROOT"] = str(tmp_path / "sys")


def test_a_simulators_mapping_in_the_users_file_stays_its_own_beside_mappings_made_later(
        fresh, no_machine_ports):
    sim = fresh.start("sim", "--port", "9", "--registry", str(fresh.user_registry()))
    try:
        assert sim.stdout.readline().startswith("simulated instrument on /dev/pts/")
        fresh.ok("config", "map", "COM8", "sim:scpi")
        assert left_out(fresh) == {"ASRL8::INSTR": ("", ""), "ASRL9::INSTR": ("", "")}
        sim.kill()
        sim.wait(10)
        assert left_out(fresh) == {
            "ASRL8::INSTR": ("", ""),
            "ASRL9::INSTR": ("stale mapping", "tessel sim %d that made it has ended" % sim.pid)}
        # Mapped anew, the port is no longer the killed simulator's.
        fresh.ok("config", "map", "COM9", "sim:loopback")
        assert left_out(fresh) == {"ASRL8::INSTR": ("", ""), "ASRL9::INSTR": ("", "")}
        assert "# tessel sim" not in fresh.user_registry().read_text()
    finally:
        sim.kill()
        sim.wait(10)


@pytest.mark.parametrize("change", [["unmap", "COM9"], ["map", "COM9", "sim:loopback"]],
                         ids=["unmap", "map"])
def test_a_mapping_taken_out_takes_its_simulators_mark_along(fresh, no_machine_ports, change):
    # A simulator that is running (this process) marked COM9's mapping, which
    # follows another: left behind, its mark would tell COM8 stale.
    fresh.user_registry().parent.mkdir(parents=True)
    fresh.user_registry().write_text(
        PORTS + '"COM8"="sim:scpi"\n"COM9"="/dev/pts/4000000"\n'
        "# tessel sim %d runs the instrument on it\n" % os.getpid())
    fresh.ok("config", *change)
    assert left_out(fresh)["ASRL8::INSTR"] == ("", "")
    assert "# tessel sim" not in fresh.user_registry().read_text()
