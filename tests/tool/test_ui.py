"""`tessel ui`: its HTTP API against the simulated instrument (sim:scpi as
ASRL42::INSTR) and a pseudo-terminal (ASRL8::INSTR), and what it refuses."""
import http.client
import json
import re
import stat
import threading
import time

import pytest

from conftest import PTY, SIM, TOKEN_HEADER, Ui, kernel_baud_rate


def wait_for_file(path, timeout=10.0):
    deadline = time.monotonic() + timeout
    while not path.exists():
        assert time.monotonic() < deadline, "%s never came" % path
        time.sleep(0.01)


def test_ui_lists_the_ports_and_serves_the_page_on_both_loopback_addresses(ui, pty_port):
    assert ui.also == "http://[::1]:%d/?token=%s" % (ui.port, ui.token)
    listed = {entry["resource"]: entry for entry in ui.ok("GET", "/api/resources")}
    assert listed[SIM]["device"] == "sim:scpi" and listed[SIM]["instance"]
    assert listed[PTY]["device"] == pty_port.path
    assert not listed[SIM]["held_here"]
    ui.open(SIM)
    assert {entry["resource"]: entry for entry in ui.ok("GET", "/api/resources")}[SIM]["held_here"]
    status, page = ui.get("/", host="::1", headers={"Host": "[::1]:%d" % ui.port})
    assert status == 200 and b"<canvas" in page


def test_ui_shows_and_changes_the_settings_of_a_port(ui, pty_port):
    opened = ui.open(PTY)
    assert "9600 baud" in opened["line"]
    baud = next(row for row in opened["attributes"] if row["name"] == "VI_ATTR_ASRL_BAUD")
    assert baud["writable"] and baud["value"] == "9600"
    parity = ui.setting(PTY, "VI_ATTR_ASRL_PARITY")
    assert "even" in parity["choices"]
    changed = ui.ok("POST", "/api/settings", {"resource": PTY, "name": "BAUD", "value": "19200"})
    assert "19200 baud" in changed["line"]
    assert kernel_baud_rate(pty_port.slave) == 19200
    changed = ui.ok("POST", "/api/settings", {"resource": PTY, "name": "PARITY", "value": "even"})
    assert "parity even" in changed["line"]


def test_ui_saves_the_line_settings_in_the_ports_record(ui, tool, pty_port):
    ui.open(PTY)
    ui.ok("POST", "/api/settings", {"resource": PTY, "name": "BAUD", "value": "38400"})
    saved = ui.ok("POST", "/api/save", {"resource": PTY})
    assert saved["file"] == tool.env["TESSEL_CONF"]
    records = json.loads(tool.run("--json", "config", "show").stdout)["records"]
    assert [(r["name"], r["baud"]) for r in records] == [(PTY, 38400)]


# Values the library refuses (its status and reason, as `tessel set` reports
# them) and values no attribute takes.
REFUSED = [("BAUD", "7", 422), ("ASRL_DTR_STATE", "2", 422), ("PARITY", "sideways", 400),
           ("NO_SUCH_ATTR", "1", 400), ("RSRC_NAME", "x", 400)]


@pytest.mark.parametrize("name,value,status", REFUSED)
def test_ui_refuses_a_setting_with_its_reason(ui, tool, pty_port, name, value, status):
    cli = json.loads(tool.run("--json", "set", PTY, "%s=%s" % (name, value)).stdout)
    ui.open(PTY)
    got, result = ui.post("/api/settings", {"resource": PTY, "name": name, "value": value})
    assert got == status and result["ok"] is False, result
    if status == 422:
        assert result["error"] == cli["error"]
        assert result["error"]["status"].startswith("VI_ERROR_") and "reason" in result["error"]
    assert kernel_baud_rate(pty_port.slave) == 9600


