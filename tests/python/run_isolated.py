"""Runs a snippet in a fresh interpreter, so each test loads libvisa.so anew
with the environment the test set up."""
import json
import subprocess
import sys


def run(code, **values):
    script = "import json, sys\nvalues = json.loads(sys.argv[1])\n" + code
    done = subprocess.run([sys.executable, "-c", script, json.dumps(values)],
                          capture_output=True, text=True, timeout=120)
    if done.returncode != 0:
        raise AssertionError(done.stderr)
    return json.loads(done.stdout.strip().splitlines()[-1])
