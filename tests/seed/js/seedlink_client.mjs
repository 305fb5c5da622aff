// A SeedLink client that nobody here wrote: seisplotjs over WebSocket, as a
// browser would use it. Prints one line per packet:
//   SEQUENCE NET.STA.LOC.CHA START_MS RATE SAMPLE,SAMPLE,...
// usage: node seedlink_client.mjs URL PACKETS COMMAND...   (e.g. "STATION WAV1 XX" "SELECT EHZ.D")
// Ends after PACKETS packets, or with status 3 after 60 s.

// seisplotjs's Node entry touches a few browser globals when it loads.
class Stand {}
for (const name of ["HTMLElement", "HTMLDivElement", "HTMLCanvasElement", "HTMLInputElement", "HTMLSelectElement",
                    "HTMLSpanElement", "HTMLTableElement", "SVGElement", "Element", "Node", "Event", "CustomEvent"])
  if (!(name in globalThis)) globalThis[name] = Stand;
if (!("customElements" in globalThis)) globalThis.customElements = { define() {}, get() { return undefined; } };
if (!("window" in globalThis)) globalThis.window = globalThis;
if (!("document" in globalThis))
  globalThis.document = { createElement: () => ({ style: {} }), querySelector: () => null, head: { appendChild() {} } };

const { WebSocket } = await import("ws");
globalThis.WebSocket = WebSocket;
const sp = await import("seisplotjs");

const [url, count, ...commands] = process.argv.slice(2);
const wanted = Number(count);
let received = 0;
const timer = setTimeout(() => { console.error("timed out after " + received + " packets"); process.exit(3); }, 60000);

const connection = new sp.seedlink.SeedlinkConnection(url, commands, (packet) => {
  const h = packet.miniseed.header;
  const samples = Array.from(packet.miniseed.decompress());
  console.log(`${packet.rawsequence} ${h.netCode}.${h.staCode}.${h.locCode}.${h.chanCode} ` +
              `${h.startTime.toMillis()} ${h.sampleRate} ${samples.join(",")}`);
  if (++received >= wanted) {
    clearTimeout(timer);
    connection.close();
    process.exit(0);
  }
}, (error) => {
  console.error("seedlink error: " + error);
  process.exit(2);
});
connection.connect();
