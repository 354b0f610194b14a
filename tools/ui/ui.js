// The console page: every change is a POST with the token in its header;
// the port's lines and events come as a stream of server-sent events.
"use strict";

const token = new URLSearchParams(location.search).get("token") ||
              sessionStorage.getItem("tessel-token") || "";
sessionStorage.setItem("tessel-token", token);
// The address bar need not show the token to whoever looks at the screen.
history.replaceState(null, "", "/");

const $ = (id) => document.getElementById(id);
let current = null;  // the port the page works with
let events = null;   // its event stream

function element(tag, text, attributes = {}) {
  const made = document.createElement(tag);
  if (text !== undefined) made.textContent = text;
  for (const [name, value] of Object.entries(attributes)) made.setAttribute(name, value);
  return made;
}

function button(text, action, label) {
  const made = element("button", text, {type: "button"});
  if (label) made.setAttribute("aria-label", label);
  made.addEventListener("click", action);
  return made;
}

// A failure as the tool reports it: what it was doing, the status, its
// description with the system's reason, and a hint.
function failureText(result) {
  const e = (result && result.error) || {};
  return [e.doing, e.status, e.description].filter(Boolean).join(": ") +
         (e.hint ? "\nhint: " + e.hint : "");
}

async function call(method, path, body) {
  const options = {method, headers: {"X-Tessel-Token": token}};
  if (body !== undefined) {
    options.headers["Content-Type"] = "application/json";
    options.body = JSON.stringify(body);
  }
  const response = await fetch(path, options);
  const result = await response.json();
  if (!response.ok) throw Object.assign(new Error(failureText(result)), {result});
  return result;
}

const post = (path, body) => call("POST", path, body);

function say(text) { $("status").textContent = text; }

// Ports

async function refreshPorts() {
  let listed;
  try {
    listed = await call("GET", "/api/resources");
  } catch (failure) {
    say(failure.message);
    return;
  }
  const rows = listed.map((port) => {
    const row = element("tr", undefined, {"data-resource": port.resource});
    const usb = port.usb ? [port.usb.vendor_product, port.usb.serial, port.usb.manufacturer,
                            port.usb.product].filter(Boolean).join(" ") : "";
    let state = port.held_here ? "open here" : port.left_out || "free";
    if (port.holders) state += ": " + port.holders;
    else if (port.reason) state += " (" + port.reason + ")";
    for (const text of [port.resource, port.instance, port.device, port.by_id, usb, state]) {
      row.append(element("td", text));
    }
    const action = element("td");
    action.append(button(port.held_here ? "Show" : "Open", () => openPort(port.resource),
                         "open " + port.resource));
    row.append(action);
    return row;
  });
  $("resources").tBodies[0].replaceChildren(...rows);
}

async function openPort(resource) {
  try {
    showSettings(await post("/api/open", {resource}));
  } catch (failure) {
    say(failure.message);
    return;
  }
  current = resource;
  $("port-title").textContent = resource;
  $("port-section").hidden = false;
  $("log").replaceChildren();
  watchEvents();
  refreshPorts();
  $("console-data").focus();
}

$("release").addEventListener("click", async () => {
  if (!current) return;
  await post("/api/release", {resource: current}).catch((failure) => say(failure.message));
  if (events) events.close();
  current = null;
  $("port-section").hidden = true;
  refreshPorts();
});

$("save").addEventListener("click", async () => {
  try {
    const saved = await post("/api/save", {resource: current});
    $("setting-error").textContent = "";
    say("saved in the record of " + current + " in " + saved.file);
    refreshConfig();
  } catch (failure) {
    $("setting-error").textContent = failure.message;
  }
});

// Settings

function valueInput(row) {
  if (row.choices.length) {
    const select = element("select");
    for (const choice of row.choices) select.append(element("option", choice));
    if (!row.choices.includes(row.names)) select.append(element("option", row.value));
    select.value = row.choices.includes(row.names) ? row.names : row.value;
    return select;
  }
  return element("input", undefined, {value: row.value, size: 12});
}

function showSettings(settings) {
  $("line-settings").textContent = settings.line;
  const rows = settings.attributes.map((row) => {
    const tr = element("tr");
    tr.append(element("td", row.name));
    const cell = element("td");
    if (row.writable) {
      const input = valueInput(row);
      input.dataset.name = row.name;
      input.setAttribute("aria-label", row.name);
      // Enter in a field, or leaving it changed, or a choice.
      input.addEventListener("change", () => setAttribute(row.name, input.value));
      cell.append(input);
      if (row.names && !row.choices.length) cell.append(" ", element("span", row.names, {class: "muted"}));
    } else {
      cell.textContent = row.value + (row.names ? "  (" + row.names + ")" : "");
    }
    tr.append(cell);
    return tr;
  });
  $("settings").tBodies[0].replaceChildren(...rows);
}

