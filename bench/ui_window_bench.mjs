#!/usr/bin/env node
// Capture workspace under load in the real window (WebKitGTK, driven through WebKitWebDriver).
//
// Starts the program, points its proxy at a local upstream, captures --sessions exchanges,
// opens the capture page and then sends exchanges through the proxy at a fixed rate, so
// that the page receives --rate session records per second (two per exchange, each with its
// status event, as the core sends them). While the traffic runs it measures three phases:
//   - stream: only the traffic;
//   - typing: keystrokes in the search box, each answered by a list reply;
//   - toggle: clicks on the auto-refresh switch ("停止刷新" / "自动刷新").
// WebKit reports no long tasks to the page, so the page measures two things itself:
//   - busy: a chain of zero-delay timers; the longest gap between two of them is the longest
//     stretch the main thread did not come back to its task queue (script, style, layout,
//     painting), less the timer's own clamp of a few ms;
//   - frames: the gaps between animation frames.
// For typing and toggling it also gives the delay from the input event to the next frame
// drawn after the page showed the answer.
//
// With --baseline <program> (another build of the program, for example one made from an
// earlier commit) the two run alternately, --rounds times each, and the medians of the runs
// are printed side by side with their ratios.
//
// Needs a display:
//   xvfb-run -a -s "-screen 0 1280x800x24" node bench/ui_window_bench.mjs [--rate 200]
//     [--seconds 5] [--keys 12] [--toggles 10] [--sessions 1000] [--rounds 1]
//     [--baseline <program>] [--css <file>]
// The program is build/nimbrel-capture unless NIMBREL_CAPTURE_BINARY names another.
// --css adds a style sheet to the page before the measurement (to try what a rule costs).

import { readdirSync, readFileSync, realpathSync } from "node:fs";
import { Agent, createServer, request } from "node:http";
import { resolve } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";

import { Driver, freePort, makeSandbox, programPath, programPids, waitFor } from "../tests/e2e/harness.mjs";
import { Page } from "../tests/e2e/ui_flow_support.mjs";
import { loadText, median, option, printMedians, runAlternately, runMain, textOption } from "./ui_bench_common.mjs";

const RATE = option("rate", 200);
const SECONDS = option("seconds", 5);
const KEYSTROKES = option("keys", 12, { zero: true });
const TOGGLES = option("toggles", 10, { zero: true });
const SESSIONS = option("sessions", 1000);
const ROUNDS = option("rounds", 1);
const baselineProgram = textOption("baseline") ? realpathSync(textOption("baseline")) : null;
const extraCss = textOption("css") ? readFileSync(textOption("css"), "utf8") : null;
const BREAKDOWN = process.argv.includes("--breakdown");
const PRELUDE = textOption("prelude");
const OVERALL_TIMEOUT_MS = 240_000 * ROUNDS * (baselineProgram ? 2 : 1);
// Search texts: the box holds SEARCH_BASE, which every exchange's path contains, and each
// keystroke adds SEARCH_KEY (which leaves out the probe exchanges, and only those) or takes
// it back; so every answer lists most of the capture, and it can be told from the one before.
const SEARCH_BASE = "/v2/";
const SEARCH_KEY = "i";
const PROBE_TAG = "probe";

// ---- traffic -------------------------------------------------------------------------------

const hosts = ["api.shop-example.com", "cdn.static-example.net", "auth.accounts-example.org", "m.video-example.cn"];
const kinds = [
  ["application/json; charset=utf-8", 200],
  ["text/html; charset=utf-8", 200],
  ["application/javascript", 200],
  ["text/css", 304],
  ["image/png", 200],
  ["application/json", 404],
  ["text/plain", 500],
];

async function startUpstream() {
  const server = createServer((req, res) => {
    req.resume();
    req.on("end", () => {
      const n = Number(/[?&]n=(\d+)/.exec(req.url)?.[1] ?? 0);
      const [type, status] = kinds[n % kinds.length];
      const body = JSON.stringify({ id: n, items: [{ sku: `SKU-${n}`, price: 19.9 + (n % 50) }], next: null });
      res.writeHead(status, { "content-type": type, "cache-control": "no-store" });
      res.end(status === 304 ? undefined : body);
    });
  });
  await new Promise((done) => server.listen(0, "127.0.0.1", done));
  return server;
}