def test_ui_queries_writes_and_reads_as_text_and_hex(ui, pty_port):
    ui.open(SIM)
    answer = ui.ok("POST", "/api/query", {"resource": SIM, "data": "*IDN?"})
    assert answer["text"] == "Tessel,SIM-DMM,0,1.0\\n" and not answer["block"]
    block = ui.ok("POST", "/api/query", {"resource": SIM, "data": "44 41 54 41 3f", "hex": True})
    assert block["block"] and block["hex"].startswith("23 33 31 30 30 00 01 02")  # "#3100" 0 1 2
    ui.open(PTY)
    ui.ok("POST", "/api/write", {"resource": PTY, "data": "ab\\x01", "end": True})
    assert pty_port.receive(4) == b"ab\x01\n"
    ui.ok("POST", "/api/write", {"resource": PTY, "data": "ff00", "hex": True})
    assert pty_port.receive(2) == b"\xff\x00"
    pty_port.send(b"xyz\r\n")
    assert ui.ok("POST", "/api/read", {"resource": PTY})["text"] == "xyz\\r\\n"
    pty_port.send(b"\x00\x01\x02")
    assert ui.ok("POST", "/api/read", {"resource": PTY, "count": 3})["hex"] == "00 01 02"
    status, result = ui.post("/api/write", {"resource": PTY, "data": "zz", "hex": True})
    assert status == 400 and "hex" in result["error"]["description"]


def test_ui_refuses_a_port_it_has_not_opened(ui):
    status, result = ui.post("/api/query", {"resource": SIM, "data": "*IDN?"})
    assert status == 400 and "not open" in result["error"]["description"]
    status, result = ui.post("/api/open", {"resource": "ASRL99::INSTR"})
    assert status == 422 and result["error"]["status"] == "VI_ERROR_RSRC_NFOUND"


# A request without this server's token, each way it may come.
TOKENLESS = [
    ("GET", "/api/resources", {TOKEN_HEADER: None}),
    ("GET", "/", {TOKEN_HEADER: None}),
    ("GET", "/ui.js", {TOKEN_HEADER: None}),
    ("GET", "/api/events?resource=" + SIM, {TOKEN_HEADER: None}),
    ("GET", "/api/resources", {TOKEN_HEADER: "0" * 64}),
    ("GET", "/api/resources", {TOKEN_HEADER: "wrong"}),
    ("GET", "/api/resources?token=" + "1" * 64, {TOKEN_HEADER: None}),
    ("GET", "/api/resources", {TOKEN_HEADER: None, "Cookie": "tessel-ui-1=" + "2" * 64}),
]


@pytest.mark.parametrize("method,path,headers", TOKENLESS)
def test_ui_refuses_a_request_without_the_token(ui, method, path, headers):
    status, result = ui.request(method, path, headers=headers)
    assert status == 401 and "token" in result["error"]["description"]


def test_ui_takes_the_token_of_the_address_and_of_its_cookie_on_a_get_only(ui):
    status, page = ui.get("/?token=" + ui.token, headers={TOKEN_HEADER: None})
    assert status == 200 and b"ui.js" in page
    cookie = {TOKEN_HEADER: None, "Cookie": "tessel-ui-%d=%s" % (ui.port, ui.token)}
    assert ui.get("/ui.js", headers=cookie)[0] == 200
    # A change needs the token in its header, which no other site's page can give.
    for headers in (cookie, {TOKEN_HEADER: None}):
        status, _ = ui.request("POST", "/api/open?token=" + ui.token, {"resource": SIM},
                               headers=headers)
        assert status == 401


# A page of another site (its Origin), or a name of another host that
# resolves to this machine (DNS rebinding: its Host).
FOREIGN = [
    {"Origin": "http://evil.example"},
    {"Origin": "null"},
    {"Origin": "http://127.0.0.1:1"},
    {"Host": "evil.example"},
    {"Host": "127.0.0.1.evil.example"},
    {"Host": "localhost.evil.example:80"},
]


@pytest.mark.parametrize("headers", FOREIGN, ids=lambda h: "%s=%s" % next(iter(h.items())))
def test_ui_refuses_a_foreign_origin_or_host(ui, headers):
    for method, path, body in (("GET", "/api/resources", None),
                               ("POST", "/api/open", {"resource": SIM})):
        status, result = ui.request(method, path, body, headers=headers)
        assert status == 403 and "refused" in result["error"]["description"]
    assert not ui.ok("GET", "/api/resources")[0]["held_here"]


