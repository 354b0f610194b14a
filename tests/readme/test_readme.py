"""The README's examples, run as a reader runs them after the two commands: in
a new shell at the top of the tree, with a home of their own and none of the
library's variables set.  The sh blocks run in order as one script, the
console transcripts against their output, the C program is built with the
README's own command and run, the Python one is run as it stands; and the
README's table of attributes is held against what a session answers."""
import json
import os
import re
import shutil
import subprocess

import pytest

SOURCE = os.path.abspath(
    os.environ.get("TESSEL_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", "..")))
TOOL = os.path.abspath(os.environ.get("TESSEL_TOOL", os.path.join(SOURCE, "build/bin/tessel")))
LIBVISA = os.path.abspath(
    os.environ.get("TESSEL_LIBVISA", os.path.join(SOURCE, "build/lib/libvisa.so")))


def readme():
    with open(os.path.join(SOURCE, "README.md")) as text:
        return text.read()


def blocks(language):
    return re.findall(r"^```%s\n(.*?)^```" % re.escape(language), readme(), re.M | re.S)


def attribute_rows():
    """(names, access) of each row of the README's table of a session's attributes."""
    text = readme()
    start = text.index("| attribute | access | values |")
    table = text[start:text.index("\n\n", start)].splitlines()[2:]
    rows = []
    for line in table:
        names, access = [cell.strip() for cell in line.strip("|").split("|")][:2]
        rows.append((re.findall(r"`((?:VI|TESSEL)_ATTR_\w+)`", names), access))
    return rows


def fresh_environment(home, runtime, etc):
    """A new login's environment, with nothing of this build in it."""
    environment = {name: value for name, value in os.environ.items()
                   if not name.startswith(("TESSEL_", "XDG_"))
                   and name not in ("LIBRARY_PATH", "LD_LIBRARY_PATH")}
    environment["PATH"] = os.pathsep.join(
        folder for folder in os.environ["PATH"].split(os.pathsep)
        if folder and not os.path.exists(os.path.join(folder, "tessel")))
    environment["HOME"] = str(home)
    # A login session has a runtime directory of its own; this one keeps the
    # test's port table and locks apart from those of other tests and of the
    # user who runs them.
    environment["XDG_RUNTIME_DIR"] = str(runtime)
    # The library's own stand-ins for the machine: its /etc/tessel/registry.txt
    # would add its mappings to the reader's, and the search (`tessel list
    # --probe` sends *IDN? to every port it finds) would reach the machine's
    # own serial ports; an empty /sys lists none of them.
    environment["TESSEL_ETC_ROOT"] = str(etc)
    machine = etc.parent / "sys"
    machine.mkdir(exist_ok=True)
    environment["TESSEL_SYSFS_ROOT"] = str(machine)
    return environment


@pytest.fixture
def reader(tmp_path):
    """(top of the tree, environment): the tree as the two commands leave it,
    its build/ and include/ being links to the build under test, whatever
    that build's directory is called."""
    top = tmp_path / "tessel"
    (top / "build").mkdir(parents=True)
    (top / "build" / "bin").symlink_to(os.path.dirname(TOOL))
    (top / "build" / "lib").symlink_to(os.path.dirname(LIBVISA))
    (top / "include").symlink_to(os.path.join(SOURCE, "include"))
    home = tmp_path / "home"
    home.mkdir()
    runtime = tmp_path / "run"
    runtime.mkdir(mode=0o700)
    environment = fresh_environment(home, runtime, tmp_path / "etc")
    assert shutil.which("tessel", path=environment["PATH"]) is None
    return top, environment


def run_sh_blocks(reader):
    """Runs the sh blocks as one script; returns its output and the
    environment its shell has at the end, for what the reader runs next."""
    top, environment = reader
    dump = top.parent / "environment"
    script = "set -euo pipefail\n" + "\n".join(blocks("sh")) + 'env -0 > "$1"\n'
    result = subprocess.run(["bash", "-c", script, "bash", str(dump)], cwd=top, env=environment,
                            capture_output=True, text=True, timeout=120)
    assert result.returncode == 0, result.stdout + result.stderr
    after = dict(item.split("=", 1) for item in dump.read_text().split("\0") if item)
    return result.stdout, after


def tool(environment, *args):
    result = subprocess.run([TOOL, *args], env=environment, capture_output=True, text=True,
                            timeout=60)
    assert result.returncode == 0, result.stdout + result.stderr
    return result.stdout


