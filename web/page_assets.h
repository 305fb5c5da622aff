/*
 * Three raw strings hold the page a browser loads: the markup comes first and pulls in the style
 * and the script by their own URLs. The script finds its places in the markup by element id and
 * sets class names that the style colours, so an id or class renamed in one string must be renamed
 * in the others. Data arrives by polling the station for JSON and text, by image URLs, and for the
 * traces by dataselect requests followed by SeedLink WebSockets. Health, log, events and
 * helicorder have timers of their own, so one failed request does not stop the rest.
 */
#pragma once
// The page's HTML, style and script, built into the program.

namespace tremora {

// Quotes and backslashes need no escape in a raw string, but the text must not contain the closing
// sequence: a parenthesis, HTML and a double quote. The script is of type module, which a browser
// runs only after it has parsed the document, so the script can look up ids at once without
// waiting for a load event. The header starts with class unknown and keeps it until the first
// health request succeeds or fails. event-img starts without a source or a data-name, and that is
// how refreshEvents knows that no event has been shown yet.
inline constexpr const char* kPageHtml = R"HTML(<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Tremora station</title>
<link rel="stylesheet" href="/page.css">
</head>
<body>
<header id="verdict" class="verdict unknown">Asking the station for its state of health ...</header>
<main>
<section id="health"><h2>State of health</h2><div id="sections"></div></section>
<section id="traces"><h2>Live traces</h2><p id="traces-note" class="note"></p><div id="trace-list"></div></section>
<section id="helicorder"><h2>Today's helicorder</h2>
<label>Channel <select id="heli-channel"></select></label>
<p id="heli-note" class="note"></p><img id="heli-img" alt="The channel's day as a helicorder"></section>
<section id="events"><h2>Events</h2><p id="events-note" class="note"></p><ul id="event-list"></ul>
<img id="event-img" alt=""></section>
<section id="log"><h2>Newest log lines</h2><pre id="log-lines"></pre></section>
</main>
<script type="module" src="/page.js"></script>
</body>
</html>
)HTML";

