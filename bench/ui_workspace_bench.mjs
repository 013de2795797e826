#!/usr/bin/env node
// Capture workspace under load, in headless Chromium.
//
// Serves a build of the interface (ui/dist, from `npm run build` in ui/) on
// 127.0.0.1, stands in for the desktop shell with the tests' fake shell
// (ui/tests/support/fakeShell.js) holding realistic sessions, opens the
// capture page and then streams session records at a fixed rate (each one
// preceded by its status event, as the core sends them). While the stream
// runs it measures three phases:
//   - stream: only the events;
//   - typing: keystrokes in the search box, each answered by a list reply;
//   - toggle: clicks on the auto-refresh switch ("停止刷新" / "自动刷新").
// For each phase it reports the longest main-thread task (PerformanceObserver
// "longtask", wall time), how many tasks were longer than 50 ms, and for
// typing and toggling the delay from the input to the next frame drawn after
// the page showed the answer; for the stream also the frames drawn per second.
//
// With --baseline <dir> (another build of the interface, for example one made
// from an earlier commit) the two builds run alternately, --rounds times each,
// and the medians of the runs are printed side by side with their ratios.
//
// Usage: node bench/ui_workspace_bench.mjs [--rate 200] [--seconds 5] [--keys 24]
//          [--toggles 10] [--sessions 1000] [--rounds 3] [--baseline <dist dir>]
//
// Environment:
//   NIMBREL_UI_DIST=<dir>         the build to measure (default ui/dist)
//   NIMBREL_BENCH_TRACE=<file>    write the browser trace of the first run of the measured build
//                                 and print where the main thread's processor time went in each
//                                 phase
//
// Every run is traced, and for each phase the longest task is also given by its processor
// time: on a busy machine a task's wall time is mostly time spent waiting for a processor.

import { createServer } from "node:http";
import { createRequire } from "node:module";
import { mkdtemp, readFile, rm, stat, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { headlessChromiumArgs } from "../ui/tests/support/chromium.js";
import { installFakeShell, settingsRecord, statusRecord } from "../ui/tests/support/fakeShell.js";
import { loadText, median, option, printMedians, runAlternately, runMain, textOption } from "./ui_bench_common.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const uiDir = path.resolve(here, "..", "ui");

const RATE = option("rate", 200);
const SECONDS = option("seconds", 5);
const KEYSTROKES = option("keys", 24);
const TOGGLES = option("toggles", 10);
const SESSIONS = option("sessions", 1000);
const ROUNDS = option("rounds", 1);
const measuredDir = path.resolve(process.env.NIMBREL_UI_DIST ?? path.join(uiDir, "dist"));
const baselineDir = textOption("baseline") ? path.resolve(textOption("baseline")) : null;
const OVERALL_TIMEOUT_MS = 180_000 * ROUNDS * (baselineDir ? 2 : 1);
const SEARCH_TEXT = "api.shop";

const contentTypes = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".svg": "image/svg+xml",
};

