"""The tessel tool, command by command, against the built-in simulated
instrument (sim:scpi as ASRL42::INSTR) and a pseudo-terminal (ASRL8::INSTR)."""
import json
import os
import pty
import re
import signal
import socket
import subprocess
import threading
import time

import pytest

from conftest import PTY, SIM, TESSEL, Output


def test_demo_takes_a_first_look_at_the_simulated_instrument(tool):
    result = tool.run("demo")
    assert result.returncode == 0, result.stderr
    lines = result.stdout.splitlines()
    assert [line.split()[0] for line in lines] == [
        "resources", "opened", "*IDN?", "MEAS:VOLT?", "DATA?", "status", "line", "modem"]
    assert "ASRL42::INSTR" in lines[0]
    assert lines[2].endswith("Tessel,SIM-DMM,0,1.0")
    assert re.search(r"a binary block of 64 bytes: 00 01 02 03 04 05 06 07 \.\.\. 3e 3f$", lines[4])
    assert lines[5].endswith(" 0")
    assert lines[6].endswith("9600 baud, 8 data bits, parity none, stop bits 1, flow none")
    # The simulated instrument loops RTS back to CTS and DTR to DSR.
    assert lines[7] == ("modem lines   CTS asserted, DSR asserted, DCD unasserted, RI unasserted; "
                        "event: cts unasserted")


def test_demo_leaves_the_users_configuration_alone(tool, env):
    assert tool.run("demo").returncode == 0
    assert not os.path.exists(env["TESSEL_CONF"])


def test_version_names_the_library_and_with_verbose_the_modules_it_loaded(tool):
    plain = tool.run("version")
    assert plain.returncode == 0
    assert re.match(r"tessel \d+\.\d+\.\d+\n.* VISA library \d+\.\d+\.\d+", plain.stdout)
    verbose = tool.run("version", "--verbose")
    assert re.search(r"^loaded .*/tessel/asrl\.so$", verbose.stdout, re.M)
    assert re.search(r"^library .*libvisa\.so", verbose.stdout, re.M)
    assert "library" in json.loads(tool.run("--json", "version").stdout)


@pytest.mark.parametrize("command", ["", "list", "info", "query", "write", "read", "set", "monitor",
                                     "shell", "sim", "config", "config add", "demo", "version", "ui"])
def test_help_describes_every_command(tool, command):
    result = tool.run(*command.split(), "--help")
    assert result.returncode == 0
    assert "Usage:" in result.stdout and "--help" in result.stdout


# Command lines the tool cannot carry out (exit 2), and two the library refuses (exit 1).
HOSTILE = [
    ([], 2), (["frobnicate"], 2), (["--bogus", "version"], 2), (["version", "extra"], 2),
    (["config"], 2), (["config", "frob"], 2), (["config", "remove", "ASRL5::INSTR"], 2),
    (["config", "add", "ASRL5::INSTR", "--baud", "x"], 2), (["query", SIM], 2),
    (["query", SIM, "*IDN?", "--bogus"], 2), (["query", SIM, "*IDN?", "--parity", "sideways"], 2),
    (["set", SIM, "nonsense"], 2), (["set", SIM, "NO_SUCH_ATTR=1"], 2),
    (["set", SIM, "PARITY=sideways"], 2), (["read", SIM, "--count"], 2),
    (["read", SIM, "--until", "ab"], 2), (["write", SIM, "--hex", "zz"], 2),
    (["info", "ASRL99::INSTR"], 1), (["set", SIM, "ASRL_DTR_STATE=2"], 1),
]


@pytest.mark.parametrize("args,status", HOSTILE)
def test_a_wrong_command_line_fails_with_its_reason_on_standard_error(tool, args, status):
    result = tool.run(*args)
    assert (result.returncode, result.stdout) == (status, "")
    assert result.stderr.startswith("tessel: ")


# Wherever --json stands, even past the word the parse stopped at.
@pytest.mark.parametrize("json_first", [True, False], ids=["json_first", "json_last"])
@pytest.mark.parametrize("args,status", HOSTILE)
def test_with_json_every_failure_is_one_json_object(tool, args, status, json_first):
    result = tool.run(*(["--json", *args] if json_first else [*args, "--json"]))
    assert result.returncode == status
    lines = result.stdout.splitlines()
    assert len(lines) == 1, result.stdout
    failure = json.loads(lines[0])
    assert failure["ok"] is False and failure["error"]["description"], failure
    assert result.stderr == ""


