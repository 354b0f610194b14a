"""A user's first hour with the tool: every failure with the system's reason,
a list that tells adapters apart and says what it left out, settings that
last for a session or are saved, records that keep the adapters they follow,
a simulator that takes its mapping with it."""
import fcntl
import json
import os
import pathlib
import pwd
import re
import select
import shutil
import signal
import subprocess
import tempfile
import time

import pytest

from conftest import PTY, PTY_PORT, SIM, TESSEL, PtyPort

AS_ROOT = os.geteuid() == 0
SETPRIV = shutil.which("setpriv")
RUNUSER = shutil.which("runuser")


def read_until(fd, pattern, timeout=10.0):
    """What the descriptor gave until `pattern` (a regex) matched, or the deadline."""
    seen = b""
    deadline = time.monotonic() + timeout
    while not re.search(pattern, seen) and time.monotonic() < deadline:
        ready, _, _ = select.select([fd], [], [], max(0.0, deadline - time.monotonic()))
        if not ready:
            continue
        chunk = os.read(fd, 4096)
        if not chunk:
            break
        seen += chunk
    return seen


def add_mapping(env, port, device):
    with open(env["TESSEL_REGISTRY"], "a") as registry:
        registry.write('"COM%d"="%s"\n' % (port, device))


class Unprivileged:
    """The tool run by a user who may not open every device.  Root opens any
    device, so tests that run as root run the tool as nobody, in an
    environment of nobody's own; a device is refused to nobody by leaving it
    root's, and to anyone else by mode 0000."""

    def __init__(self, env):
        self.as_nobody = AS_ROOT
        if AS_ROOT and not (SETPRIV or RUNUSER):
            pytest.fail("the tests run as root, and neither setpriv nor runuser is there to run "
                        "the tool as another user")
        self.base = tempfile.mkdtemp(prefix="tessel-first-hour-")
        self.env = dict(env, HOME=self.base, XDG_STATE_HOME=self.base + "/state",
                        XDG_CONFIG_HOME=self.base + "/config",
                        TESSEL_REGISTRY=self.base + "/registry.txt",
                        TESSEL_CONF=self.base + "/visa.ini", TESSEL_RUNTIME_DIR=self.base + "/run")
        shutil.copy(env["TESSEL_REGISTRY"], self.env["TESSEL_REGISTRY"])
        os.mkdir(self.env["TESSEL_RUNTIME_DIR"], 0o700)
        if self.as_nobody:
            nobody = pwd.getpwnam("nobody")
            for root, dirs, files in os.walk(self.base):
                for name in [root] + [os.path.join(root, n) for n in dirs + files]:
                    os.chown(name, nobody.pw_uid, nobody.pw_gid)
            os.chmod(self.base, 0o755)
            self.nobody = nobody

    def may_open(self, path):
        if self.as_nobody:
            os.chown(path, self.nobody.pw_uid, self.nobody.pw_gid)

    def may_not_open(self, path):
        if not self.as_nobody:
            os.chmod(path, 0)

    def run(self, *args):
        command = [TESSEL, *args]
        if self.as_nobody and SETPRIV:
            command = [SETPRIV, "--reuid=%d" % self.nobody.pw_uid,
                       "--regid=%d" % self.nobody.pw_gid, "--clear-groups", *command]
        elif self.as_nobody:
            command = [RUNUSER, "-u", "nobody", "--", *command]
        return subprocess.run(command, env=self.env, capture_output=True, text=True, timeout=60)

    def close(self):
        shutil.rmtree(self.base, ignore_errors=True)


@pytest.fixture
def unprivileged(env):
    user = Unprivileged(env)
    yield user
    user.close()


@pytest.fixture
def locked_port(pty_port):
    """The pty, locked as picocom and the library lock a port they use."""
    fd = os.open(pty_port.path, os.O_RDWR | os.O_NOCTTY)
    fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
    yield pty_port
    os.close(fd)


