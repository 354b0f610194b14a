"""The programs in examples/, in C and in Python, run against the built-in
simulated instrument (sim:scpi as ASRL42::INSTR), each in a configuration of
its own."""
import os
import subprocess
import sys

import pytest

BIN = os.environ.get("TESSEL_EXAMPLES_BIN", "")
SRC = os.environ.get("TESSEL_EXAMPLES_SRC", "")
SIM = "ASRL42::INSTR"


@pytest.fixture
def env(tmp_path):
    registry = tmp_path / "registry.txt"
    registry.write_text('[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tessel\\Ports]\n"COM42"="sim:scpi"\n')
    runtime = tmp_path / "run"
    runtime.mkdir(mode=0o700)
    return dict(os.environ, TESSEL_REGISTRY=str(registry), TESSEL_CONF=str(tmp_path / "visa.ini"),
                TESSEL_RUNTIME_DIR=str(runtime))


def run(env, language, name, *args):
    if language == "c":
        command = [os.path.join(BIN, name), *args]
    else:
        command = [sys.executable, os.path.join(SRC, "python", name + ".py"), *args]
    result = subprocess.run(command, env=env, capture_output=True, text=True, timeout=60)
    assert result.returncode == 0, result.stderr
    return result.stdout


LANGUAGES = ["c", "python"]


@pytest.mark.parametrize("language", LANGUAGES)
def test_list_ports(env, language):
    out = run(env, language, "list_ports")
    # Where the library cannot search yet, the example says so.
    assert SIM in out or out.startswith("no serial resources")


@pytest.mark.parametrize("language", LANGUAGES)
def test_query(env, language):
    lines = run(env, language, "query", SIM).splitlines()
    assert lines[0] == "Tessel,SIM-DMM,0,1.0"
    assert float(lines[1]) == pytest.approx(1.0, rel=1e-2)


@pytest.mark.parametrize("language", LANGUAGES)
def test_binary_block(env, language):
    # 0, 1, ..., 255, 0, 1, ... over 1000 bytes.
    expected = sum(i % 256 for i in range(1000))
    assert run(env, language, "binary_block", SIM).strip() == \
        "block of 1000 bytes, first 0, last %d, sum %d" % (999 % 256, expected)


@pytest.mark.parametrize("language", LANGUAGES)
def test_watch_events(env, language):
    lines = run(env, language, "watch_events", SIM, "1").splitlines()
    assert lines[0] == "watching %s for 1 s" % SIM
    assert lines[-1] == "0 changes"  # the example only watches: nothing moves the lines


@pytest.mark.parametrize("language", LANGUAGES)
def test_async_read_with_a_handler(env, language):
    out = run(env, language, "async_read", SIM)
    assert out.startswith("the handler got 21 bytes: Tessel,SIM-DMM,0,1.0")
