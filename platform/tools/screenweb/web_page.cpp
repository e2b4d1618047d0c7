// The page: the screen in a canvas, the device's keys as buttons and the
// keyboard, the tray and the debug log beside it. It asks for nothing
// until the server says something changed.
#include "screen_web.h"

namespace screenweb {

const char kPage[] = R"PAGE(<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Device screen</title>
<style>
  :root { color-scheme: light; font: 14px/1.4 system-ui, sans-serif; }
  body { margin: 0; background: #2b2f36; color: #1d2026; }
  main { display: flex; flex-wrap: wrap; gap: 20px; padding: 20px; align-items: flex-start; }
  #device { background: #15171b; border-radius: 28px; padding: 26px 22px 18px; box-shadow: 0 8px 30px #0008;
            min-width: 340px; display: flex; flex-direction: column; align-items: center; }
  #screen { display: block; image-rendering: pixelated; background: #000; touch-action: none; cursor: crosshair;
            outline: 2px solid #3a3f48; }
  .keys { display: flex; gap: 8px; justify-content: space-between; margin-top: 14px; align-self: stretch; }
  .keys button { flex: 1; white-space: nowrap; }
  button { font: inherit; padding: 6px 10px; border-radius: 6px; border: 1px solid #8a93a3; background: #e9edf3;
           cursor: pointer; }
  button:hover { background: #fff; }
  #status { color: #f0c674; min-height: 1.4em; margin: 8px 0 0; font-size: 12px; max-width: 480px; }
  #side { flex: 1; min-width: 300px; max-width: 640px; display: flex; flex-direction: column; gap: 16px; }
  .panel { background: #f4f6f9; border-radius: 10px; padding: 12px 16px; }
  h2 { font-size: 15px; margin: 0 0 8px; }
  #tray { list-style: none; margin: 0; padding: 0; }
  #tray li { border-top: 1px solid #d5dae2; padding: 8px 0; }
  #tray li:first-child { border-top: 0; }
  #tray .state { color: #66707f; font-size: 12px; margin-left: 6px; }
  #tray p { margin: 4px 0 6px; white-space: pre-wrap; }
  #tray button { margin: 0 6px 4px 0; }
  #log { margin: 0; height: 260px; overflow: auto; font: 12px/1.35 ui-monospace, monospace; white-space: pre-wrap;
         word-break: break-all; background: #fff; border: 1px solid #d5dae2; padding: 6px; }
  .empty { color: #66707f; }
</style>
</head>
<body>
<main>
  <section id="device">
    <canvas id="screen" width="240" height="320" aria-label="The device's screen"></canvas>
    <div class="keys">
      <button id="soft1" title="The left soft key">&#9664; Soft</button>
      <button id="help" title="Help (F1)">Help</button>
      <button id="rotate" title="Turn the screen by a quarter">Rotate</button>
      <button id="soft2" title="The right soft key">Soft &#9654;</button>
    </div>
    <p id="status"></p>
  </section>
  <section id="side">
    <div class="panel"><h2>Notifications</h2><ul id="tray"><li class="empty">None</li></ul></div>
    <div class="panel"><h2>Debug log</h2><pre id="log"></pre></div>
  </section>
</main>
<script>
"use strict";
const token = new URLSearchParams(location.search).get("token") || "";
const canvas = document.getElementById("screen");
const ctx = canvas.getContext("2d");
const statusLine = document.getElementById("status");

function url(path, params) {
  const q = new URLSearchParams(params || {});
  q.set("token", token);
  return path + "?" + q.toString();
}
function say(text) { statusLine.textContent = text; }

// Inputs go one after another, so that the device gets them in order;
// moves that pile up while one is on its way become the latest one.
let chain = Promise.resolve();
function post(params) {
  return fetch(url("/input", params), { method: "POST", body: "" })
    .then(r => { if (!r.ok) return r.text().then(t => say(t.trim())); say(""); })
    .catch(() => say("the device does not answer"));
}
function send(params) { chain = chain.then(() => post(params)); }
let nextMove = null;
function sendMove(params) {
  const queued = nextMove !== null;
  nextMove = params;
  if (queued) return;
  chain = chain.then(() => { const m = nextMove; nextMove = null; return post(m); });
}

// Twice the size while that fits the window, else the screen's own.
function fit() {
  const room = Math.max(window.innerHeight - 150, 0);
  const scale = canvas.width <= 400 && canvas.height * 2 <= room ? 2 : 1;
  canvas.style.width = canvas.width * scale + "px";
  canvas.style.height = canvas.height * scale + "px";
}
fit();
window.addEventListener("resize", fit);

function pointOf(e) {
  const r = canvas.getBoundingClientRect();
  const x = Math.floor((e.clientX - r.left) * canvas.width / r.width);
  const y = Math.floor((e.clientY - r.top) * canvas.height / r.height);
  return { x: Math.min(Math.max(x, 0), canvas.width - 1), y: Math.min(Math.max(y, 0), canvas.height - 1) };
}
let down = false;
canvas.addEventListener("pointerdown", e => {
  if (e.button !== 0) return;
  down = true;
  canvas.setPointerCapture(e.pointerId);
  const p = pointOf(e);
  send({ do: "press", x: p.x, y: p.y });
  e.preventDefault();
});
canvas.addEventListener("pointermove", e => {
  if (!down) return;
  const p = pointOf(e);
  sendMove({ do: "move", x: p.x, y: p.y });
});
function lift(e) {
  if (!down) return;
  down = false;
  const p = pointOf(e);
  send({ do: "release", x: p.x, y: p.y });
}
canvas.addEventListener("pointerup", lift);
canvas.addEventListener("pointercancel", lift);

const keys = { ArrowLeft: "left", ArrowRight: "right", ArrowUp: "up", ArrowDown: "down", Enter: "enter",
               " ": "space", Spacebar: "space", F1: "help" };
document.addEventListener("keydown", e => {
  const key = keys[e.key];
  if (!key || e.altKey || e.ctrlKey || e.metaKey) return;
  e.preventDefault();
  if (!e.repeat || key !== "help") send({ do: "key", key: key });
});
document.getElementById("soft1").onclick = () => send({ do: "key", key: "softkey1" });
document.getElementById("soft2").onclick = () => send({ do: "key", key: "softkey2" });
document.getElementById("help").onclick = () => send({ do: "key", key: "help" });
document.getElementById("rotate").onclick = () => send({ do: "rotate" });

// The screen: told by the stream that it changed, then fetched whole.
let fetching = false, again = false;
async function loadFrame() {
  if (fetching) { again = true; return; }
  fetching = true;
  try {
    do {
      again = false;
      const r = await fetch(url("/frame"));
      if (!r.ok) continue;
      const w = Number(r.headers.get("X-Screen-Width")), h = Number(r.headers.get("X-Screen-Height"));
      const seq = Number(r.headers.get("X-Screen-Seq"));
      const px = new Uint8ClampedArray(await r.arrayBuffer());
      if (!(w > 0 && h > 0) || px.length !== w * h * 4) continue;
      if (canvas.width !== w || canvas.height !== h) { canvas.width = w; canvas.height = h; fit(); }
      ctx.putImageData(new ImageData(px, w, h), 0, 0);
      canvas.dataset.seq = String(seq);
      document.dispatchEvent(new CustomEvent("screenshown", { detail: { seq: seq } }));
    } while (again);
  } catch (e) {
    say("the screen could not be fetched");
  } finally {
    fetching = false;
  }
}

function showTray(list) {
  const ul = document.getElementById("tray");
  ul.replaceChildren();
  if (list.length === 0) {
    const li = document.createElement("li");
    li.className = "empty";
    li.textContent = "None";
    ul.append(li);
  }
  for (const n of list) {
    const li = document.createElement("li");
    li.dataset.id = n.id;
    const title = document.createElement("b");
    title.textContent = n.title || "(no title)";
    const state = document.createElement("span");
    state.className = "state";
    state.textContent = n.bubble;
    const text = document.createElement("p");
    text.textContent = n.text;
    li.append(title, state, text);
    for (const c of n.choices) {
      const b = document.createElement("button");
      b.textContent = c.label || c.value;
      b.dataset.choice = c.choice;
      b.dataset.value = c.value;
      b.onclick = () => send({ do: "choose", id: n.id, choice: c.choice, value: c.value });
      li.append(b);
    }
    ul.append(li);
  }
}

const logBox = document.getElementById("log");
const logLines = [];
function addLog(lines) {
  const follow = logBox.scrollTop + logBox.clientHeight >= logBox.scrollHeight - 4;
  logLines.push(...lines);
  if (logLines.length > 300) logLines.splice(0, logLines.length - 300);
  logBox.textContent = logLines.join("\n");
  if (follow) logBox.scrollTop = logBox.scrollHeight;
}

const events = new EventSource(url("/events"));
events.addEventListener("screen", () => loadFrame());
events.addEventListener("tray", e => showTray(JSON.parse(e.data)));
events.addEventListener("log", e => addLog(JSON.parse(e.data)));
events.onopen = () => say("");
events.onerror = () => say("the device's server is not answering; trying again");
</script>
</body>
</html>
)PAGE";

}  // namespace screenweb