def error_and_hint(stderr):
    lines = stderr.splitlines()
    error = next(i for i, line in enumerate(lines) if line.startswith("tessel: "))
    hints = [line for line in lines[error + 1:] if line.startswith("hint: ")]
    return lines[error], hints


def test_a_missing_device_shows_the_systems_reason_and_no_name_syntax_hint(tool, env, tmp_path):
    missing = tmp_path / "ttyUSB7"
    add_mapping(env, 7, missing)
    result = tool.run("query", "ASRL7::INSTR", "*IDN?")
    assert result.returncode == 1
    error, hints = error_and_hint(result.stderr)
    assert error.startswith("tessel: opening ASRL7::INSTR: VI_ERROR_RSRC_NFOUND: ")
    assert error.endswith("(stat %s: No such file or directory)" % missing)
    assert len(hints) == 1 and "tessel list --all" in hints[0] and "ASRLn" not in hints[0]
    failure = json.loads(tool.run("--json", "query", "ASRL7::INSTR", "*IDN?").stdout)
    assert failure["error"]["reason"] == "stat %s: No such file or directory" % missing
    # A name that is none still gets the syntax.
    error, hints = error_and_hint(tool.run("query", "NOT-A-PORT", "*IDN?").stderr)
    assert "VI_ERROR_RSRC_NFOUND" in error and "ASRLn::INSTR" in hints[0]


def test_a_device_the_user_may_not_open_shows_the_systems_reason(unprivileged, pty_port):
    add_mapping(unprivileged.env, PTY_PORT, pty_port.path)
    unprivileged.may_not_open(pty_port.path)
    result = unprivileged.run("query", PTY, "*IDN?")
    assert result.returncode == 1
    error, hints = error_and_hint(result.stderr)
    assert error.startswith("tessel: opening %s: VI_ERROR_NPERMISSION: " % PTY)
    assert error.endswith("(open %s: Permission denied)" % pty_port.path)
    assert len(hints) == 1 and "dialout" in hints[0]


def test_a_busy_port_shows_the_systems_reason_then_who_holds_it(tool, env, locked_port):
    # An earlier mapping of the port, as a killed simulator leaves one: the
    # later one counts, for the hint as for the library.
    registry = pathlib.Path(env["TESSEL_REGISTRY"])
    lines = registry.read_text().splitlines(keepends=True)
    registry.write_text("".join(lines[:-1]) + '"COM%d"="/dev/pts/4000000"\n' % PTY_PORT + lines[-1])
    result = tool.run("query", PTY, "*IDN?")
    assert result.returncode == 1
    error, hints = error_and_hint(result.stderr)
    assert error.startswith("tessel: opening %s: VI_ERROR_RSRC_BUSY: " % PTY)
    assert error.endswith("(%s is held by another open of it (flock))" % locked_port.path)
    assert "%d (" % os.getpid() in hints[0]


def describe_as_usb_adapter(root, pty_path):
    """sysfs as it describes an FTDI adapter whose tty has the pty's device
    number, udev's by-id link to it, and a kernel whose only terminal driver
    is the pty's (so no real port of the machine is opened)."""
    number = os.stat(pty_path).st_rdev
    major_minor = "%d:%d" % (os.major(number), os.minor(number))
    usb = root / "sys/devices/pci0000:00/0000:00:14.0/usb1/1-1"
    tty = usb / "1-1:1.0/ttyUSB0/tty/ttyUSB0"
    tty.mkdir(parents=True)
    for name, value in [("idVendor", "0403"), ("idProduct", "6001"), ("serial", "A600XYZ"),
                        ("product", "FT232R USB UART"), ("manufacturer", "FTDI")]:
        (usb / name).write_text(value + "\n")
    (tty / "dev").write_text(major_minor + "\n")
    os.symlink("../..", tty / "device")
    (root / "sys/dev/char").mkdir(parents=True)
    os.symlink(tty, root / "sys/dev/char" / major_minor)
    (root / "sys/class/tty").mkdir(parents=True)
    (root / "proc/tty").mkdir(parents=True)
    (root / "proc/tty/drivers").write_text(
        "pty_slave            /dev/pts      %d 0-1048575 pty:slave\n" % os.major(number))
    (root / "dev/serial/by-id").mkdir(parents=True)
    os.symlink("../../ttyUSB0", root / "dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A600XYZ-if00-port0")
    return {"TESSEL_SYSFS_ROOT": str(root / "sys"), "TESSEL_PROC_ROOT": str(root / "proc"),
            "TESSEL_DEV_ROOT": str(root / "dev")}


