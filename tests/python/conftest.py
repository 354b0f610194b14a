"""PyVISA against the built libvisa.so: every test gets its own runtime
directory, configuration file and registry overlay, and a home and an /etc
of its own."""
import os

import pytest


@pytest.fixture()
def libvisa():
    path = os.environ.get("TESSEL_LIBVISA")
    if not path:
        pytest.skip("TESSEL_LIBVISA names the libvisa.so under test")
    return path


@pytest.fixture(autouse=True)
def tessel_environment(tmp_path, monkeypatch):
    monkeypatch.setenv("TESSEL_RUNTIME_DIR", str(tmp_path / "run"))
    monkeypatch.setenv("TESSEL_CONF", str(tmp_path / "visa.ini"))
    monkeypatch.setenv("TESSEL_REGISTRY", str(tmp_path / "registry.txt"))
    monkeypatch.setenv("HOME", str(tmp_path / "home"))
    monkeypatch.setenv("XDG_CONFIG_HOME", str(tmp_path / "home/.config"))
    monkeypatch.setenv("TESSEL_ETC_ROOT", str(tmp_path / "etc"))
    monkeypatch.delenv("TESSEL_PLUGIN_PATH", raising=False)
    return tmp_path