def test_the_sh_blocks_run_one_after_another(reader):
    out, _ = run_sh_blocks(reader)
    assert out.count("Tessel,SIM-DMM,0,1.0") >= 3  # list --probe, query, query on the pty
    assert re.search(r"^VI_ATTR_ASRL_PARITY\s+2\s+\(even\)$", out, re.M)
    assert re.search(r"^ASRL5::INSTR\s+COM5\s+disabled\s+115200 baud", out, re.M)


def test_the_console_transcripts_show_what_the_tool_prints(reader):
    top, _ = reader
    _, environment = run_sh_blocks(reader)
    transcripts = blocks("console")
    assert transcripts
    for transcript in transcripts:
        lines = transcript.splitlines()
        command, expected = lines[0], lines[1:]
        assert command.startswith("$ ")
        result = subprocess.run(["bash", "-c", command[2:]], cwd=top, env=environment,
                                capture_output=True, text=True, timeout=60)
        assert (result.returncode, result.stdout.splitlines()) == (0, expected), result.stderr


def test_the_c_quick_start_builds_with_the_readmes_command_and_asks_the_instrument(reader):
    top, _ = reader
    _, environment = run_sh_blocks(reader)
    (source,) = blocks("c")
    (top / "idn.c").write_text(source)
    (build,) = re.findall(r"`(cc -o idn idn\.c -I include [^`]*)`", readme())
    subprocess.run(["bash", "-c", build + " -Wall -Werror"], cwd=top, env=environment, check=True)
    result = subprocess.run(["./idn"], cwd=top, env=environment, capture_output=True, text=True,
                            timeout=60)
    assert (result.returncode, result.stdout) == (0, "Tessel,SIM-DMM,0,1.0\n"), result.stderr


def test_the_python_quick_start_asks_the_instrument(reader):
    top, _ = reader
    _, environment = run_sh_blocks(reader)
    (source,) = blocks("python")
    result = subprocess.run(["/usr/bin/python3", "-c", source], cwd=top, env=environment,
                            capture_output=True, text=True, timeout=60)
    assert (result.returncode, result.stdout) == (0, "Tessel,SIM-DMM,0,1.0\n100 bytes\n"), \
        result.stderr


def test_tessel_ui_prints_its_address_as_the_readme_shows_it(reader):
    _, environment = reader
    (shown,) = [block for block in blocks("text") if block.startswith("tessel ui: ")]
    pattern = "\n".join(re.escape(line) for line in shown.splitlines())
    pattern = pattern.replace("PORT", r"\d+").replace("TOKEN", "[0-9a-f]{64}")
    ui = subprocess.Popen([TOOL, "ui"], env=environment, stdout=subprocess.PIPE, text=True)
    try:
        printed = "".join(ui.stdout.readline() for _ in shown.splitlines())
    finally:
        ui.terminate()
        ui.wait(timeout=30)
        ui.stdout.close()
    assert re.fullmatch(pattern + "\n", printed), printed


# The ports the table's "read, on ..." rows answer on: a pty is a terminal,
# and neither is a USB adapter.
PORT_KINDS = {"sim:scpi": (), "pty": ("a terminal",)}


@pytest.fixture(params=sorted(PORT_KINDS))
def port7(request, reader):
    """ASRL7::INSTR on the simulated instrument or on a pty nobody answers,
    and what kinds of port it is."""
    _, environment = reader
    device = request.param
    if device == "pty":
        master, slave = os.openpty()
        request.addfinalizer(lambda: (os.close(master), os.close(slave)))
        device = os.ttyname(slave)
    tool(environment, "config", "map", "COM7", device)
    return environment, PORT_KINDS[request.param]


def test_tessel_info_shows_every_attribute_the_readme_lists_and_no_other(port7):
    environment, kinds = port7
    info = json.loads(tool(environment, "--json", "info", "ASRL7::INSTR"))
    rows = attribute_rows()
    listed = [name for names, _ in rows for name in names]
    assert len(listed) == len(set(listed))
    answered = [name for names, access in rows for name in names
                if ", on " not in access or access.split(", on ", 1)[1] in kinds]
    assert sorted(info) == sorted(answered)


def test_the_attributes_the_readme_calls_read_write_take_their_own_values(reader):
    _, environment = reader
    tool(environment, "config", "map", "COM7", "sim:scpi")
    before = json.loads(tool(environment, "--json", "info", "ASRL7::INSTR"))
    writable = [name for names, access in attribute_rows() if access == "read/write"
                for name in names]
    assert "VI_ATTR_ASRL_BAUD" in writable
    assignments = ["%s=%#x" % (name, int(before[name]["value"], 0)) for name in writable]
    after = json.loads(tool(environment, "--json", "set", "ASRL7::INSTR", *assignments))
    assert {name: after[name] for name in writable} == {name: before[name] for name in writable}
