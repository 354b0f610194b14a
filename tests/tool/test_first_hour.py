"""A user's first hour with the tool: every failure with the system's reason,
settings that last for a session or are saved, records that keep the
adapters they follow."""
import fcntl
import json
import os
import pathlib
import pwd
import re
import shutil
import subprocess
import tempfile

import pytest

from conftest import PTY, PTY_PORT, SIM, TESSEL

AS_ROOT = os.geteuid() == 0
SETPRIV = shutil.which("setpriv")
RUNUSER = shutil.which("runuser")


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