class Traffic {
  constructor(proxyPort, upstreamPort) {
    this.proxyPort = proxyPort;
    this.upstreamPort = upstreamPort;
    this.agent = new Agent({ keepAlive: true, maxSockets: 32 });
    this.sent = 0;
    this.failed = 0;
    this.timer = null;
  }

  /** One exchange through the proxy; `tag` ends up in its path. */
  send(tag = "") {
    const n = this.sent++;
    const host = hosts[n % hosts.length];
    const path = `${SEARCH_BASE}${tag || "items"}/${n}?n=${n}&page=${n % 9}&size=50&sort=created_at%3Adesc`;
    return new Promise((done) => {
      const req = request(
        {
          host: "127.0.0.1",
          port: this.proxyPort,
          method: n % 5 === 2 ? "POST" : "GET",
          path: `http://127.0.0.1:${this.upstreamPort}${path}`,
          headers: { host, "user-agent": "ui-window-bench", accept: "application/json" },
          agent: this.agent,
          timeout: 10000,
        },
        (res) => {
          res.resume();
          res.on("end", done);
        },
      );
      req.on("timeout", () => req.destroy(new Error("timed out")));
      req.on("error", () => {
        this.failed += 1;
        done();
      });
      req.end(n % 5 === 2 ? JSON.stringify({ n, note: "示例" }) : undefined);
    });
  }

  /** `count` exchanges, a few at a time. */
  async fill(count, parallel = 24) {
    let left = count;
    const worker = async () => {
      while (left > 0) {
        left -= 1;
        await this.send();
      }
    };
    await Promise.all(Array.from({ length: parallel }, worker));
  }

  /** Exchanges at `exchangesPerSecond` until stop(); a late timer catches up by the clock. */
  start(exchangesPerSecond) {
    this.stop();
    const started = performance.now();
    let due = 0;
    this.timer = setInterval(() => {
      const target = Math.floor(((performance.now() - started) / 1000) * exchangesPerSecond);
      while (due < target) {
        due += 1;
        void this.send();
      }
    }, 5);
  }

  stop() {
    if (this.timer !== null) clearInterval(this.timer);
    this.timer = null;
  }

  close() {
    this.stop();
    this.agent.destroy();
  }
}

// ---- processor time of the web process ------------------------------------------------------

const TICKS_PER_SECOND = 100; // USER_HZ on Linux

/** The pid of the web engine's process that renders the program's page. */
function webProcessOf(programPid) {
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, "latin1");
      const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
      if (Number(fields[1]) === programPid && stat.includes("(WebKitWebProces")) return Number(entry);
    } catch {
      // Gone meanwhile.
    }
  }
  return null;
}

/** Processor time so far, in ms: of the process's main thread and of all its threads. */
function processorTime(pid) {
  const read = (file) => {
    const stat = readFileSync(file, "latin1");
    const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
    return ((Number(fields[11]) + Number(fields[12])) * 1000) / TICKS_PER_SECOND;
  };
  return { main: read(`/proc/${pid}/task/${pid}/stat`), all: read(`/proc/${pid}/stat`) };
}

// ---- probes in the page --------------------------------------------------------------------