def test_ui_takes_its_own_origin_under_every_loopback_name_and_sends_no_cors(ui):
    for host in ("127.0.0.1:%d" % ui.port, "localhost:8080", "[::1]:%d" % ui.port):
        connection = http.client.HTTPConnection("127.0.0.1", ui.port, timeout=30)
        connection.request("GET", "/api/resources", headers={
            "Host": host, "Origin": "http://" + host, TOKEN_HEADER: ui.token})
        response = connection.getresponse()
        response.read()
        assert response.status == 200
        assert not [h for h, _ in response.getheaders() if h.lower().startswith("access-control")]
        connection.close()


def test_ui_changes_nothing_on_a_get(ui, tool, pty_port):
    ui.open(PTY)
    # The library's search gives a port it finds a record: that is the search's.
    ui.ok("GET", "/api/resources")
    configuration = ui.ok("GET", "/api/config")
    for path in ("/api/open?resource=" + SIM, "/api/write?resource=%s&data=x&end=true" % PTY,
                 "/api/settings?resource=%s&name=BAUD&value=19200" % PTY,
                 "/api/save?resource=" + PTY, "/api/release?resource=" + PTY,
                 "/api/config?action=alias&alias=x&resource=" + PTY):
        ui.get(path)
    held = {e["resource"]: e["held_here"] for e in ui.ok("GET", "/api/resources")}
    assert held == {SIM: False, PTY: True}
    assert kernel_baud_rate(pty_port.slave) == 9600
    assert pty_port.receive(1, timeout=0.2) == b""
    assert ui.ok("GET", "/api/config") == configuration


def test_ui_edits_the_configuration_as_config_does(ui, tool):
    for edit in ({"action": "add", "resource": "ASRL5::INSTR", "baud": 115200, "parity": "even"},
                 {"action": "alias", "alias": "dmm", "resource": "ASRL5::INSTR"},
                 {"action": "disable", "resource": "ASRL5::INSTR"},
                 {"action": "map", "port": "COM9", "device": "sim:loopback"}):
        shown = ui.ok("POST", "/api/config", edit)
    assert shown == json.loads(tool.run("--json", "config", "show").stdout)
    assert shown["records"][0]["enabled"] is False and shown["records"][0]["parity"] == 2
    assert shown["aliases"] == [{"alias": "dmm", "resource": "ASRL5::INSTR"}]
    assert {"port": "COM9", "device": "sim:loopback"}.items() <= shown["mappings"][-1].items()
    for edit, failure in (({"action": "unalias", "alias": "nobody"}, "no alias"),
                          ({"action": "frob"}, "no such"),
                          ({"action": "add", "resource": "ASRL6::INSTR", "parity": "x"}, "parity")):
        status, result = ui.post("/api/config", edit)
        assert status == 400 and failure in result["error"]["description"], (edit, result)
    for edit in ({"action": "remove", "resource": "ASRL5::INSTR"}, {"action": "unmap", "port": "COM9"}):
        shown = ui.ok("POST", "/api/config", edit)
    assert shown["records"] == [] and shown["aliases"] == [{"alias": "dmm", "resource": "ASRL5::INSTR"}]
    assert all(m["port"] != "COM9" for m in shown["mappings"])


class EventStream:
    """The events of a port's stream, read as the page's EventSource reads them."""

    def __init__(self, ui, resource):
        self.connection = http.client.HTTPConnection("127.0.0.1", ui.port, timeout=10)
        self.connection.request("GET", "/api/events?resource=" + resource,
                                headers={"Host": ui.host, TOKEN_HEADER: ui.token})
        self.response = self.connection.getresponse()
        assert self.response.status == 200
        assert self.response.getheader("Content-Type").startswith("text/event-stream")

    def next(self):
        while True:
            line = self.response.fp.readline()
            assert line, "the stream ended"
            if line.startswith(b"data: "):
                return json.loads(line[6:])

    def close(self):
        self.connection.close()