def test_list_tells_each_port_by_device_by_id_link_and_usb_identity(tool, env, pty_port, tmp_path):
    other = PtyPort()  # a terminal sysfs does not know, with a by-id link of its own
    try:
        add_mapping(env, 11, other.path)
        tool.env.update(describe_as_usb_adapter(tmp_path / "machine", pty_port.path))
        os.symlink(other.path, tmp_path / "machine/dev/serial/by-id/usb-Bench_DMM_42-if00")
        result = tool.run("list")
        assert result.returncode == 0, result.stderr
        blocks = {block.split()[0]: block for block in re.split(r"\n(?=\S)", result.stdout)}
        assert re.match(r"ASRL8::INSTR  \S.*\n"
                        r"    device  %s\n"
                        r"    by-id   /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A600XYZ-if00-port0\n"
                        r"    usb     0403:6001  serial A600XYZ  FTDI  FT232R USB UART$"
                        % re.escape(pty_port.path), blocks[PTY])
        assert re.match(r"ASRL11::INSTR  \S.*\n"
                        r"    device  %s\n"
                        r"    by-id   /dev/serial/by-id/usb-Bench_DMM_42-if00\n?$"
                        % re.escape(other.path), blocks["ASRL11::INSTR"])
        entries = {e["resource"]: e for e in json.loads(tool.run("--json", "list").stdout)}
        assert entries[PTY]["usb"] == {"vendor_product": "0403:6001", "serial": "A600XYZ",
                                       "product": "FT232R USB UART", "manufacturer": "FTDI"}
        assert entries["ASRL11::INSTR"]["by_id"] == "/dev/serial/by-id/usb-Bench_DMM_42-if00"
        assert entries["ASRL11::INSTR"]["usb"] is None
        assert set(entries[PTY]) == set(entries["ASRL11::INSTR"]) == set(entries[SIM])
    finally:
        other.close()


def test_list_counts_the_ports_it_leaves_out_and_all_shows_each_with_its_reason(
        unprivileged, locked_port):
    refused = PtyPort()
    try:
        unprivileged.may_open(locked_port.path)
        unprivileged.may_not_open(refused.path)
        add_mapping(unprivileged.env, PTY_PORT, locked_port.path)
        add_mapping(unprivileged.env, 12, refused.path)
        add_mapping(unprivileged.env, 13, unprivileged.base + "/ttyUSB9")
        add_mapping(unprivileged.env, 14, "/dev/pts/4000000")  # a pty whose program ended

        listed = unprivileged.run("list")
        assert listed.returncode == 0, listed.stderr
        assert [line.split()[0] for line in listed.stdout.splitlines() if not line.startswith(" ")] \
            == [SIM]
        assert listed.stderr.splitlines()[-1] == \
            "4 more ports not listed (1 busy, 1 not permitted, 1 gone, 1 stale mapping): " \
            "tessel list --all"

        everything = unprivileged.run("list", "--all")
        assert everything.returncode == 0 and "more port" not in everything.stderr
        lines = everything.stdout.splitlines()
        for resource, why, reason in [
                (PTY, "busy", "%s is held by another open of it (flock)" % locked_port.path),
                ("ASRL12::INSTR", "not permitted", "open %s: Permission denied" % refused.path),
                ("ASRL13::INSTR", "gone",
                 "stat %s/ttyUSB9: No such file or directory" % unprivileged.base),
                ("ASRL14::INSTR", "stale mapping",
                 "stat /dev/pts/4000000: No such file or directory")]:
            assert any(line.startswith("%s  not listed: %s  (" % (resource, why))
                       and line.endswith(reason + ")") for line in lines), (resource, lines)

        entries = {e["resource"]: e for e in json.loads(unprivileged.run("--json", "list").stdout)}
        assert {r: e["left_out"] for r, e in entries.items()} == {
            SIM: "", PTY: "busy", "ASRL12::INSTR": "not permitted", "ASRL13::INSTR": "gone",
            "ASRL14::INSTR": "stale mapping"}
        assert entries["ASRL12::INSTR"]["error"] == "VI_ERROR_NPERMISSION"
    finally:
        refused.close()