async function setAttribute(name, value) {
  try {
    showSettings(await post("/api/settings", {resource: current, name, value}));
    $("setting-error").textContent = "";
    say(name + " set to " + value);
  } catch (failure) {
    $("setting-error").textContent = failure.message;
    const fresh = await call("GET", "/api/settings?resource=" + encodeURIComponent(current));
    showSettings(fresh);
  }
}

// Lines and events

function timeOf(ms) {
  const d = new Date(ms);
  const two = (n) => String(n).padStart(2, "0");
  return two(d.getHours()) + ":" + two(d.getMinutes()) + ":" + two(d.getSeconds()) + "." +
         String(d.getMilliseconds()).padStart(3, "0");
}

function logEntry(entry) {
  const words = [entry.time || timeOf(entry.ms), entry.event, entry.state, entry.status];
  const item = element("li", words.filter(Boolean).join("  "));
  $("log").prepend(item);
  while ($("log").children.length > 500) $("log").lastChild.remove();
}

function showLine(name, state, ms) {
  const line = $("line-" + name);
  if (!line) return;
  line.dataset.state = state;
  line.dataset.ms = ms || "";
  // When the page showed it, for whoever measures how long that took.
  line.dataset.shown = Date.now();
  line.title = name.toUpperCase() + " " + state;
}

function watchEvents() {
  if (events) events.close();
  const resource = current;
  delete $("lines").dataset.watching;
  events = new EventSource("/api/events?resource=" + encodeURIComponent(resource) +
                           "&token=" + encodeURIComponent(token));
  events.onmessage = (message) => {
    const entry = JSON.parse(message.data);
    if (entry.event === "lines") {
      for (const name of ["cts", "dsr", "dcd", "ri"]) showLine(name, entry[name]);
      $("lines").dataset.watching = resource;
      return;
    }
    if (entry.state) showLine(entry.event, entry.state, entry.ms);
    logEntry(entry);
  };
  events.onerror = () => {
    // The port was released, or the server ended.
    if (current !== resource) events.close();
  };
}

// Console

const sentHistory = [];
let historyAt = 0;

function consoleBody() {
  return {resource: current, data: $("console-data").value, hex: $("console-mode").value === "hex"};
}

// A binary block, or anything that is not text, as a hex dump of 16 bytes a line.
function hexDump(hex) {
  const bytes = hex ? hex.split(" ") : [];
  const lines = [];
  for (let at = 0; at < bytes.length; at += 16) {
    const chunk = bytes.slice(at, at + 16);
    const text = chunk.map((b) => { const c = parseInt(b, 16); return c >= 32 && c < 127 ? String.fromCharCode(c) : "."; });
    lines.push(at.toString(16).padStart(6, "0") + "  " + chunk.join(" ").padEnd(48) + "  " + text.join(""));
  }
  return lines.join("\n");
}

function consoleShow(sent, reply, failure) {
  const out = $("console-out");
  const entry = element("div", undefined, {class: "entry"});
  entry.append(element("pre", "> " + sent, {class: "sent"}));
  if (failure) {
    entry.append(element("pre", failure, {class: "error"}));
  } else if (reply) {
    const shown = reply.block || $("console-mode").value === "hex"
        ? (reply.block ? "binary block, " : "") + reply.bytes + " bytes\n" + hexDump(reply.hex)
        : reply.text;
    entry.append(element("pre", shown, {class: "reply"}));
  }
  out.append(entry);
  while (out.children.length > 200) out.firstChild.remove();
  out.scrollTop = out.scrollHeight;
}

async function consoleDo(kind) {
  const body = consoleBody();
  const label = kind + " " + body.data;
  if (body.data && kind !== "read") {
    if (sentHistory[sentHistory.length - 1] !== body.data) sentHistory.push(body.data);
    historyAt = sentHistory.length;
  }
  try {
    if (kind === "query") {
      consoleShow(label, await post("/api/query", body));
    } else if (kind === "write") {
      const written = await post("/api/write", Object.assign(body, {end: $("console-end").checked}));
      consoleShow(label, {text: written.written + " bytes written", hex: "", bytes: 0});
    } else {
      consoleShow("read", await post("/api/read", {resource: current, count: Number($("console-count").value)}));
    }
  } catch (failure) {
    consoleShow(label, null, failure.message);
  }
}