def test_list_shows_the_mapped_instrument_and_probe_asks_it(tool):
    result = tool.run("list")
    assert result.returncode == 0
    assert re.search(r"^ASRL42::INSTR\s+\S", result.stdout, re.M)
    probed = json.loads(tool.run("--json", "list", "--probe").stdout)
    entry = next(e for e in probed if e["resource"] == SIM)
    assert entry["idn"] == "Tessel,SIM-DMM,0,1.0"


def unused_tcp_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def test_a_network_mapping_hides_no_other_mapped_port(tool, env, pty_port):
    with open(env["TESSEL_REGISTRY"], "a") as registry:
        registry.write('"COM6"="rfc2217://127.0.0.1:%d"\n' % unused_tcp_port())
    listed = {entry["resource"] for entry in json.loads(tool.run("--json", "list").stdout)}
    assert {"ASRL6::INSTR", PTY, SIM} <= listed


def test_info_shows_every_attribute_with_value_names(tool):
    result = tool.run("info", SIM)
    assert result.returncode == 0
    assert re.search(r"^VI_ATTR_ASRL_PARITY\s+0\s+\(none\)$", result.stdout, re.M)
    assert re.search(r"^VI_ATTR_ASRL_STOP_BITS\s+10\s+\(1\)$", result.stdout, re.M)
    assert re.search(r"^VI_ATTR_TERMCHAR\s+10\s+\(\\n\)$", result.stdout, re.M)
    # A simulated port has no driver that could hold bytes back.
    assert re.search(r"^TESSEL_ATTR_ASRL_LOW_LATENCY\s+0\s+\(false\)$", result.stdout, re.M)
    table = json.loads(tool.run("--json", "info", SIM).stdout)
    assert table["VI_ATTR_RSRC_NAME"]["value"] == SIM
    assert table["VI_ATTR_ASRL_BAUD"]["value"] == "9600"


def test_set_takes_names_numbers_and_value_names(tool):
    result = tool.run("set", SIM, "parity=even", "VI_ATTR_ASRL_BAUD=19200", "0x3FFF001A=500",
                      "FLOW_CNTRL=rts_cts|xon_xoff", "termchar=\\r")
    assert result.returncode == 0, result.stderr
    assert re.search(r"^VI_ATTR_ASRL_PARITY\s+2\s+\(even\)$", result.stdout, re.M)
    assert re.search(r"^VI_ATTR_ASRL_BAUD\s+19200$", result.stdout, re.M)
    assert re.search(r"^VI_ATTR_TMO_VALUE\s+500$", result.stdout, re.M)
    assert re.search(r"^VI_ATTR_ASRL_FLOW_CNTRL\s+3\s+\(xon_xoff\|rts_cts\)$", result.stdout, re.M)
    assert re.search(r"^VI_ATTR_TERMCHAR\s+13\s+\(\\r\)$", result.stdout, re.M)


def test_set_reports_a_refused_value_with_its_status(tool):
    result = tool.run("set", SIM, "ASRL_DTR_STATE=2")
    assert result.returncode == 1
    assert "VI_ERROR_NSUP_ATTR_STATE" in result.stderr


def test_query_on_the_simulated_instrument(tool):
    result = tool.run("query", SIM, "*IDN?")
    assert (result.returncode, result.stdout) == (0, "Tessel,SIM-DMM,0,1.0\n")
    answer = json.loads(tool.run("--json", "query", SIM, "MEAS:VOLT?").stdout)
    assert answer["ok"] and answer["text"].startswith("+1.0")


def test_query_reads_a_binary_block_whole(tool):
    # 0x0A inside the block must not end the read.
    result = tool.run("--json", "query", SIM, "DATA? 3000")
    block = json.loads(result.stdout)
    assert block["bytes"] == len("#43000") + 3000 + 1
    hexed = tool.run("query", "--hex", SIM, "DATA? 4")
    assert hexed.stdout == "23 31 34 00 01 02 03 0a\n"


@pytest.mark.parametrize("args,sent", [
    (["hello\\n"], b"hello\n"),
    (["--hex", "01 02 0a"], b"\x01\x02\n"),
    (["a\\x01b\\n"], b"a\x01b\n"),
])
def test_write_sends_the_bytes_given(tool, pty_port, args, sent):
    # The far end reads only once the tool has closed the port and ended.
    result = tool.run("write", PTY, *args)
    assert result.returncode == 0, result.stderr
    assert pty_port.receive(len(sent), 5) == sent