def test_list_on_a_machine_without_ports_says_so_and_where_to_look(tool, env, tmp_path):
    machine = tmp_path / "machine"
    for directory in ("sys/class/tty", "sys/dev/char", "proc/tty", "dev"):
        (machine / directory).mkdir(parents=True)
    (machine / "proc/tty/drivers").write_text("")
    open(env["TESSEL_REGISTRY"], "w").close()
    tool.env.update(TESSEL_SYSFS_ROOT=str(machine / "sys"), TESSEL_PROC_ROOT=str(machine / "proc"),
                    TESSEL_DEV_ROOT=str(machine / "dev"))
    result = tool.run("list")
    assert (result.returncode, result.stdout) == (0, "")
    assert result.stderr.startswith("no serial ports found: ")
    assert "/dev/ttyUSB" in result.stderr and "mapping" in result.stderr
    assert json.loads(tool.run("--json", "list").stdout) == []


def test_set_lasts_for_the_session_and_save_keeps_it_for_the_next_opens(tool, env):
    once = tool.run("set", SIM, "baud=19200")
    assert once.returncode == 0 and re.search(r"^VI_ATTR_ASRL_BAUD\s+19200$", once.stdout, re.M)
    assert "lasted for this session only" in once.stderr
    assert re.search(r"^VI_ATTR_ASRL_BAUD\s+9600$", tool.run("info", SIM).stdout, re.M)

    saved = tool.run("set", "--save", SIM, "baud=19200", "parity=even")
    assert saved.returncode == 0, saved.stderr
    assert "saved in the record of %s in %s" % (SIM, env["TESSEL_CONF"]) in saved.stderr
    info = tool.run("info", SIM).stdout
    assert re.search(r"^VI_ATTR_ASRL_BAUD\s+19200$", info, re.M)
    assert re.search(r"^VI_ATTR_ASRL_PARITY\s+2\s+\(even\)$", info, re.M)
    records = json.loads(tool.run("--json", "config", "show").stdout)["records"]
    assert [(r["name"], r["baud"], r["parity"]) for r in records] == [(SIM, 19200, 2)]

    quiet = tool.run("--json", "set", "--save", SIM, "data_bits=7")
    assert json.loads(quiet.stdout)["VI_ATTR_ASRL_DATA_BITS"]["value"] == "7"
    assert quiet.stderr == ""
    # What no record keeps is refused before anything is set or saved.
    refused = tool.run("set", "--save", SIM, "baud=4800", "TMO_VALUE=500")
    assert refused.returncode == 2 and "VI_ATTR_TMO_VALUE" in refused.stderr
    assert re.search(r"^VI_ATTR_ASRL_BAUD\s+19200$", tool.run("info", SIM).stdout, re.M)


def test_save_into_a_port_without_a_record_makes_one_the_open_starts_from(tool, pty_port):
    assert tool.run("set", "--save", PTY, "baud=57600").returncode == 0
    assert re.search(r"^VI_ATTR_ASRL_BAUD\s+57600$", tool.run("info", PTY).stdout, re.M)