// Runs in the page (as text): timer chain, frame loop, and the watch for an input's answer.
// With `breakdown`, every animation-frame callback of the page is timed, the style and layout
// it left are forced and timed right after it, and the rest of the frame (painting and
// whatever else runs before the next task) is timed up to a message posted from the frame.
const installProbes = `(css, breakdown) => {
  if (breakdown) {
    const parts = { script: [], layout: [], rest: [] };
    window.__parts = parts;
    const request = window.requestAnimationFrame.bind(window);
    let lastEnd = null;
    const channel = new MessageChannel();
    channel.port1.onmessage = () => {
      if (lastEnd === null) return;
      parts.rest.push([lastEnd, performance.now() - lastEnd]);
      lastEnd = null;
    };
    window.requestAnimationFrame = (callback) => request((time) => {
      const start = performance.now();
      callback(time);
      const ran = performance.now();
      void document.body.offsetHeight;
      const laidOut = performance.now();
      parts.script.push([start, ran - start]);
      parts.layout.push([start, laidOut - ran]);
      if (lastEnd === null) channel.port2.postMessage(null);
      lastEnd = laidOut;
    });
  }
  if (css) {
    const style = document.createElement("style");
    style.textContent = css;
    document.head.append(style);
  }
  const bench = { ticks: [], frames: [], changed: [], result: null };
  window.__bench = bench;
  // Frames that show a change of the document: a frame after which the web view has to
  // paint and composite.
  let dirty = false;
  new MutationObserver(() => {
    dirty = true;
  }).observe(document.body, { childList: true, subtree: true, characterData: true, attributes: true });
  const tick = () => {
    bench.ticks.push(performance.now());
    setTimeout(tick, 0);
  };
  setTimeout(tick, 0);
  const frame = (time) => {
    const at = performance.now();
    bench.frames.push(at);
    if (dirty) bench.changed.push(at);
    dirty = false;
    requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
  bench.watch = (target, type, shown) => {
    bench.result = null;
    target.addEventListener(type, (event) => {
      const pressed = performance.now();
      const done = () => requestAnimationFrame(() => {
        const channel = new MessageChannel();
        channel.port1.onmessage = () => {
          bench.result = performance.now() - pressed;
          channel.port1.close();
        };
        channel.port2.postMessage(null);
      });
      if (shown()) {
        done();
        return;
      }
      const observer = new MutationObserver(() => {
        if (!shown()) return;
        observer.disconnect();
        done();
      });
      observer.observe(document.body, { childList: true, subtree: true, characterData: true, attributes: true });
    }, { once: true, capture: true });
  };
  return performance.now();
}`;

// The search box's answer for one keystroke is on screen: the probe rows listed or not.
const watchKeystroke = `(probesListed, tag) => {
  const shown = () => {
    const paths = [...document.querySelectorAll(".session-table tbody tr .path-cell")];
    return paths.length > 1 && paths.some((cell) => cell.textContent.includes("/" + tag + "/")) === probesListed;
  };
  window.__bench.watch(document.querySelector(".workspace-search"), "keydown", shown);
}`;

function percentile(values, share) {
  const sorted = [...values].sort((a, b) => a - b);
  if (sorted.length === 0) return NaN;
  return sorted[Math.min(sorted.length - 1, Math.floor(share * sorted.length))];
}

function gaps(times, from, to) {
  const inside = times.filter((time) => time >= from && time < to);
  const list = [];
  for (let index = 1; index < inside.length; index += 1) list.push(inside[index] - inside[index - 1]);
  return list;
}

function summarize(ticks, frames, changed, span) {
  if (span === null) {
    return { busy: NaN, busyOver50: NaN, frameMax: NaN, frameMedian: NaN, frame95: NaN, fps: NaN, changedFps: NaN, mainCpu: NaN, allCpu: NaN };
  }
  const { from, to, cpuFrom, cpuTo } = span;
  const busy = gaps(ticks, from, to);
  const seconds = (to - from) / 1000;
  const frameGaps = gaps(frames, from, to);
  return {
    busy: busy.length ? Math.max(...busy) : NaN,
    busyOver50: busy.filter((gap) => gap > 50).length,
    frameMax: frameGaps.length ? Math.max(...frameGaps) : NaN,
    frameMedian: percentile(frameGaps, 0.5),
    frame95: percentile(frameGaps, 0.95),
    fps: frameGaps.length / seconds,
    changedFps: changed.filter((time) => time >= from && time < to).length / seconds,
    mainCpu: (cpuTo.main - cpuFrom.main) / seconds,
    allCpu: (cpuTo.all - cpuFrom.all) / seconds,
  };
}

// ---- one run -------------------------------------------------------------------------------