@pytest.mark.parametrize("args,incoming,shown", [
    ([], b"line one\nrest", "line one\n"),
    (["--count", "3"], b"abcdef", "abc\n"),
    (["--until", "X"], b"upXto", "upX\n"),
    (["--termchar", "\\r"], b"cr\rlf\n", "cr\n"),
    (["--hex", "--count", "2"], b"\x01\xfe", "01 fe\n"),
])
def test_read_stops_where_it_is_told(tool, pty_port, args, incoming, shown):
    pty_port.send(incoming)
    result = tool.run("read", PTY, *args)
    assert (result.returncode, result.stdout) == (0, shown), result.stderr


def test_read_times_out_with_a_hint(tool, pty_port):
    result = tool.run("read", PTY, "--timeout", "200")
    assert result.returncode == 1
    assert "VI_ERROR_TMO" in result.stderr and "hint:" in result.stderr


def test_line_options_reach_the_port(tool, echo_port):
    result = tool.run("query", PTY, "ping", "--baud", "115200", "--parity", "odd", "--data-bits", "7",
                      "--stop-bits", "2", "--flow", "none")
    assert (result.returncode, result.stdout) == (0, "echo:ping\n"), result.stderr


def test_errors_name_the_status_describe_it_and_hint(tool):
    result = tool.run("query", "ASRL99::INSTR", "*IDN?")
    assert result.returncode == 1
    assert "VI_ERROR_RSRC_NFOUND" in result.stderr and "hint:" in result.stderr
    failure = json.loads(tool.run("--json", "query", "GPIB::1::INSTR", "*IDN?").stdout)
    assert failure["ok"] is False
    assert failure["error"]["status"].startswith("VI_ERROR_")
    assert failure["error"]["description"] and failure["error"]["hint"]


def test_a_busy_port_names_who_holds_it(tool, pty_port):
    holder = tool.start("monitor", PTY)
    try:
        assert holder.read_line().startswith("watching")
        result = tool.run("query", PTY, "x")
        assert result.returncode == 1
        assert "VI_ERROR_RSRC_BUSY" in result.stderr
        assert "%d (tessel)" % holder.pid in result.stderr
    finally:
        holder.send_signal(signal.SIGINT)
        holder.wait(10)


def test_monitor_prints_events_until_interrupted(tool, pty_port):
    monitor = tool.start("--json", "monitor", PTY)
    try:
        assert json.loads(monitor.read_line()) == {"watching": PTY}
        pty_port.send(b"Z")
        event = json.loads(monitor.read_line())
        assert event["event"] == "char" and event["data"] == "Z"
    finally:
        monitor.send_signal(signal.SIGINT)
        assert monitor.wait(10) == 0


def test_sim_runs_the_instrument_on_a_pty(tool, env, tmp_path):
    registry = tmp_path / "sim-registry.txt"
    sim = tool.start("sim", "--port", "9", "--registry", str(registry))
    try:
        first = sim.read_line()
        path = re.search(r"on (/dev/pts/\d+) as ASRL9::INSTR", first).group(1)
        record = "".join(sim.read_line() for _ in range(3))
        assert '"COM9"="%s"' % path in record
        assert '"COM9"="%s"' % path in registry.read_text()
        environment = dict(env, TESSEL_REGISTRY=str(registry))
        answer = subprocess.run([TESSEL, "query", "ASRL9::INSTR", "*IDN?"], env=environment,
                                capture_output=True, text=True, timeout=30)
        assert answer.stdout == "Tessel,SIM-DMM,0,1.0\n", answer.stderr
    finally:
        sim.send_signal(signal.SIGINT)
        assert sim.wait(10) == 0


def test_config_adds_disables_enables_and_removes_records_and_aliases(tool, env):
    assert tool.run("config", "add", "ASRL5::INSTR", "--baud", "19200", "--parity", "even").returncode == 0
    assert tool.run("config", "add", "ASRL42::INSTR").returncode == 0
    assert tool.run("config", "alias", "dmm", "ASRL42::INSTR").returncode == 0
    shown = tool.run("config", "show").stdout
    assert re.search(r"^ASRL5::INSTR\s+COM5\s+enabled\s+19200 baud, 8 data bits, parity even", shown, re.M)
    assert "alias dmm -> ASRL42::INSTR" in shown

    assert tool.run("config", "disable", "ASRL42::INSTR").returncode == 0
    refused = tool.run("query", SIM, "*IDN?")
    assert refused.returncode == 1 and "VI_ERROR_INTF_NUM_NCONFIG" in refused.stderr
    assert "tessel config enable" in refused.stderr
    assert tool.run("config", "enable", "ASRL42::INSTR").returncode == 0
    assert tool.run("query", SIM, "*IDN?").returncode == 0

    assert tool.run("config", "remove", "ASRL5::INSTR").returncode == 0
    assert tool.run("config", "unalias", "dmm").returncode == 0
    data = json.loads(tool.run("--json", "config", "show").stdout)
    assert [r["name"] for r in data["records"]] == [SIM] and data["aliases"] == []
    assert tool.run("config", "remove", "ASRL5::INSTR").returncode == 2