ADAPTER = r'"USB\\VID_0403&PID_6001\\A600XYZ"'
TWO_RECORDS = """[ASRL-RSRC-ALIAS]
Name0 = "ASRL3::INSTR"
Enabled0 = 1
Static0 = 0
SystemName0 = "ttyUSB0"
HardwareId0 = %s
Name1 = "ASRL4::INSTR"
Enabled1 = 1
Static1 = 0
SystemName1 = "ttyUSB1"
NumOfResources = 2
""" % ADAPTER


@pytest.mark.parametrize("command,left,follows", [
    (["config", "remove", "ASRL3::INSTR"], "ASRL4::INSTR", False),
    (["config", "remove", "ASRL4::INSTR"], "ASRL3::INSTR", True),
    (["config", "add", "ASRL3::INSTR", "--baud", "19200"], "ASRL4::INSTR", False),
], ids=["remove-first", "remove-second", "replace-first"])
def test_a_record_change_leaves_each_adapter_with_its_own_record(tool, env, command, left, follows):
    with open(env["TESSEL_CONF"], "w") as conf:
        conf.write(TWO_RECORDS)
    assert tool.run(*command).returncode == 0
    text = open(env["TESSEL_CONF"]).read()
    index = re.search(r'^Name(\d+) = "%s"' % re.escape(left), text, re.M).group(1)
    assert bool(re.search(r"^HardwareId%s = %s$" % (index, re.escape(ADAPTER)), text, re.M)) \
        == follows
    assert text.count("HardwareId") == 1 if follows else "HardwareId" not in text


@pytest.fixture
def sims(tool):
    """Starts simulators on the test's registry file; none outlives the test."""
    started = []

    def start(port):
        sim = tool.start("sim", "--port", str(port), "--registry", tool.env["TESSEL_REGISTRY"])
        started.append(sim)
        first = read_until(sim.stdout.fileno(), rb"\n").decode()
        path = re.search(r"on (/dev/pts/\d+) as ", first).group(1)
        assert '"COM%d"="%s"' % (port, path) in open(tool.env["TESSEL_REGISTRY"]).read()
        return sim, path

    yield start
    for sim in started:
        sim.kill()
        sim.wait(10)


@pytest.mark.parametrize("ending", [signal.SIGTERM, signal.SIGINT], ids=["SIGTERM", "SIGINT"])
def test_sim_takes_its_mapping_with_it_and_a_killed_ones_is_reported_stale(tool, sims, ending):
    registry = pathlib.Path(tool.env["TESSEL_REGISTRY"])
    killed, killed_path = sims(9)
    killed.kill()
    killed.wait(10)

    # A simulator started after it maps the port anew: the later mapping counts.
    live, live_path = sims(9)
    listed = tool.run("list")
    assert re.search(r"^ASRL9::INSTR  .*\n    device  %s$" % re.escape(live_path), listed.stdout,
                     re.M), listed.stdout
    live.send_signal(ending)
    assert live.wait(10) == 0
    text = registry.read_text()
    assert text.count('"COM9"=') == 1 and '"COM9"="%s"' % killed_path in text, text

    # Its pty may have gone to another program since (another test's): the
    # mapping is stale all the same, and that terminal is left alone.
    listed = tool.run("list")
    assert re.findall(r"^\S+", listed.stdout, re.M) == [SIM], listed.stdout
    assert listed.stderr.splitlines() == [
        "1 more port not listed (1 stale mapping): tessel list --all"]
    shown = tool.run("list", "--all").stdout
    assert re.search(r"^ASRL9::INSTR  not listed: stale mapping  \(tessel sim %d that made it "
                     r"has ended\)\n    device  %s\n.*: tessel config unmap COM9$"
                     % (killed.pid, re.escape(killed_path)), shown, re.M), shown
    # What the hint says to do takes the stale mapping out.
    assert tool.run("config", "unmap", "COM9").returncode == 0
    assert "ASRL9::INSTR" not in tool.run("list", "--all").stdout
