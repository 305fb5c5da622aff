// Drives headless Chromium over its DevTools protocol: opens the station's
// page and waits until it shows a verdict and every trace is drawn, then
// prints what it saw as one JSON line and, when asked, saves a screenshot.
// usage: node page_check.mjs CHROMIUM PROFILE_DIR URL TRACES [SCREENSHOT.png] [--no-sandbox]
// Ends with status 3 when the page is not ready after 60 s.
import { spawn } from "node:child_process";
import { existsSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { fileURLToPath } from "node:url";

const here = fileURLToPath(new URL(".", import.meta.url));
const { WebSocket } = await import(join(here, "../../seed/js/node_modules/ws/wrapper.mjs"));

const args = process.argv.slice(2);
const noSandbox = args.includes("--no-sandbox");
const [chromium, profile, url, traces, screenshot] = args.filter((a) => a !== "--no-sandbox");
const wanted = Number(traces);
const deadline = Date.now() + 60000;
const flags = ["--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
               "--disable-component-update", "--disable-sync", "--hide-scrollbars", "--user-data-dir=" + profile,
               "--remote-debugging-port=0", "--window-size=1280,1800", ...(noSandbox ? ["--no-sandbox"] : []), "about:blank"];
const browser = spawn(chromium, flags, { stdio: ["ignore", "ignore", "ignore"] });
const fail = (why) => { console.error(why); browser.kill("SIGKILL"); process.exit(3); };
const pause = (ms) => new Promise((done) => setTimeout(done, ms));

// Chromium writes its port into the profile once it listens.
const portFile = join(profile, "DevToolsActivePort");
while (!existsSync(portFile) || readFileSync(portFile, "utf8").split("\n").length < 2) {
  if (Date.now() > deadline) fail("chromium did not open its DevTools port");
  await pause(50);
}
const port = readFileSync(portFile, "utf8").split("\n")[0].trim();
let target;
while (!target) {
  if (Date.now() > deadline) fail("chromium shows no page");
  const list = await (await fetch(`http://127.0.0.1:${port}/json/list`)).json();
  target = list.find((t) => t.type === "page");
  if (!target) await pause(50);
}
const socket = new WebSocket(target.webSocketDebuggerUrl);
await new Promise((done, failed) => { socket.on("open", done); socket.on("error", failed); });
let next = 0;
const waiting = new Map();
socket.on("message", (data) => {
  const message = JSON.parse(data.toString());
  if (message.id && waiting.has(message.id)) {
    waiting.get(message.id)(message);
    waiting.delete(message.id);
  }
});
const call = (method, params = {}) => new Promise((done) => {
  const id = ++next;
  waiting.set(id, done);
  socket.send(JSON.stringify({ id, method, params }));
});

await call("Page.enable");
await call("Page.navigate", { url });
const look = `JSON.stringify({
  verdict: (document.getElementById("verdict") || {}).className,
  text: (document.getElementById("verdict") || {}).textContent,
  drawn: Array.from(document.querySelectorAll(".trace[data-drawn]")).map((t) => [t.dataset.stream, Number(t.dataset.drawn)]),
  helicorder: (document.getElementById("heli-img") || {}).naturalWidth || 0,
  log: ((document.getElementById("log-lines") || {}).textContent || "").length,
  note: (document.getElementById("traces-note") || {}).textContent })`;
let seen;
for (;;) {
  const answer = await call("Runtime.evaluate", { expression: look, returnByValue: true });
  seen = JSON.parse(answer.result.result.value);
  if (seen.verdict && !seen.verdict.includes("unknown") && seen.drawn.length >= wanted) break;
  if (Date.now() > deadline) fail("the page is not ready: " + JSON.stringify(seen));
  await pause(200);
}
if (screenshot) {
  const shot = await call("Page.captureScreenshot", { format: "png" });
  writeFileSync(screenshot, Buffer.from(shot.result.data, "base64"));
}
console.log(JSON.stringify(seen));
socket.close();
browser.kill("SIGKILL");
process.exit(0);