// The verdict's colour comes from a second class: the script writes the whole attribute, such as
// "verdict stopped", so both names must stay. The z-index keeps the sticky header above the traces
// that scroll under it. sp-seismograph is the element seisplotjs draws in; a custom element is
// inline by default and an inline box ignores height, so without display: block the 150px would
// have no effect. For the log, overflow-x: auto makes the vertical overflow auto too, so lines
// beyond 22em scroll inside the box.
inline constexpr const char* kPageStyle = R"CSS(body { font-family: system-ui, sans-serif; margin: 0; background: #f4f4f2; color: #1d1d1b; }
main { padding: 0 1.2em 2em; }
h2 { font-size: 1.1em; margin: 1.4em 0 0.5em; border-bottom: 1px solid #ccc; }
.verdict { position: sticky; top: 0; z-index: 2; padding: 0.7em 1.2em; font-size: 1.3em; font-weight: 600; color: white; }
.verdict .status { display: block; font-size: 0.65em; font-weight: 400; opacity: 0.9; }
.healthy { background: #2e7d32; } .unhealthy { background: #c62828; } .stopped { background: #616161; }
.unknown, .unreachable { background: #8d6e00; }
table { border-collapse: collapse; margin: 0 0 0.8em; min-width: 60%; background: white; }
caption { text-align: left; font-weight: 600; padding: 0.3em 0; }
td { padding: 0.2em 0.6em; border-bottom: 1px solid #e4e4e4; font-size: 0.9em; }
tr.problem td { color: #b71c1c; font-weight: 600; }
.trace { background: white; margin: 0 0 0.6em; padding: 0.3em 0.6em; }
.trace h3 { font-size: 0.9em; margin: 0.2em 0; }
.trace sp-seismograph { display: block; height: 150px; }
.note { color: #6d6d6d; font-size: 0.9em; }
img { max-width: 100%; background: white; }
#event-list { columns: 3; font-size: 0.9em; }
#event-list a { cursor: pointer; color: #0b57d0; }
pre { background: #1d1d1b; color: #e8e8e8; padding: 0.6em; font-size: 0.8em; overflow-x: auto; max-height: 22em; }
)CSS";

// take() drops a record that starts no later than the last one held, so the dataselect history
// must be taken before the WebSockets open, or live records would shut it out. Records starting
// more than history.minutes before the newest are shifted out, though one always stays; 10 minutes
// make keep 600000 ms. The one-second timer merges only dirty streams, so a burst of records costs
// one redraw. The helicorder URL carries the minute, so it changes and the browser loads the
// picture anew. data-name on event-img stops refreshEvents from replacing the event a user chose.
inline constexpr const char* kPageScript = R"JS(// The station's page: everything read-only, asked of the station itself.
const $ = (id) => document.getElementById(id);
const TITLES = { devices: "Devices", channels: "Channels", rings: "Ring buffers", triggers: "Trigger sets",
                 seedlink: "SeedLink", datalink: "DataLink" };

function element(tag, content, className) {
  const e = document.createElement(tag);
  if (content !== undefined) e.textContent = content;
  if (className) e.className = className;
  return e;
}

async function ask(path, kind) {
  const answer = await fetch(path, { cache: "no-store" });
  if (!answer.ok && answer.status !== 204) throw new Error(path + " answered " + answer.status);
  if (answer.status === 204) return null;
  return kind === "text" ? answer.text() : answer.json();
}

async function refreshHealth() {
  const verdict = $("verdict");
  try {
    const health = await ask("/status.json");
    let problems = 0;
    const tables = [];
    for (const [key, lines] of Object.entries(health)) {
      if (!Array.isArray(lines)) continue;
      const table = element("table");
      table.append(element("caption", TITLES[key] || key));
      for (const line of lines) {
        const row = element("tr", undefined, line.problem ? "problem" : "");
        if (line.problem) ++problems;
        row.append(element("td", line.name), element("td", line.state), element("td", line.since),
                   element("td", line.detail));
        table.append(row);
      }
      tables.push(table);
    }
    verdict.className = "verdict " + (!health.running ? "stopped" : health.healthy ? "healthy" : "unhealthy");
    verdict.textContent = !health.running ? "Stopped: nothing is recorded."
                        : health.healthy ? "Healthy: everything configured records."
                        : "Unhealthy: " + problems + " part(s) do not record or acquire.";
    const status = [health.status, health.clock].filter((t, i, all) => t && all.indexOf(t) === i).join("   ");
    verdict.append(element("span", status, "status"));
    $("sections").replaceChildren(...tables);
  } catch (error) {
    verdict.className = "verdict unreachable";
    verdict.textContent = "The station does not answer: " + error.message;
  }
}

async function refreshLog() {
  try { $("log-lines").textContent = await ask("/log.txt", "text"); } catch (error) { /* the verdict tells */ }
}

async function refreshEvents() {
  try {
    const events = (await ask("/events.json")) || [];
    const list = $("event-list");
    list.replaceChildren();
    $("events-note").textContent = events.length ? "" : "No event files yet.";
    for (const name of events) {
      const item = element("li");
      const link = element("a", name);
      link.addEventListener("click", () => showEvent(name));
      item.append(link);
      list.append(item);
    }
    if (events.length && !$("event-img").dataset.name) showEvent(events[0]);
  } catch (error) { $("events-note").textContent = error.message; }
}

function showEvent(name) {
  const image = $("event-img");
  image.dataset.name = name;
  image.alt = "Event " + name;
  image.src = "/event.png?name=" + encodeURIComponent(name);
}

function showHelicorder() {
  const channel = $("heli-channel").value;
  if (!channel) return;
  $("heli-img").src = "/helicorder.png?channel=" + channel + "&minute=" + Math.floor(Date.now() / 60000);
}

async function startTraces(info) {
  let sp;
  try {
    sp = await import("/js/seisplotjs.mjs");
  } catch (error) {
    $("traces-note").textContent = "The seisplotjs bundle is not installed with this station: no live traces.";
    return;
  }
  if (!info.seedlink) {
    $("traces-note").textContent = "The SeedLink server is off (SeedLinkServer=1 turns it on): no live traces.";
    return;
  }
  const traces = new Map();
  const selected = new Map();  // "NET STA" -> its SELECT lines
  for (const stream of info.streams) {
    const box = element("div", undefined, "trace");
    box.dataset.stream = stream.stream;
    box.append(element("h3", stream.stream + "   " + stream.channelName + "   " + stream.sampleRate + " Hz"));
    const config = new sp.seismographconfig.SeismographConfig();
    config.title = "";
    config.xLabel = "";
    config.yLabel = "counts";
    const graph = new sp.seismograph.Seismograph([], config);
    box.append(graph);
    $("trace-list").append(box);
    traces.set(stream.stream, { box, graph, records: [], dirty: false });
    const key = stream.station + " " + stream.network;
    if (!selected.has(key)) selected.set(key, []);
    selected.get(key).push("SELECT " + stream.location + stream.channel + ".D");
  }
  $("traces-note").textContent = "The last " + info.history.minutes + " minutes from the station's dataselect, " +
                                 "then live over its SeedLink WebSocket.";
  const host = info.seedlink.sameListener ? location.host : location.hostname + ":" + info.seedlink.port;
  const scheme = location.protocol === "https:" ? "wss://" : "ws://";
  const keep = info.history.minutes * 60000;
  const take = (record) => {
    const h = record.header;
    const trace = traces.get(h.netCode + "." + h.staCode + "." + h.locCode + "." + h.chanCode);
    if (!trace) return;
    const newest = h.startTime.toMillis();
    // A live record the minutes before already hold is left out.
    if (trace.records.length && newest <= trace.records[trace.records.length - 1].header.startTime.toMillis()) return;
    trace.records.push(record);
    while (trace.records.length > 1 && newest - trace.records[0].header.startTime.toMillis() > keep) trace.records.shift();
    trace.dirty = true;
  };
  for (const stream of info.streams) {
    const query = "/fdsnws/dataselect/1/query?net=" + stream.network + "&sta=" + stream.station + "&loc=" +
                  (stream.location || "--") + "&cha=" + stream.channel + "&starttime=" + info.history.start.replace("Z", "") +
                  "&endtime=" + info.history.end.replace("Z", "");
    try {
      const answer = await fetch(query, { cache: "no-store" });
      if (answer.status === 200) for (const record of sp.miniseed.parseDataRecords(await answer.arrayBuffer())) take(record);
    } catch (error) {
      $("traces-note").textContent = "dataselect: " + error.message;
    }
  }
  // Then the new records as they come, a connection per station.
  for (const [station, selects] of selected) {
    const commands = ["STATION " + station, ...selects, "DATA"];
    try {
      new sp.seedlink.SeedlinkConnection(scheme + host + "/seedlink", commands, (packet) => take(packet.miniseed),
                                         (error) => { $("traces-note").textContent = "SeedLink: " + error.message; }).connect();
    } catch (error) {
      $("traces-note").textContent = "SeedLink: " + error.message;
    }
  }
  setInterval(() => {
    for (const trace of traces.values()) {
      // Marked once seisplotjs has drawn what it was given.
      const root = trace.graph.shadowRoot;
      if (trace.box.dataset.samples && root && root.querySelector("canvas"))
        trace.box.dataset.drawn = trace.box.dataset.samples;
      if (!trace.dirty) continue;
      trace.dirty = false;
      try {
        const seismogram = sp.miniseed.merge(trace.records);
        trace.graph.seisData = [sp.seismogram.SeismogramDisplayData.fromSeismogram(seismogram)];
        trace.box.dataset.samples = String(seismogram.numPoints);
      } catch (error) {
        $("traces-note").textContent = trace.box.dataset.stream + ": " + error.message;
      }
    }
  }, 1000);
}

async function start() {
  refreshHealth();
  refreshLog();
  refreshEvents();
  setInterval(refreshHealth, 2000);
  setInterval(refreshLog, 5000);
  setInterval(refreshEvents, 30000);
  let info = { streams: [] };
  try { info = await ask("/streams.json"); } catch (error) { $("traces-note").textContent = error.message; }
  const select = $("heli-channel");
  for (const stream of info.streams) {
    if (!stream.ring) continue;
    const option = element("option", stream.channelName + " " + stream.stream);
    option.value = String(stream.number);
    select.append(option);
  }
  $("heli-note").textContent = select.options.length ? "" : "No channel with a ring buffer records now.";
  select.addEventListener("change", showHelicorder);
  showHelicorder();
  setInterval(showHelicorder, 60000);
  if (!info.streams.length) $("traces-note").textContent = "No channel is served now (is the system running?).";
  else startTraces(info);
}

start();
)JS";

}  // namespace tremora
