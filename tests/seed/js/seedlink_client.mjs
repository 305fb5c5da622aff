// A SeedLink client that nobody here wrote: seisplotjs over WebSocket, as a
// browser would use it. Prints one line per packet:
//   SEQUENCE NET.STA.LOC.CHA START_MS RATE SAMPLE,SAMPLE,...
// usage: node seedlink_client.mjs [--v4] URL PACKETS COMMAND...
//   3.1: "STATION WAV1 XX" "SELECT EHZ.D"; 4.0 (--v4, seisplotjs's seedlink4): "STATION XX_WAV1" "SELECT *_E_H_Z"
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

const args = process.argv.slice(2);
const v4 = args[0] === "--v4";
if (v4) args.shift();
const [url, count, ...commands] = args;
const wanted = Number(count);
let received = 0;
const timer = setTimeout(() => { console.error("timed out after " + received + " packets"); process.exit(3); }, 60000);

const print = (sequence, record) => {
  const h = record.header;
  const samples = Array.from(record.decompress());
  console.log(`${sequence} ${h.netCode}.${h.staCode}.${h.locCode}.${h.chanCode} ` +
              `${h.startTime.toMillis()} ${h.sampleRate} ${samples.join(",")}`);
  if (++received >= wanted) {
    clearTimeout(timer);
    connection.close();
    process.exit(0);
  }
};
const failed = (error) => {
  console.error("seedlink error: " + error);
  process.exit(2);
};
// 4.0 numbers are decimal; printed in hexadecimal like 3.1's.
const connection = v4
  ? new sp.seedlink4.SeedlinkConnection(url, commands, (packet) => {
      if (packet.isMiniseed()) print(packet.sequence.toString(16).toUpperCase().padStart(6, "0"), packet.asMiniseed());
    }, failed)
  : new sp.seedlink.SeedlinkConnection(url, commands, (packet) => print(packet.rawsequence, packet.miniseed), failed);
connection.connect();
