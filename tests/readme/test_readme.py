"""The README's examples, run as a reader runs them, in a home directory of
their own: the sh blocks in order as one script, the console transcripts
against their output, the C program compiled and run, the Python ones run."""
import os
import re
import subprocess
import sys

import pytest

SOURCE = os.environ.get("TESSEL_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
TOOL = os.environ.get("TESSEL_TOOL", "tessel")
LIBVISA = os.environ.get("TESSEL_LIBVISA", "libvisa.so")


def blocks(language):
    with open(os.path.join(SOURCE, "README.md")) as readme:
        text = readme.read()
    return re.findall(r"^```%s\n(.*?)^```" % re.escape(language), text, re.M | re.S)


@pytest.fixture
def home(tmp_path):
    environment = {k: v for k, v in os.environ.items()
                   if k not in ("TESSEL_CONF", "TESSEL_REGISTRY", "XDG_CONFIG_HOME")}
    runtime = tmp_path / "run"
    runtime.mkdir(mode=0o700)
    # The machine's /etc is not read: an empty one stands in for it.
    environment.update(HOME=str(tmp_path), TESSEL_RUNTIME_DIR=str(runtime),
                       TESSEL_ETC_ROOT=str(tmp_path / "etc"),
                       PATH=os.path.dirname(TOOL) + os.pathsep + os.environ["PATH"],
                       LIBRARY_PATH=os.path.dirname(LIBVISA))
    return tmp_path, environment


def run_sh_blocks(home):
    directory, environment = home
    script = "set -euo pipefail\n" + "\n".join(blocks("sh"))
    result = subprocess.run(["bash", "-c", script], cwd=directory, env=environment,
                            capture_output=True, text=True, timeout=120)
    assert result.returncode == 0, result.stdout + result.stderr
    return result.stdout


def test_the_sh_blocks_run_one_after_another(home):
    out = run_sh_blocks(home)
    assert out.count("Tessel,SIM-DMM,0,1.0") >= 3  # list --probe, query, query on the pty
    assert re.search(r"^VI_ATTR_ASRL_PARITY\s+2\s+\(even\)$", out, re.M)
    assert re.search(r"^ASRL5::INSTR\s+COM5\s+disabled\s+115200 baud", out, re.M)


def test_the_console_transcripts_show_what_the_tool_prints(home):
    directory, environment = home
    transcripts = blocks("console")
    assert transcripts
    for transcript in transcripts:
        lines = transcript.splitlines()
        command, expected = lines[0], lines[1:]
        assert command.startswith("$ ")
        result = subprocess.run(["bash", "-c", command[2:]], cwd=directory, env=environment,
                                capture_output=True, text=True, timeout=60)
        assert (result.returncode, result.stdout.splitlines()) == (0, expected), result.stderr


def test_the_c_quick_start_asks_the_instrument(home):
    directory, environment = home
    run_sh_blocks(home)
    (source,) = blocks("c")
    (directory / "idn.c").write_text(source)
    libdir = os.path.dirname(LIBVISA)
    subprocess.run(["cc", "-Wall", "-Werror", "-o", str(directory / "idn"), str(directory / "idn.c"),
                    "-I", os.path.join(SOURCE, "include"), "-L", libdir, "-lvisa",
                    "-Wl,-rpath," + libdir], check=True)
    result = subprocess.run([str(directory / "idn")], env=environment, capture_output=True,
                            text=True, timeout=60)
    assert (result.returncode, result.stdout) == (0, "Tessel,SIM-DMM,0,1.0\n"), result.stderr


def test_the_python_quick_start_asks_the_instrument(home):
    directory, environment = home
    run_sh_blocks(home)
    (source,) = blocks("python")
    result = subprocess.run(["/usr/bin/python3", "-c", source], cwd=directory, env=environment,
                            capture_output=True, text=True, timeout=60)
    assert (result.returncode, result.stdout) == (0, "Tessel,SIM-DMM,0,1.0\n100 bytes\n"), \
        result.stderr