def test_config_edits_a_linked_private_file_in_place_and_keeps_its_mode(tool, env, tmp_path):
    real = tmp_path / "elsewhere" / "visa.ini"
    real.parent.mkdir()
    os.symlink(real, env["TESSEL_CONF"])
    assert tool.run("config", "add", "ASRL5::INSTR").returncode == 0
    os.chmod(real, 0o600)
    assert tool.run("config", "alias", "dmm", "ASRL5::INSTR").returncode == 0
    assert os.path.islink(env["TESSEL_CONF"])
    assert os.stat(real).st_mode & 0o7777 == 0o600
    assert "alias dmm -> ASRL5::INSTR" in tool.run("config", "show").stdout
    # The alias record cannot hold a single quote of its own.
    refused = tool.run("config", "alias", "it's", "ASRL5::INSTR")
    assert refused.returncode == 2 and "single quote" in refused.stderr
    assert json.loads(tool.run("--json", "config", "show").stdout)["aliases"] == [
        {"alias": "dmm", "resource": "ASRL5::INSTR"}]



def test_shell_on_a_terminal_queries_recalls_history_and_quits(env):
    pid, fd = pty.fork()
    if pid == 0:
        os.execve(TESSEL, [TESSEL, "shell", SIM], env)
    terminal = Output(fd)
    terminal.read_until(b"ASRL42::INSTR> ")
    os.write(fd, b"*IDN?\r")
    terminal.read_until(b"Tessel,SIM-DMM")
    terminal.read_until(b"> ")
    os.write(fd, b"get parity\r")
    assert b"VI_ATTR_ASRL_PARITY = 0 (none)" in terminal.read_until(b"(none)")
    terminal.read_until(b"> ")
    os.write(fd, b"\x1b[A\x1b[A\r")  # two lines back: *IDN? again
    terminal.read_until(b"Tessel,SIM-DMM")
    os.write(fd, b"set TMO_VALUE=300\r")
    terminal.read_until(b"VI_ATTR_TMO_VALUE")
    os.write(fd, b"read 3\r")  # nothing comes: the time-out is reported, the session goes on
    terminal.read_until(b"VI_ERROR_TMO")
    os.write(fd, b"read x\r")
    terminal.read_until(b"tessel: ")
    os.write(fd, b"query *IDN?\r")
    terminal.read_until(b"Tessel,SIM-DMM")
    os.write(fd, b"stb\r")
    terminal.read_until(b"status byte 0")
    os.write(fd, b"quit\r")
    terminal.read_to_end()
    _, status = os.waitpid(pid, 0)
    os.close(fd)
    assert os.waitstatus_to_exitcode(status) == 0
    # The next session has this one's lines.
    history = open(os.path.join(env["XDG_STATE_HOME"], "tessel", "shell_history")).read()
    assert "*IDN?" in history and "get\\040parity" in history  # libedit escapes blanks


def test_a_long_transfer_shows_a_progress_bar_on_a_terminal(tool, pty_port):
    def send_slowly():
        for _ in range(20):
            pty_port.send(b"x" * 100)
            time.sleep(0.1)

    sender = threading.Thread(target=send_slowly)
    terminal, terminal_slave = os.openpty()
    reading = subprocess.Popen([TESSEL, "read", PTY, "--count", "2000", "--timeout", "5000"],
                               env=tool.env, stdout=subprocess.PIPE, stderr=terminal_slave)
    os.close(terminal_slave)
    sender.start()
    out, _ = reading.communicate(timeout=30)
    sender.join()
    bar = Output(terminal).read_until(b"2000/2000 bytes", timeout=5)
    os.close(terminal)
    assert reading.returncode == 0 and out == b"x" * 2000 + b"\n"
    assert b"reading [" in bar


def test_a_short_transfer_or_a_pipe_shows_no_progress_bar(tool):
    result = tool.run("query", "--hex", SIM, "DATA? 100000")
    assert result.returncode == 0 and result.stderr == ""
