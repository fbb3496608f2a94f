// Exercises the shell from inside the page, through window.__QC_SHELL__ exactly as
// web/src/shell/ uses it, and reports every check to the harness with test:done.
// The videos play through the program's own answer to the web view's stall after a
// seek, built from the page's source into /webkitMedia.js.
import { recoverFromStalls } from "/webkitMedia.js";

const shell = window.__QC_SHELL__;
const results = JSON.parse(sessionStorage.getItem("results") || "[]");
const violations = [];
document.addEventListener("securitypolicyviolation", (e) => violations.push(e.violatedDirective));

// A passing check's note, when it has one, is printed beside it.
function check(name, ok, detail, note = "") {
  results.push({ name, ok: !!ok, detail: ok ? note : String(detail) });
}
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
async function invoke(cmd, args = {}) {
  return shell.invoke(cmd, JSON.stringify(args));
}
async function rejection(cmd, args = {}) {
  try {
    await invoke(cmd, args);
    return "(resolved)";
  } catch (e) {
    return e;
  }
}
function channel(onMessage) {
  const id = shell.registerChannel((text) => onMessage(JSON.parse(text)));
  return { id, toJSON: () => ({ __qcChannel: id }), close: () => shell.unregisterChannel(id) };
}
async function listen(event, handler) {
  const ch = channel(handler);
  const eventId = await invoke("plugin:event|listen", { event, handler: ch });
  return async () => {
    ch.close();
    await invoke("plugin:event|unlisten", { event, eventId });
  };
}
async function until(predicate, ms) {
  const end = Date.now() + ms;
  while (!predicate() && Date.now() < end) await sleep(20);
  return predicate();
}
function once(target, event, ms) {
  return new Promise((resolve) => {
    const timer = setTimeout(() => resolve(false), ms);
    target.addEventListener(event, () => { clearTimeout(timer); resolve(true); }, { once: true });
  });
}