async function runOnce(program) {
  const sandbox = makeSandbox();
  const upstream = await startUpstream();
  let driver;
  let session;
  let traffic;
  try {
    driver = await Driver.start(sandbox.env());
    session = await driver.newSession(program);
    const page = new Page(session);
    const run = async (body, args = []) => {
      const result = await session.run(body, args);
      if (!result.ok) throw new Error(result.error);
      return result.value;
    };
    await waitFor("the bridge", async () => (await session.run(`() => typeof window.__NIMBREL_IPC__`)).value === "object");

    const proxyPort = await freePort();
    const settings = (await session.invoke("get_settings", {})).value;
    await session.invoke("update_settings", {
      settings: { ...settings, listenAddress: "127.0.0.1", port: proxyPort, autoEnableSystemProxy: false },
    });
    const started = await session.invoke("start_capture", {});
    if (!started.ok) throw new Error(started.error);
    traffic = new Traffic(proxyPort, upstream.address().port);
    await traffic.fill(SESSIONS);

    await page.click(await page.css('button.shell-nav-button[aria-label="抓包"]'));
    const shown = Math.min(SESSIONS, 1000);
    await waitFor(
      "the whole list",
      async () => (await run(`() => document.querySelectorAll(".session-table tbody tr").length`)) >= shown,
      { timeoutMs: 60000, intervalMs: 200 },
    );
    await waitFor("the detail", () => page.css(".detail-header"));
    const webProcess = webProcessOf(programPids(sandbox.tmp, program)[0]);
    if (webProcess === null) throw new Error("no web process found");
    const cpu = () => processorTime(webProcess);
    await run(installProbes, [extraCss, BREAKDOWN]);
    if (PRELUDE) await run(PRELUDE);
    await sleep(500);
    const now = () => run(`() => performance.now()`);

    /** Runs `body` as one phase: its span in the page's clock and the web process's time. */
    const phase = async (body) => {
      const cpuFrom = cpu();
      const from = await now();
      await body();
      const to = await now();
      return { from, to, cpuFrom, cpuTo: cpu() };
    };

    // Traffic alone.
    traffic.start(RATE / 2);
    const streamPhase = await phase(() => sleep(SECONDS * 1000));

    // Keystrokes while the traffic goes on: each one adds SEARCH_KEY or takes it back.
    const typing = [];
    let typingPhase = null;
    if (KEYSTROKES > 0) {
      const search = await page.css(".workspace-search");
      await page.click(search);
      await Promise.all(Array.from({ length: 5 }, () => traffic.send(PROBE_TAG)));
      await page.type(search, SEARCH_BASE);
      await waitFor("the probe rows", () =>
        run(`(tag) => [...document.querySelectorAll(".session-table tbody tr .path-cell")].some((cell) => cell.textContent.includes("/" + tag + "/"))`, [PROBE_TAG]),
      );
      await sleep(500);
      typingPhase = await phase(async () => {
        for (let i = 0; i < KEYSTROKES; i += 1) {
          const adding = i % 2 === 0;
          // The stream pushes the oldest exchanges out of the capture within seconds: fresh
          // probes, sent while the search leaves them out, make sure the answer has some to list.
          if (!adding) await Promise.all(Array.from({ length: 3 }, () => traffic.send(PROBE_TAG)));
          await run(watchKeystroke, [!adding, PROBE_TAG]);
          await page.type(search, adding ? SEARCH_KEY : "\uE003");
          await waitFor("the keystroke's answer", () => run(`() => window.__bench.result !== null`), { timeoutMs: 10000, intervalMs: 20 });
          typing.push(await run(`() => window.__bench.result`));
          await sleep(150);
        }
      });
      await page.type(search, "\uE003".repeat(SEARCH_BASE.length + (KEYSTROKES % 2)));
      await sleep(500);
    }

    // Clicks on the auto-refresh switch while the traffic goes on.
    const toggles = [];
    let togglePhase = null;
    if (TOGGLES > 0) {
      const toggle = await page.css(".workspace-actions button");
      togglePhase = await phase(async () => {
        for (let i = 0; i < TOGGLES; i += 1) {
          await run(`() => {
            const button = document.querySelector(".workspace-actions button");
            const label = button.textContent;
            window.__bench.watch(button, "mousedown", () => button.textContent !== label);
          }`);
          await page.click(toggle);
          await waitFor("the switch's answer", () => run(`() => window.__bench.result !== null`), { timeoutMs: 10000, intervalMs: 20 });
          toggles.push(await run(`() => window.__bench.result`));
          await sleep(250);
        }
      });
    }
    traffic.stop();

    const { ticks, frames, changed, rows, parts } = await run(`() => ({
      parts: window.__parts ?? null,
      changed: window.__bench.changed,
      ticks: window.__bench.ticks,
      frames: window.__bench.frames,
      rows: document.querySelectorAll(".session-table tbody tr").length,
    })`);
    if (parts) {
      for (const [name, span] of [["stream", streamPhase], ["typing", typingPhase], ["toggle", togglePhase]]) {
        if (span === null) continue;
        const seconds = (span.to - span.from) / 1000;
        const line = Object.entries(parts).map(([part, list]) => {
          const inside = list.filter(([at]) => at >= span.from && at < span.to).map(([, ms]) => ms);
          const total = inside.reduce((sum, ms) => sum + ms, 0);
          return `${part} ${(total / seconds).toFixed(0)} ms/s (longest ${Math.max(0, ...inside).toFixed(0)}, ${inside.length} frames)`;
        });
        console.log(`  breakdown ${name}: ${line.join("; ")}`);
      }
    }
    return {
      stream: summarize(ticks, frames, changed, streamPhase),
      typing: summarize(ticks, frames, changed, typingPhase),
      toggle: summarize(ticks, frames, changed, togglePhase),
      keystroke: median(typing),
      keystrokeMax: typing.length ? Math.max(...typing) : NaN,
      click: median(toggles),
      clickMax: toggles.length ? Math.max(...toggles) : NaN,
      sent: traffic.sent,
      failed: traffic.failed,
      rows,
    };
  } finally {
    traffic?.close();
    await session?.end();
    await driver?.stop();
    for (const pid of programPids(sandbox.tmp, program)) process.kill(pid, "SIGKILL");
    upstream.close();
    sandbox.remove();
  }
}