$("console").addEventListener("submit", (e) => { e.preventDefault(); consoleDo("query"); });
$("console-write").addEventListener("click", () => consoleDo("write"));
$("console-read").addEventListener("click", () => consoleDo("read"));
$("console-data").addEventListener("keydown", (e) => {
  if (e.key !== "ArrowUp" && e.key !== "ArrowDown") return;
  e.preventDefault();
  historyAt = Math.max(0, Math.min(sentHistory.length, historyAt + (e.key === "ArrowUp" ? -1 : 1)));
  $("console-data").value = sentHistory[historyAt] || "";
});

// Plot: a query repeated at an interval, the first number of each answer drawn.

const plot = {points: [], running: false, timer: null, view: null, drag: null};
const kMostPoints = 5000;

function firstNumber(text) {
  const found = /[-+]?(\d+\.?\d*|\.\d+)([eE][-+]?\d+)?/.exec(text);
  return found ? Number(found[0]) : NaN;
}

async function plotStep() {
  if (!plot.running || !current) return;
  const started = Date.now();
  try {
    const reply = await post("/api/query", {resource: current, data: $("plot-query").value});
    const value = firstNumber(reply.text.replace(/\\[nrt]/g, " "));
    if (!Number.isNaN(value)) {
      plot.points.push([started, value]);
      if (plot.points.length > kMostPoints) plot.points.shift();
    }
    $("plot-info").textContent = plot.points.length + " points, last " + reply.text;
  } catch (failure) {
    $("plot-info").textContent = failure.message;
  }
  drawPlot();
  if (plot.running) {
    const wait = Math.max(0, Number($("plot-interval").value) - (Date.now() - started));
    plot.timer = setTimeout(plotStep, wait);
  }
}

function setRunning(running) {
  plot.running = running;
  clearTimeout(plot.timer);
  $("plot-start").textContent = running ? "Pause" : "Start";
  if (running) plotStep();
}

// The part of the time axis shown: all of it, or what pan and zoom chose.
function timeRange() {
  const pts = plot.points;
  if (plot.view) return plot.view;
  if (!pts.length) return [0, 1];
  const first = pts[0][0], last = pts[pts.length - 1][0];
  return [first, Math.max(last, first + 1)];
}

function drawPlot() {
  const canvas = $("plot");
  const ctx = canvas.getContext("2d");
  const width = canvas.width, height = canvas.height, pad = 40;
  ctx.fillStyle = "#fff";
  ctx.fillRect(0, 0, width, height);
  const [t0, t1] = timeRange();
  const shown = plot.points.filter(([t]) => t >= t0 && t <= t1);
  canvas.dataset.points = plot.points.length;
  canvas.dataset.drawn = shown.length;
  ctx.strokeStyle = "#ccc";
  ctx.strokeRect(pad, 8, width - pad - 8, height - pad);
  if (!shown.length) return;
  let low = Math.min(...shown.map((p) => p[1])), high = Math.max(...shown.map((p) => p[1]));
  if (low === high) { low -= 1; high += 1; }
  const x = (t) => pad + (t - t0) / (t1 - t0) * (width - pad - 8);
  const y = (v) => 8 + (high - v) / (high - low) * (height - pad);
  ctx.fillStyle = "#333";
  ctx.font = "11px sans-serif";
  ctx.fillText(high.toPrecision(6), 2, 16);
  ctx.fillText(low.toPrecision(6), 2, height - pad + 8);
  ctx.fillText(timeOf(t0), pad, height - 12);
  ctx.fillText(timeOf(t1), width - 90, height - 12);
  ctx.strokeStyle = "#0b57d0";
  ctx.lineWidth = 1.5;
  ctx.beginPath();
  shown.forEach(([t, v], i) => (i ? ctx.lineTo(x(t), y(v)) : ctx.moveTo(x(t), y(v))));
  ctx.stroke();
  ctx.fillStyle = "#0b57d0";
  for (const [t, v] of shown) ctx.fillRect(x(t) - 1.5, y(v) - 1.5, 3, 3);
}

function zoom(factor, centre) {
  const [t0, t1] = timeRange();
  const at = centre === undefined ? (t0 + t1) / 2 : centre;
  plot.view = [at - (at - t0) * factor, at + (t1 - at) * factor];
  drawPlot();
}

function pan(fraction) {
  const [t0, t1] = timeRange();
  const by = (t1 - t0) * fraction;
  plot.view = [t0 + by, t1 + by];
  drawPlot();
}