async function firstLoad() {
  check("transport", typeof shell === "object" && typeof shell.mediaBase === "string" &&
    /^http:\/\/127\.0\.0\.1:\d+\/[0-9a-f]{32}\/$/.test(shell.mediaBase), shell && shell.mediaBase);

  check("version", (await invoke("plugin:app|version")) === "0.4.0", "version");
  const echoed = await invoke("test:echo", { text: "“quoted” ✓", n: 1.5, list: [1, 2] });
  check("round trip", JSON.stringify(echoed) === JSON.stringify({ text: "“quoted” ✓", n: 1.5, list: [1, 2] }),
    JSON.stringify(echoed));
  const failed = await rejection("test:fail");
  check("error text", failed === "the fake command failed: “why”", failed);

  const seen = [];
  const done = await invoke("test:count", { progress: channel((m) => seen.push(m)), n: 300 });
  await until(() => seen.length >= 300, 5000);
  check("channel order", done === true && seen.length === 300 && seen.every((v, i) => v === i + 1),
    `${done} ${seen.length} ${seen.slice(0, 5)}`);

  const before = await invoke("test:work_count");
  const refusedDialog = await rejection("plugin:dialog|open", { title: "x" });
  const refusedUnknown = await rejection("no_such_command");
  const refusedUpdater = await rejection("plugin:updater|check");
  const after = await invoke("test:work_count");
  check("refused before any work",
    refusedDialog === "Command plugin:dialog|open not allowed by the permission set" &&
    refusedUnknown === "Command no_such_command not found" && after === before + 1,
    `${refusedDialog} | ${refusedUnknown} | ${before} ${after}`);
  check("updater not wired", refusedUpdater === "Command plugin:updater|check is not available in this build",
    refusedUpdater);

  const badRid = await rejection("plugin:resources|close", { rid: 999 });
  const rid = await invoke("test:make_resource");
  let closed = "(rejected)";
  try { closed = await invoke("plugin:resources|close", { rid }); } catch (e) { closed = e; }
  check("resources", badRid === "resource id 999 is invalid" && closed === null, `${badRid} | ${closed}`);

  const events = [];
  const unlisten = await listen("qc-check-for-updates", (e) => events.push(e));
  await invoke("test:activate_menu", { id: "qc-check-for-updates" });
  await until(() => events.length >= 1, 3000);
  check("menu event reaches the page", events.length === 1 && events[0].event === "qc-check-for-updates" &&
    events[0].payload === null && typeof events[0].id === "number", JSON.stringify(events));
  await unlisten();
  await invoke("test:activate_menu", { id: "qc-check-for-updates" });
  await sleep(300);
  check("unlisten", events.length === 1, JSON.stringify(events));

  const menu = await invoke("test:menu_labels");
  check("help menu", JSON.stringify(menu.help) ===
    JSON.stringify(["Check for Updates…", "About Morbakuvet QC", "Legal…", "How to install FFmpeg"]) &&
    JSON.stringify(menu.top) === JSON.stringify(["File", "Edit", "View", "Window", "Help"]), JSON.stringify(menu));

  await invoke("test:activate_menu", { id: "qc-about" });
  const about = await invoke("test:message_dialogs");
  check("about box", about.length === 1 && about[0].title === "Morbakuvet Film Quality Control" &&
    about[0].text === "Version 0.4.0\nMorbakuvet Film Tools\nhttps://qc.morbakuvet.example/tools/qc/download",
    JSON.stringify(about));
  await invoke("test:activate_menu", { id: "qc-ffmpeg-help" });
  const guide = await invoke("test:message_dialogs");
  check("guide failure dialog", guide.length === 1 && guide[0].title === "Morbakuvet QC" &&
    guide[0].text.startsWith("Couldn’t open the FFmpeg installation guide. ") &&
    guide[0].text.length > "Couldn’t open the FFmpeg installation guide. ".length, JSON.stringify(guide));

  check("inline script blocked", window.__inlineRan === undefined, "the inline script ran");
  const img = document.createElement("img");
  img.src = "http://127.0.0.1:9/outside.png";
  document.body.appendChild(img);
  await until(() => violations.some((v) => v.startsWith("img-src")), 3000);
  check("policy blocks an outside image", violations.some((v) => v.startsWith("img-src")),
    JSON.stringify(violations));

  const http = await invoke("test:http_checks");
  check("media server secret and host", http.noSecret === 404 && http.wrongSecret === 404 &&
    http.foreignHost === 404 && http.good === 206 && http.head === 206 && http.headLength === true,
    JSON.stringify(http));

  const drag = [];
  const offs = [];
  for (const type of ["enter", "over", "drop", "leave"]) {
    offs.push(await listen(`shell://drag-${type}`, (e) => drag.push([type, e.payload])));
  }
  await invoke("automation:drop", { paths: ["/tmp/a movie.mov"], position: { x: 12, y: 34 } });
  await until(() => drag.length >= 3, 3000);
  check("drop yields the path", drag.length === 3 && drag[2][0] === "drop" &&
    JSON.stringify(drag[2][1]) === JSON.stringify({ paths: ["/tmp/a movie.mov"], position: { x: 12, y: 34 } }),
    JSON.stringify(drag));
  for (const off of offs) await off();

  await invoke("automation:queue_dialog_answer", { kind: "chosen", text: "/tmp/chosen.mov" });
  const queued = await invoke("test:open_dialog");
  check("scripted dialog", JSON.stringify(queued) === JSON.stringify({ kind: "chosen", text: "/tmp/chosen.mov" }),
    JSON.stringify(queued));
  const real = await invoke("test:real_save_dialog");
  check("save dialog on the main thread", real.kind === "chosen" && real.text.endsWith("/review.md") &&
    real.title === "Save QC review", JSON.stringify(real));

  // Each movie loads, seeks, plays on past what one 4 MiB answer holds from there, and
  // seeks near its end and plays again (the large ones keep their index at the end or start).
  const video = document.getElementById("video");
  let restarts = 0;
  const stopRecovery = recoverFromStalls(video, () => (restarts += 1));
  // The element's state when a step last failed, for the report.
  let stuck = "";
  const state = () =>
    `paused=${video.paused} seeking=${video.seeking} readyState=${video.readyState} networkState=${video.networkState}`;
  const seek = async (t) => {
    video.currentTime = t;
    const done = (await once(video, "seeked", 20000)) && Math.abs(video.currentTime - t) < 0.1;
    if (!done) stuck = state();
    return done;
  };
  const playTo = async (t) => {
    let refused = "";
    video.play().catch((e) => (refused = ` play refused: ${e && e.name}`));
    const reached = await until(() => video.currentTime >= t, 20000);
    if (!reached) stuck = state() + refused;
    video.pause();
    return reached;
  };
  // The movies the window test makes, and how long each is.
  const DURATIONS = { prores: 3, h264: 3, "large-index-at-end": 4, "large-faststart": 4 };
  for (const key of await invoke("test:movies")) {
    restarts = 0;
    stuck = "";
    video.src = shell.mediaBase + encodeURIComponent(key);
    const loaded = await once(video, "loadedmetadata", 20000);
    const duration = video.duration;
    const steps = [];
    if (loaded && duration > 2.5) {
      for (const [name, step] of [
        ["seek 1", () => seek(1.0)],
        ["play to 2.2", () => playTo(2.2)],
        ["seek near end", () => seek(duration - 0.8)],
        ["play near end", () => playTo(duration - 0.5)],
      ]) {
        const ok = await step();
        steps.push(`${name}=${ok}@${video.currentTime.toFixed(2)}`);
        if (!ok) break;
      }
    }
    const rightLength = Math.abs(duration - DURATIONS[key]) < 0.05;
    check(`video ${key}`, loaded && rightLength && steps.length === 4 && steps.every((s) => s.includes("=true")),
      `loaded=${loaded} duration=${duration} ${steps.join(" ")} restarts=${restarts} ${stuck} error=${video.error && video.error.code} ${video.error && video.error.message}`,
      `restarts=${restarts} duration=${duration.toFixed(3)}`);
  }
  stopRecovery();
  video.removeAttribute("src");

  // The page goes away: a channel it made must refuse further posts.
  await invoke("test:remember", { progress: channel(() => {}) });
  sessionStorage.setItem("results", JSON.stringify(results));
  sessionStorage.setItem("phase", "reloaded");
  location.reload();
}

async function afterReload() {
  const post = await invoke("test:post_remembered");
  check("post to a closed page fails", post.ok === false && post.error.length > 0, JSON.stringify(post));
  document.getElementById("status").textContent = "done";
  await invoke("test:done", { results });
}

(sessionStorage.getItem("phase") === "reloaded" ? afterReload() : firstLoad()).catch((e) => {
  check("unexpected failure", false, e && e.stack ? e.stack : e);
  invoke("test:done", { results });
});