async function serveDist(distDir) {
  const server = createServer(async (request, response) => {
    try {
      const url = new URL(request.url ?? "/", "http://127.0.0.1");
      let file = path.normalize(path.join(distDir, decodeURIComponent(url.pathname)));
      if (!file.startsWith(distDir)) {
        response.writeHead(403).end();
        return;
      }
      const info = await stat(file).catch(() => null);
      if (!info || info.isDirectory()) file = path.join(distDir, "index.html");
      const body = await readFile(file);
      response.writeHead(200, {
        "content-type": contentTypes[path.extname(file)] ?? "application/octet-stream",
        "cache-control": "no-store",
      });
      response.end(body);
    } catch (error) {
      response.writeHead(500).end(String(error));
    }
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return server;
}

// Runs in the page before any of its scripts, after the fake shell: the probes.
function installProbes() {
  const bench = { longTasks: [], frames: 0, probe: null };
  window.__bench = bench;
  performance.mark("bench-load-start");
  try {
    new PerformanceObserver((list) => {
      for (const entry of list.getEntries()) bench.longTasks.push({ start: entry.startTime, duration: entry.duration });
    }).observe({ type: "longtask", buffered: true });
  } catch {
    bench.longTaskUnsupported = true;
  }
  const countFrame = () => {
    bench.frames += 1;
    requestAnimationFrame(countFrame);
  };
  requestAnimationFrame(countFrame);

  // Each list reply for the text a keystroke leaves in the search box carries one
  // marker row that sorts on top; the keystroke probe waits for it to be drawn.
  const shell = window.__fakeShell;
  shell.respond("list_sessions", (args) => {
    const rows = shell.core.list_sessions(args);
    if (bench.probe && args.filter && args.filter.query === bench.probe.query) {
      const marker = shell.makeSession({ at: new Date().setHours(23, 59, 59) });
      rows.push({ ...marker, id: `probe-${bench.probe.count}`, host: `probe-${bench.probe.count}` });
    }
    return rows;
  });

  /**
   * From the input event `type` on `target` until the next frame drawn after
   * `shown()` first holds, in ms; the result lands in bench.result.
   */
  bench.watch = (target, type, shown) => {
    bench.result = null;
    target.addEventListener(
      type,
      (event) => {
        const pressed = event.timeStamp;
        const done = () => {
          requestAnimationFrame(() => {
            // A message posted in a frame arrives once that frame's style,
            // layout and paint are done.
            const channel = new MessageChannel();
            channel.port1.onmessage = () => {
              bench.result = performance.now() - pressed;
              channel.port1.close();
            };
            channel.port2.postMessage(null);
          });
        };
        const observer = new MutationObserver(() => {
          if (!shown()) return;
          observer.disconnect();
          done();
        });
        observer.observe(document.body, { childList: true, subtree: true, characterData: true, attributes: true });
      },
      { once: true, capture: true },
    );
  };
}

function summarizeTasks(tasks, from, to) {
  const inside = tasks.filter((task) => task.start >= from && task.start < to);
  return {
    longest: inside.reduce((max, task) => Math.max(max, task.duration), 0),
    over50: inside.filter((task) => task.duration > 50).length,
  };
}

// ---- processor time by kind, from a browser trace ------------------------------------------

const traceKinds = {
  script: ["FunctionCall", "EvaluateScript", "v8.evaluateModule", "TimerFire", "EventDispatch", "FireAnimationFrame", "RunMicrotasks", "V8.Execute", "v8.compile", "v8.run", "HandlePostMessage", "v8.callFunction", "ParseHTML"],
  gc: ["MinorGC", "MajorGC", "V8.GC_SCAVENGER", "BlinkGC.AtomicPhase", "V8.GCFinalizeMC", "V8.GCScavenger", "V8.GCIncrementalMarking", "V8.GCCompactor"],
  style: ["UpdateLayoutTree", "RecalculateStyles", "ParseAuthorStyleSheet", "ScheduleStyleRecalculation", "InvalidateLayout"],
  layout: ["Layout", "UpdateLayerTree"],
  paint: ["PrePaint", "Paint", "PaintImage", "Layerize", "UpdateLayer", "CompositeLayers", "Commit", "RasterTask", "PaintSetup", "HitTest"],
};
const kindOf = new Map(Object.entries(traceKinds).flatMap(([kind, names]) => names.map((name) => [name, kind])));

function analyzeTrace(events, phases) {
  const threadNames = new Map();
  for (const event of events) {
    if (event.ph === "M" && event.name === "thread_name") threadNames.set(`${event.pid}:${event.tid}`, event.args?.name);
  }
  const marks = new Map();
  for (const event of events) {
    if (event.cat?.includes("blink.user_timing") && event.name?.startsWith("bench-")) marks.set(event.name, event.ts);
  }
  const mains = new Set([...threadNames].filter(([, name]) => name === "CrRendererMain").map(([key]) => key));
  const busy = new Map();
  for (const event of events) {
    const key = `${event.pid}:${event.tid}`;
    if (mains.has(key) && event.ph === "X" && event.name === "FunctionCall") busy.set(key, (busy.get(key) ?? 0) + event.dur);
  }
  const main = [...busy].sort((a, b) => b[1] - a[1])[0]?.[0];
  const own = events
    .filter((event) => `${event.pid}:${event.tid}` === main && event.ph === "X" && typeof event.dur === "number")
    .sort((a, b) => a.ts - b.ts || b.dur - a.dur);
  const cpu = (event) => (typeof event.tdur === "number" ? event.tdur : event.dur);
  const self = new Map();
  const stack = [];
  for (const event of own) {
    while (stack.length && stack.at(-1).ts + stack.at(-1).dur <= event.ts) stack.pop();
    const parent = stack.at(-1);
    self.set(event, cpu(event));
    if (parent) self.set(parent, self.get(parent) - cpu(event));
    stack.push(event);
  }
  const tasks = [];
  let taskEnd = -1;
  for (const event of own) {
    if (event.name !== "ThreadControllerImpl::RunTask" && event.name !== "RunTask") continue;
    if (event.ts < taskEnd) continue;
    tasks.push(event);
    taskEnd = event.ts + event.dur;
  }
  const lines = [];
  const longest = {};
  for (const [name, from, to] of phases) {
    const start = marks.get(from);
    const end = marks.get(to);
    if (start === undefined || end === undefined) continue;
    const inside = (event) => event.ts >= start && event.ts < end;
    const totals = {};
    for (const [event, time] of self) {
      if (!inside(event)) continue;
      const kind = kindOf.get(event.name) ?? "other";
      totals[kind] = (totals[kind] ?? 0) + time;
    }
    const cpuTimes = tasks.filter(inside).map(cpu).sort((a, b) => a - b);
    const shown = Object.entries(totals)
      .filter(([, time]) => time >= 500)
      .sort((a, b) => b[1] - a[1])
      .map(([kind, time]) => `${kind} ${(time / 1000).toFixed(0)}`)
      .join(", ");
    longest[name] = (cpuTimes.at(-1) ?? 0) / 1000;
    lines.push(`trace ${name}: main thread processor ms by kind: ${shown}; longest task ${longest[name].toFixed(1)} ms processor time`);
  }
  return { lines, longest };
}

async function startTrace(cdp) {
  await cdp.send("Tracing.start", {
    transferMode: "ReturnAsStream",
    traceConfig: {
      includedCategories: ["devtools.timeline", "toplevel", "blink.user_timing", "v8", "disabled-by-default-devtools.timeline"],
      excludedCategories: ["*"],
    },
  });
}

async function stopTrace(cdp) {
  const complete = new Promise((resolve) => cdp.once("Tracing.tracingComplete", resolve));
  await cdp.send("Tracing.end");
  const { stream } = await complete;
  const chunks = [];
  for (;;) {
    const { data, eof, base64Encoded } = await cdp.send("IO.read", { handle: stream, size: 1 << 20 });
    chunks.push(base64Encoded ? Buffer.from(data, "base64").toString("utf8") : data);
    if (eof) break;
  }
  await cdp.send("IO.close", { handle: stream });
  return chunks.join("");
}

// ---- one run -------------------------------------------------------------------------------

async function runOnce(chromium, distDir, tracePath) {
  const server = await serveDist(distDir);
  const profile = await mkdtemp(path.join(tmpdir(), "nimbrel-ui-bench-"));
  let context;
  try {
    context = await chromium.launchPersistentContext(profile, {
      executablePath: "/usr/bin/chromium",
      headless: true,
      viewport: { width: 1100, height: 720 },
      args: headlessChromiumArgs,
    });
    const page = context.pages()[0] ?? (await context.newPage());
    page.setDefaultTimeout(30_000);
    await page.addInitScript(installFakeShell, {
      replyInTask: true,
      core: {
        generated: SESSIONS,
        status: statusRecord({ captureStatus: "running", proxyStatus: "enabled", certificateStatus: "trusted", sessionCount: SESSIONS }),
        settings: settingsRecord(),
        mobile: { host: "192.168.50.4", port: 8899, certUrl: "http://192.168.50.4:8899/cert" },
      },
    });
    await page.addInitScript(installProbes);
    // Every run is traced: a task's wall time on a busy machine is mostly
    // waiting for a processor, its processor time is what the page's work costs.
    const tracer = await context.newCDPSession(page);
    await startTrace(tracer);
    const mark = (name) => page.evaluate((label) => performance.mark(label), name);
    const now = () => page.evaluate(() => performance.now());

    await page.goto(`http://127.0.0.1:${server.address().port}/index.html`);
    await page.locator('.shell-nav-button[aria-label="抓包"]').click();
    const shown = Math.min(SESSIONS, 1000);
    await page.waitForFunction((count) => document.querySelectorAll(".session-table tbody tr").length >= count, shown);
    await page.waitForSelector(".detail-header");
    const loadEnd = await now();
    await mark("bench-load-end");

    // Events alone.
    const streamStart = await page.evaluate((rate) => window.__fakeShell.startStream(rate), RATE);
    await mark("bench-stream-start");
    const framesBefore = await page.evaluate(() => window.__bench.frames);
    await page.waitForTimeout(SECONDS * 1000);
    const framesAfter = await page.evaluate(() => window.__bench.frames);
    const streamEnd = await now();
    await mark("bench-stream-end");

    // Keystrokes while the events go on: type the text, then take it back.
    // Elements are found by CSS selectors only: a query by role walks the
    // whole document in the page and would show up as a long task itself.
    await page.locator(".workspace-search").click();
    const typing = [];
    let current = "";
    for (let i = 0; i < KEYSTROKES; i += 1) {
      const adding = current.length < SEARCH_TEXT.length && i % (SEARCH_TEXT.length * 2) < SEARCH_TEXT.length;
      const next = adding ? current + SEARCH_TEXT[current.length] : current.slice(0, -1);
      await page.evaluate(
        ({ query, count }) => {
          const bench = window.__bench;
          bench.probe = { query, count };
          bench.watch(document.querySelector(".workspace-search"), "keydown", () => {
            const first = document.querySelector(".session-table tbody tr .host-cell");
            return first !== null && first.textContent === `probe-${count}`;
          });
        },
        { query: next, count: i },
      );
      await page.keyboard.press(adding ? SEARCH_TEXT[current.length] : "Backspace");
      current = next;
      await page.waitForFunction(() => window.__bench.result !== null, null, { timeout: 10_000 });
      typing.push(await page.evaluate(() => window.__bench.result));
      await page.waitForTimeout(120);
    }
    const typingEnd = await now();
    await mark("bench-typing-end");

    // Clicks on the auto-refresh switch while the events go on.
    const toggles = [];
    for (let i = 0; i < TOGGLES; i += 1) {
      const before = await page.locator(".workspace-actions button").first().textContent();
      await page.evaluate((label) => {
        const button = document.querySelector(".workspace-actions button");
        window.__bench.watch(button, "pointerdown", () => button.textContent !== label);
      }, before);
      await page.locator(".workspace-actions button").first().click();
      await page.waitForFunction(() => window.__bench.result !== null, null, { timeout: 10_000 });
      toggles.push(await page.evaluate(() => window.__bench.result));
      await page.waitForTimeout(250);
    }
    const toggleEnd = await now();
    await mark("bench-toggle-end");

    const summary = await page.evaluate(() => {
      window.__fakeShell.stopStream();
      return {
        tasks: window.__bench.longTasks,
        unsupported: Boolean(window.__bench.longTaskUnsupported),
        sent: window.__fakeShell.sentRecords(),
      };
    });
    if (summary.unsupported) throw new Error("this browser reports no long tasks");

    const text = await stopTrace(tracer);
    if (tracePath) await writeFile(tracePath, text);
    const parsed = JSON.parse(text);
    const trace = analyzeTrace(Array.isArray(parsed) ? parsed : parsed.traceEvents, [
        ["load", "bench-load-start", "bench-load-end"],
        ["stream", "bench-stream-start", "bench-stream-end"],
        ["typing", "bench-stream-end", "bench-typing-end"],
      ["toggle", "bench-typing-end", "bench-toggle-end"],
    ]);

    return {
      load: summarizeTasks(summary.tasks, 0, loadEnd),
      stream: summarizeTasks(summary.tasks, streamStart, streamEnd),
      typing: summarizeTasks(summary.tasks, streamEnd, typingEnd),
      toggle: summarizeTasks(summary.tasks, typingEnd, toggleEnd),
      fps: (framesAfter - framesBefore) / ((streamEnd - streamStart) / 1000),
      keystroke: median(typing),
      click: median(toggles),
      sent: summary.sent,
      cpu: trace.longest,
      traceLines: tracePath ? trace.lines : [],
    };
  } finally {
    await context?.close().catch(() => {});
    server.close();
    await rm(profile, { recursive: true, force: true }).catch(() => {});
  }
}

// ---- report --------------------------------------------------------------------------------

const figures = [
  ["longest task, load (ms)", (run) => run.load.longest],
  ["longest task, stream (ms)", (run) => run.stream.longest],
  ["longest task, typing (ms)", (run) => run.typing.longest],
  ["longest task, toggle (ms)", (run) => run.toggle.longest],
  ["longest task by processor time, stream (ms)", (run) => run.cpu.stream],
  ["longest task by processor time, typing (ms)", (run) => run.cpu.typing],
  ["longest task by processor time, toggle (ms)", (run) => run.cpu.toggle],
  ["tasks over 50 ms, stream+typing+toggle", (run) => run.stream.over50 + run.typing.over50 + run.toggle.over50],
  ["frames/s during the stream", (run) => run.fps],
  ["keystroke to drawn list, median (ms)", (run) => run.keystroke],
  ["click to drawn switch, median (ms)", (run) => run.click],
];

function describeRun(label, run) {
  return (
    `${label}: longest task load ${run.load.longest.toFixed(0)}, stream ${run.stream.longest.toFixed(0)}, ` +
    `typing ${run.typing.longest.toFixed(0)}, toggle ${run.toggle.longest.toFixed(0)} ms ` +
    `(processor time ${run.cpu.stream.toFixed(0)}, ${run.cpu.typing.toFixed(0)}, ${run.cpu.toggle.toFixed(0)} ms); ` +
    `${run.fps.toFixed(1)} frames/s; keystroke ${run.keystroke.toFixed(0)} ms, click ${run.click.toFixed(0)} ms; ${run.sent} records sent; load ${loadText()}`
  );
}

async function main() {
  for (const dir of [measuredDir, baselineDir].filter(Boolean)) {
    if (!(await stat(path.join(dir, "index.html")).catch(() => null))) {
      console.error(`${dir}/index.html is missing: build the interface first (npm run build in ui/)`);
      return 2;
    }
  }
  const require = createRequire(path.join(uiDir, "package.json"));
  const { chromium } = require("playwright-core");

  console.log(
    `ui_workspace_bench: ${SESSIONS} sessions listed, records at ${RATE}/s (${SECONDS} s alone, then during ` +
      `${KEYSTROKES} keystrokes and ${TOGGLES} auto-refresh clicks), ${ROUNDS} round(s); load ${loadText()}`,
  );
  const builds = [["measured", measuredDir]];
  if (baselineDir) builds.unshift(["baseline", baselineDir]);
  const runs = await runAlternately(
    builds,
    ROUNDS,
    (name, dir, round) => runOnce(chromium, dir, name === "measured" && round === 0 ? process.env.NIMBREL_BENCH_TRACE : undefined),
    (label, run) => [describeRun(label, run), ...run.traceLines.map((line) => `  ${line}`)],
  );
  printMedians(figures, runs);
  return 0;
}

runMain("ui_workspace_bench", OVERALL_TIMEOUT_MS, main);