$("plot-form").addEventListener("submit", (e) => { e.preventDefault(); setRunning(!plot.running); });
$("plot-clear").addEventListener("click", () => { plot.points = []; plot.view = null; drawPlot(); });
$("plot-csv").addEventListener("click", () => {
  const lines = ["time,iso,value", ...plot.points.map(([t, v]) => t + "," + new Date(t).toISOString() + "," + v)];
  const link = element("a", undefined, {download: "tessel-plot.csv"});
  link.href = URL.createObjectURL(new Blob([lines.join("\n") + "\n"], {type: "text/csv"}));
  link.click();
  setTimeout(() => URL.revokeObjectURL(link.href), 1000);
});
const canvas = $("plot");
canvas.addEventListener("wheel", (e) => {
  e.preventDefault();
  const [t0, t1] = timeRange();
  const box = canvas.getBoundingClientRect();
  zoom(e.deltaY > 0 ? 1.25 : 0.8, t0 + (e.clientX - box.left) / box.width * (t1 - t0));
});
canvas.addEventListener("pointerdown", (e) => { plot.drag = {x: e.clientX, range: timeRange()}; canvas.setPointerCapture(e.pointerId); });
canvas.addEventListener("pointermove", (e) => {
  if (!plot.drag) return;
  const [t0, t1] = plot.drag.range;
  const by = -(e.clientX - plot.drag.x) / canvas.getBoundingClientRect().width * (t1 - t0);
  plot.view = [t0 + by, t1 + by];
  drawPlot();
});
canvas.addEventListener("pointerup", () => { plot.drag = null; });
canvas.addEventListener("keydown", (e) => {
  const keys = {ArrowLeft: () => pan(-0.1), ArrowRight: () => pan(0.1), "+": () => zoom(0.8),
                "=": () => zoom(0.8), "-": () => zoom(1.25), "0": () => { plot.view = null; drawPlot(); },
                " ": () => setRunning(!plot.running)};
  if (keys[e.key]) { e.preventDefault(); keys[e.key](); }
});

// Configuration

async function configEdit(edit) {
  try {
    showConfig(await post("/api/config", edit));
    $("config-error").textContent = "";
    refreshPorts();
  } catch (failure) {
    $("config-error").textContent = failure.message;
  }
}

function showConfig(config) {
  $("config-file").textContent = "configuration file " + config.file;
  const parity = ["none", "odd", "even", "mark", "space"];
  const stop = {10: "1", 15: "1.5", 20: "2"};
  const flow = {0: "none", 1: "xon_xoff", 2: "rts_cts", 4: "dtr_dsr"};
  $("config-records").tBodies[0].replaceChildren(...config.records.map((r) => {
    const row = element("tr");
    const settings = r.baud + " baud, " + r.data_bits + " data bits, parity " + parity[r.parity] +
                     ", stop bits " + stop[r.stop_bits] + ", flow " + (flow[r.flow] || r.flow);
    for (const text of [r.name, r.system_name, r.enabled ? "enabled" : "disabled", settings]) {
      row.append(element("td", text));
    }
    const actions = element("td");
    actions.append(button(r.enabled ? "Disable" : "Enable",
                          () => configEdit({action: r.enabled ? "disable" : "enable", resource: r.name}),
                          (r.enabled ? "disable " : "enable ") + r.name),
                   " ", button("Remove", () => configEdit({action: "remove", resource: r.name}), "remove " + r.name));
    row.append(actions);
    return row;
  }));
  $("config-aliases").replaceChildren(...config.aliases.map((a) => {
    const item = element("li", a.alias + " → " + a.resource + " ");
    item.append(button("Remove", () => configEdit({action: "unalias", alias: a.alias}), "remove alias " + a.alias));
    return item;
  }));
  $("config-mappings").replaceChildren(...config.mappings.map((m) => {
    const item = element("li", m.port + " → " + m.device + " (" + m.file + ") ");
    item.append(button("Unmap", () => configEdit({action: "unmap", port: m.port}), "unmap " + m.port));
    return item;
  }));
}

async function refreshConfig() {
  try {
    showConfig(await call("GET", "/api/config"));
  } catch (failure) {
    $("config-error").textContent = failure.message;
  }
}

function formEdit(id, action, numbers = []) {
  $(id).addEventListener("submit", (e) => {
    e.preventDefault();
    const edit = {action};
    for (const [name, value] of new FormData(e.target)) edit[name] = numbers.includes(name) ? Number(value) : value;
    configEdit(edit);
  });
}

formEdit("add-record", "add", ["baud", "data_bits"]);
formEdit("add-alias", "alias");
formEdit("add-mapping", "map");
$("refresh").addEventListener("click", refreshPorts);

// Ports come and go: an adapter plugged in, a simulator started.  Only the
// names are looked at so often; describing a port opens it, which a device
// on it may feel (DTR), so that waits until the names change.
let names = "";
async function watchNames() {
  try {
    const now = JSON.stringify(await call("GET", "/api/resource-names"));
    if (now !== names) {
      names = now;
      refreshPorts();
    }
  } catch (failure) {
    say(failure.message);
  }
}

watchNames();
refreshConfig();
drawPlot();
setInterval(watchNames, 2000);