def test_ui_streams_the_modem_lines_and_their_changes_with_their_times(ui):
    ui.open(SIM)
    stream = EventStream(ui, SIM)
    try:
        # The simulated instrument loops RTS back to CTS.
        assert stream.next() == {"event": "lines", "cts": "asserted", "dsr": "asserted",
                                 "dcd": "unasserted", "ri": "unasserted"}
        ui.ok("POST", "/api/settings", {"resource": SIM, "name": "ASRL_RTS_STATE", "value": "0"})
        event = stream.next()
        assert (event["event"], event["state"]) == ("cts", "unasserted")
        assert isinstance(event["ms"], int) and re.match(r"\d\d:\d\d:\d\d\.\d{3}$", event["time"])
        ui.ok("POST", "/api/release", {"resource": SIM})
        with pytest.raises(AssertionError, match="ended"):
            stream.next()
    finally:
        stream.close()


def test_ui_a_long_read_on_one_port_blocks_no_other_request(ui, pty_port):
    ui.open(PTY)
    ui.open(SIM)
    ui.ok("POST", "/api/settings", {"resource": PTY, "name": "TMO_VALUE", "value": "60000"})
    results = []
    reader = threading.Thread(
        target=lambda: results.append(ui.ok("POST", "/api/read", {"resource": PTY})))
    reader.start()
    try:
        # Answered while the read waits: the read ends only when the bytes come.
        for _ in range(3):
            assert ui.ok("POST", "/api/query", {"resource": SIM, "data": "*IDN?"})["bytes"] == 21
            assert ui.setting(PTY, "VI_ATTR_TMO_VALUE")["value"] == "60000"
        assert reader.is_alive() and results == []
    finally:
        pty_port.send(b"late\n")
        reader.join()
    assert results[0]["text"] == "late\\n"


def wait_for_read(ui, resource, timeout=10.0):
    """Until a read of the whole answer is under way on the port: it waits for
    its first bytes with the termination character out of the way."""
    deadline = time.monotonic() + timeout
    while ui.setting(resource, "VI_ATTR_TERMCHAR_EN")["names"] != "false":
        assert time.monotonic() < deadline, "no read began"


def test_ui_release_and_the_servers_end_abort_a_read_under_way(ui, pty_port):
    ui.open(PTY)
    ui.ok("POST", "/api/settings", {"resource": PTY, "name": "TMO_VALUE", "value": "120000"})
    results = []
    reader = threading.Thread(
        target=lambda: results.append(ui.post("/api/read", {"resource": PTY}, timeout=200)))
    reader.start()
    wait_for_read(ui, PTY)
    ui.ok("POST", "/api/release", {"resource": PTY})
    reader.join(timeout=30)
    assert not reader.is_alive(), "the read went on after the release"
    status, result = results[0]
    assert status == 422 and result["error"]["status"] == "VI_ERROR_ABORT", result
    ui.open(PTY)
    ui.ok("POST", "/api/settings", {"resource": PTY, "name": "TMO_VALUE", "value": "120000"})
    reader = threading.Thread(target=lambda: ui.post("/api/read", {"resource": PTY}, timeout=200))
    reader.start()
    wait_for_read(ui, PTY)
    ui.process.terminate()
    assert ui.process.wait(timeout=60) == 0
    reader.join()


def test_ui_open_starts_the_browser_on_the_page(tool, tmp_path):
    bin_dir = tmp_path / "bin"
    bin_dir.mkdir()
    opened = tmp_path / "opened"
    stand_in = bin_dir / "xdg-open"
    stand_in.write_text('#!/bin/sh\nprintf "%%s" "$1" > "%s.new" && mv "%s.new" "%s"\n'
                        % (opened, opened, opened))
    stand_in.chmod(stand_in.stat().st_mode | stat.S_IEXEC)
    tool.env["PATH"] = "%s:%s" % (bin_dir, tool.env["PATH"])
    process = tool.start("ui", "--open")
    try:
        served = Ui(process)
        process.read_line()
        assert served.get("/api/resources")[0] == 200
        wait_for_file(opened)
        assert opened.read_text() == served.url
    finally:
        process.terminate()
        process.wait(timeout=30)


def test_ui_listens_on_the_port_asked_for_and_refuses_a_taken_one(tool):
    first = tool.start("ui", "--port", "0")
    try:
        served = Ui(first)
        second = tool.run("ui", "--port", str(served.port), timeout=30)
        assert second.returncode == 1 and "port %d" % served.port in second.stderr
    finally:
        first.terminate()
        first.wait(timeout=30)