// ---- report --------------------------------------------------------------------------------

const phases = ["stream", "typing", "toggle"];
const figures = [
  ...phases.map((phase) => [`longest busy stretch, ${phase} (ms)`, (run) => run[phase].busy]),
  ...phases.map((phase) => [`busy stretches over 50 ms, ${phase}`, (run) => run[phase].busyOver50]),
  ...phases.map((phase) => [`longest frame gap, ${phase} (ms)`, (run) => run[phase].frameMax]),
  ...phases.map((phase) => [`frame gap 95th percentile, ${phase} (ms)`, (run) => run[phase].frame95]),
  ...phases.map((phase) => [`frame gap median, ${phase} (ms)`, (run) => run[phase].frameMedian]),
  ...phases.map((phase) => [`frames that changed the page, ${phase} (per s)`, (run) => run[phase].changedFps]),
  ...phases.map((phase) => [`web process main thread, ${phase} (processor ms/s)`, (run) => run[phase].mainCpu]),
  ...phases.map((phase) => [`web process all threads, ${phase} (processor ms/s)`, (run) => run[phase].allCpu]),
  ["keystroke to drawn list, median (ms)", (run) => run.keystroke],
  ["keystroke to drawn list, longest (ms)", (run) => run.keystrokeMax],
  ["click to drawn switch, median (ms)", (run) => run.click],
  ["click to drawn switch, longest (ms)", (run) => run.clickMax],
];

function describeRun(label, run) {
  const phase = (name) =>
    `${name} busy ${run[name].busy.toFixed(0)} (${run[name].busyOver50} over 50), frames max ${run[name].frameMax.toFixed(0)} ` +
    `p95 ${run[name].frame95.toFixed(0)} median ${run[name].frameMedian.toFixed(0)}, ${run[name].changedFps.toFixed(1)} changed frames/s, processor ` +
    `${run[name].mainCpu.toFixed(0)} main / ${run[name].allCpu.toFixed(0)} all ms/s`;
  return (
    `${label}: ${phases.map(phase).join("; ")}; keystroke ${run.keystroke.toFixed(0)} (max ${run.keystrokeMax.toFixed(0)}), ` +
    `click ${run.click.toFixed(0)} (max ${run.clickMax.toFixed(0)}) ms; ${run.sent} exchanges sent, ${run.failed} failed; ` +
    `load ${loadText()}`
  );
}

async function main() {
  console.log(
    `ui_window_bench: ${SESSIONS} exchanges captured, then ${RATE} records/s (${SECONDS} s alone, then during ` +
      `${KEYSTROKES} keystrokes and ${TOGGLES} auto-refresh clicks), ${ROUNDS} round(s); load ${loadText()}`,
  );
  const builds = [["measured", programPath]];
  if (baselineProgram) builds.unshift(["baseline", baselineProgram]);
  const runs = await runAlternately(builds, ROUNDS, (name, program) => runOnce(program), describeRun);
  printMedians(figures, runs);
  return 0;
}

runMain("ui_window_bench", OVERALL_TIMEOUT_MS, main);
