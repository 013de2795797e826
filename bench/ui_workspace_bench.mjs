#!/usr/bin/env node
// Capture workspace under load, in headless Chromium.
//
// Serves the built interface (ui/dist, from `npm run build` in ui/) on
// 127.0.0.1, stands in for the desktop shell with a scripted bridge that holds
// 1000 sessions, opens the capture page and then streams session events at a
// fixed rate (each one preceded by its status event, as the core emits them).
// It prints:
//   - the longest main-thread task (PerformanceObserver "longtask") while the
//     list loads and while events stream, and how many long tasks there were;
//   - the frames drawn per second while events stream;
//   - the delay from a keystroke in the search box to the list showing the
//     reply for that text, while events keep streaming.
//
// Usage: node bench/ui_workspace_bench.mjs [--rate 200] [--seconds 5] [--keys 24] [--sessions 1000]
//
// Environment:
//   NIMBREL_UI_DIST=<dir>         serve another build of the interface (to compare two builds in one run)
//   NIMBREL_BENCH_PROFILE=<file>  write a CPU profile of the event stream
//   NIMBREL_BENCH_TRACE=<file>    write a browser trace of the whole run, and print where the
//                                 main thread's processor time went in each phase (script,
//                                 style, layout, paint), and the page's tasks by processor
//                                 time: on a busy machine the wall times above are mostly
//                                 waiting for a processor

import { createServer } from "node:http";
import { createRequire } from "node:module";
import { mkdtemp, readFile, rm, stat, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const uiDir = path.resolve(here, "..", "ui");
// NIMBREL_UI_DIST points at another build of the same interface.
const distDir = path.resolve(process.env.NIMBREL_UI_DIST ?? path.join(uiDir, "dist"));

function option(name, fallback) {
  const index = process.argv.indexOf(`--${name}`);
  if (index === -1 || index + 1 >= process.argv.length) return fallback;
  const value = Number(process.argv[index + 1]);
  return Number.isFinite(value) && value > 0 ? value : fallback;
}

const RATE = option("rate", 200);
const SECONDS = option("seconds", 5);
const KEYSTROKES = option("keys", 24);
const SESSIONS = option("sessions", 1000);
const OVERALL_TIMEOUT_MS = 180_000;

const contentTypes = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".svg": "image/svg+xml",
};

async function serveDist() {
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

// Runs in the page before any of its scripts: the stand-in for the shell.
function installBenchShell(sessionCount) {
  const methods = ["GET", "POST", "PUT", "GET", "DELETE", "GET", "PATCH"];
  const types = ["application/json", "text/html; charset=utf-8", "image/png", "application/javascript", "text/plain", ""];
  const callbacks = new Map();
  const listeners = new Map();
  let nextId = 1;
  let nextSession = 0;
  const store = new Map();

  const clock = (offsetSeconds) => {
    const date = new Date(Date.now() + offsetSeconds * 1000);
    return [date.getHours(), date.getMinutes(), date.getSeconds()].map((n) => String(n).padStart(2, "0")).join(":");
  };

  function makeSession(startedAt, complete) {
    const n = nextSession++;
    const host = `svc${n % 37}.bench-${n % 11}.example`;
    const path = `/api/v${(n % 3) + 1}/resource/${n}?page=${n % 7}`;
    const contentType = types[n % types.length];
    return {
      id: `bench-${n}`,
      method: methods[n % methods.length],
      status: complete ? [200, 201, 204, 301, 404, 500][n % 6] : null,
      scheme: n % 5 === 0 ? "HTTP" : "HTTPS",
      host,
      path,
      contentType,
      size: (n * 7919) % 200000,
      durationMs: complete ? (n * 13) % 900 : null,
      startedAt,
      decrypted: n % 5 !== 0,
      url: `https://${host}${path}`,
      remoteAddress: "127.0.0.1:51000",
      requestHeaders: [{ name: "accept", value: "*/*" }, { name: "user-agent", value: "bench" }],
      responseHeaders: [{ name: "content-type", value: contentType }],
      requestBodyKind: "empty",
      requestBody: "",
      responseBodyKind: "json",
      responseBody: JSON.stringify({ n, items: [1, 2, 3] }),
      error: null,
    };
  }

  function put(record) {
    if (!store.has(record.id)) {
      store.set(record.id, record);
      while (store.size > 1000) store.delete(store.keys().next().value);
    } else {
      store.set(record.id, record);
    }
  }

  for (let i = 0; i < sessionCount; i += 1) put(makeSession(clock(-3600 + i), true));

  const summaryKeys = ["id", "method", "status", "scheme", "host", "path", "contentType", "size", "durationMs", "startedAt", "decrypted"];
  const toSummary = (record) => Object.fromEntries(summaryKeys.map((key) => [key, record[key]]));
  const matches = (row, filter) => {
    const query = String(filter.query ?? "").trim().toLowerCase();
    const statusText = row.status === null ? "" : String(row.status);
    if (query && ![row.method, row.host, row.path, statusText, row.contentType].join(" ").toLowerCase().includes(query)) return false;
    if (filter.method && row.method !== filter.method) return false;
    if (filter.scheme && row.scheme !== filter.scheme) return false;
    if (filter.statusGroup && !(statusText && statusText.startsWith(filter.statusGroup))) return false;
    if (filter.type && !row.contentType.toLowerCase().includes(filter.type)) return false;
    return true;
  };

  const status = () => ({
    captureStatus: "running",
    proxyStatus: "enabled",
    certificateStatus: "trusted",
    port: 8899,
    sessionCount: store.size,
    lastError: null,
  });

  const bench = {
    longTasks: [],
    frames: 0,
    listReplies: 0,
    // Each list reply for a search text carries one marker row that sorts on
    // top; the keystroke probe waits for it to be drawn.
    probeQuery: null,
    probeCount: 0,
    emitted: 0,
  };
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

  function emit(event, payload) {
    for (const [eventId, listener] of listeners) {
      if (listener.event !== event) continue;
      const callback = callbacks.get(listener.handler);
      if (callback) callback({ event, id: eventId, payload });
    }
  }

  const later = (value) => new Promise((resolve) => setTimeout(() => resolve(value), 0));

  const commands = {
    get_app_status: () => status(),
    startup_trace_from_frontend: () => null,
    list_sessions: ({ filter }) => {
      bench.listReplies += 1;
      const rows = [...store.values()].filter((record) => matches(record, filter ?? {})).map(toSummary);
      if (bench.probeQuery !== null && filter && filter.query === bench.probeQuery) {
        const probe = makeSession("23:59:59", true);
        probe.id = `probe-${bench.probeCount}`;
        probe.host = `probe-${bench.probeCount}`;
        rows.push(toSummary(probe));
      }
      return rows;
    },
    get_session_detail: ({ id }) => {
      const found = store.get(id);
      if (found) return found;
      const probe = makeSession("23:59:59", true);
      probe.id = id;
      return probe;
    },
    get_settings: () => ({
      listenAddress: "0.0.0.0",
      port: 8899,
      maxBodySizeKb: 512,
      autoEnableSystemProxy: false,
      restoreProxyOnExit: true,
      defaultExportFormat: "json",
    }),
    start_capture: () => status(),
    stop_capture: () => status(),
    clear_sessions: () => {
      store.clear();
      return status();
    },
  };

  window.__NIMBREL_IPC__ = {
    invoke(cmd, args = {}) {
      if (cmd === "plugin:event|listen") {
        const eventId = nextId++;
        listeners.set(eventId, { event: args.event, handler: args.handler });
        return later(eventId);
      }
      if (cmd === "plugin:event|unlisten") {
        listeners.delete(args.eventId);
        return later(null);
      }
      const handler = commands[cmd];
      if (!handler) return Promise.reject(`unknown command ${cmd}`);
      return later(handler(args));
    },
    transformCallback(fn) {
      const id = nextId++;
      callbacks.set(id, fn);
      return id;
    },
    unregisterCallback(id) {
      callbacks.delete(id);
    },
  };

  // Every exchange gives two events: created (no status yet), then updated.
  const inFlight = [];
  function emitOne() {
    let record;
    let event;
    if (inFlight.length > 0 && bench.emitted % 2 === 1) {
      const first = inFlight.shift();
      record = { ...first, status: 200, durationMs: 42 };
      event = "capture://session-updated";
    } else {
      record = makeSession(clock(0), false);
      inFlight.push(record);
      event = "capture://session-created";
    }
    put(record);
    bench.emitted += 1;
    emit("capture://status-changed", status());
    emit(event, record);
  }

  bench.emitOne = emitOne;
  bench.startEvents = (rate) => {
    const started = performance.now();
    let sent = 0;
    bench.streamStart = started;
    bench.stopEvents = () => clearInterval(timer);
    // A timer fires late when the page is busy; catch up by the clock so the
    // rate holds on average.
    const timer = setInterval(() => {
      const due = Math.floor(((performance.now() - started) / 1000) * rate);
      while (sent < due) {
        emitOne();
        sent += 1;
      }
    }, 5);
  };
}

function summarizeTasks(tasks, from, to) {
  const inside = tasks.filter((task) => task.start >= from && task.start < to);
  const longest = inside.reduce((max, task) => Math.max(max, task.duration), 0);
  const total = inside.reduce((sum, task) => sum + task.duration, 0);
  return { count: inside.length, longest, total };
}

function percentile(values, fraction) {
  if (values.length === 0) return NaN;
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor(fraction * sorted.length))];
}

// Main-thread time of a trace by kind of work, from the events' self times.
const traceKinds = {
  script: ["FunctionCall", "EvaluateScript", "v8.evaluateModule", "TimerFire", "EventDispatch", "FireAnimationFrame", "RunMicrotasks", "V8.Execute", "v8.compile", "v8.run", "V8.DeserializeContext", "HandlePostMessage", "FireIdleCallback", "v8.callFunction", "ParseHTML", "XHRReadyStateChange"],
  gc: ["MinorGC", "MajorGC", "V8.GC_SCAVENGER", "V8.GC_MC_BACKGROUND_MARKING", "BlinkGC.AtomicPhase", "ThreadState::performIdleLazySweep", "V8.GCFinalizeMC", "V8.GCScavenger", "V8.GCIncrementalMarking", "V8.GCCompactor", "V8.GCFinalizeMCReduceMemory"],
  style: ["UpdateLayoutTree", "RecalculateStyles", "ParseAuthorStyleSheet", "ScheduleStyleRecalculation", "InvalidateLayout"],
  layout: ["Layout", "UpdateLayerTree"],
  paint: ["PrePaint", "Paint", "PaintImage", "Layerize", "UpdateLayer", "CompositeLayers", "Commit", "RasterTask", "PaintSetup", "IntersectionObserverController::computeIntersections", "HitTest"],
};
const kindOf = new Map(Object.entries(traceKinds).flatMap(([kind, names]) => names.map((name) => [name, kind])));

// On a busy machine a task's wall time is mostly time the thread waited for a
// processor; the trace also records the thread's own processor time ("tdur"),
// which is what the page's work costs. Both are shown.
function analyzeTrace(events, phases) {
  // The renderer's main thread: the one that ran the page's script.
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
  // Own processor time of every event: its time less its direct children's.
  const self = new Map();
  const stack = [];
  for (const event of own) {
    while (stack.length && stack.at(-1).ts + stack.at(-1).dur <= event.ts) stack.pop();
    const parent = stack.at(-1);
    self.set(event, cpu(event));
    if (parent) self.set(parent, self.get(parent) - cpu(event));
    stack.push(event);
  }
  // The outermost task events only (a task may be recorded under two names),
  // leaving out the ones that ran this program's own probes in the page.
  const tasks = [];
  let taskEnd = -1;
  for (const event of own) {
    if (event.name !== "ThreadControllerImpl::RunTask" && event.name !== "RunTask") continue;
    if (event.ts < taskEnd) continue;
    tasks.push(event);
    taskEnd = event.ts + event.dur;
  }
  const probes = own.filter(
    (event) => event.args?.chrome_mojo_event_info?.mojo_interface_tag === "blink.mojom.DevToolsSession",
  );
  const probeTasks = new Set();
  for (const probe of probes) {
    const task = tasks.find((candidate) => candidate.ts <= probe.ts && probe.ts < candidate.ts + candidate.dur);
    if (task && probe.dur >= task.dur / 2) probeTasks.add(task);
  }
  const lines = [];
  const msText = (micros) => (micros / 1000).toFixed(1);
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
    const phaseTasks = tasks.filter((task) => inside(task) && !probeTasks.has(task));
    const byCpu = [...phaseTasks].sort((a, b) => cpu(b) - cpu(a));
    const longest = byCpu[0];
    const within = {};
    if (longest) {
      for (const [event, time] of self) {
        if (event.ts < longest.ts || event.ts >= longest.ts + longest.dur) continue;
        const kind = kindOf.get(event.name) ?? "other";
        within[kind] = (within[kind] ?? 0) + time;
      }
    }
    const show = (map) =>
      Object.entries(map)
        .filter(([, time]) => time >= 500)
        .sort((a, b) => b[1] - a[1])
        .map(([kind, time]) => `${kind} ${(time / 1000).toFixed(0)}`)
        .join(", ");
    const cpuTimes = phaseTasks.map(cpu).sort((a, b) => a - b);
    const over50 = cpuTimes.filter((time) => time > 50_000).length;
    lines.push(`trace ${name}: main thread processor ms by kind: ${show(totals)}`);
    if (longest) {
      lines.push(
        `trace ${name}: tasks by processor time: longest ${msText(cpu(longest))} ms (wall ${msText(longest.dur)} ms; ${show(within)}), ` +
          `p99 ${msText(cpuTimes[Math.floor(cpuTimes.length * 0.99)])} ms, over 50 ms ${over50}`,
      );
    }
  }
  return lines;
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

const ms = (value) => (Number.isFinite(value) ? `${value.toFixed(1)} ms` : "n/a");

async function main() {
  const indexInfo = await stat(path.join(distDir, "index.html")).catch(() => null);
  if (!indexInfo) {
    console.error(`ui/dist is missing: run \`npm run build\` in ${uiDir} first`);
    return 2;
  }
  const require = createRequire(path.join(uiDir, "package.json"));
  const { chromium } = require("playwright-core");

  const server = await serveDist();
  const profile = await mkdtemp(path.join(tmpdir(), "nimbrel-ui-bench-"));
  let context;
  try {
    context = await chromium.launchPersistentContext(profile, {
      executablePath: "/usr/bin/chromium",
      headless: true,
      viewport: { width: 1280, height: 800 },
      args: [
        "--headless",
        "--no-sandbox",
        "--disable-gpu",
        "--disable-quic",
        "--no-first-run",
        "--disable-background-networking",
        "--disable-component-update",
        "--disable-sync",
      ],
    });
    const page = context.pages()[0] ?? (await context.newPage());
    page.setDefaultTimeout(30_000);
    await page.addInitScript(installBenchShell, SESSIONS);
    const tracePath = process.env.NIMBREL_BENCH_TRACE;
    const tracer = tracePath ? await context.newCDPSession(page) : null;
    if (tracer) await startTrace(tracer);
    const mark = (name) => page.evaluate((label) => performance.mark(label), name);
    const { port } = server.address();
    const loadStart = Date.now();
    await page.goto(`http://127.0.0.1:${port}/index.html`);
    await page.getByRole("button", { name: "抓包", exact: true }).click();
    await page.waitForFunction((count) => document.querySelectorAll(".session-table tbody tr").length >= count, SESSIONS);
    await page.waitForSelector(".detail-header");
    const loadWall = Date.now() - loadStart;
    const loadEnd = await page.evaluate(() => performance.now());
    if (tracer) await mark("bench-load-end");

    // Events at the given rate for the given time, then keystrokes while they continue.
    if (tracer) await mark("bench-stream-start");
    const streamStart = await page.evaluate((rate) => {
      window.__bench.startEvents(rate);
      return window.__bench.streamStart;
    }, RATE);
    const framesBefore = await page.evaluate(() => window.__bench.frames);
    // NIMBREL_BENCH_PROFILE names a file for a CPU profile of the event stream
    // (open it in the browser's performance tools).
    const profilePath = process.env.NIMBREL_BENCH_PROFILE;
    const cdp = profilePath ? await context.newCDPSession(page) : null;
    if (cdp) {
      await cdp.send("Profiler.enable");
      await cdp.send("Profiler.start");
    }
    await page.waitForTimeout(SECONDS * 1000);
    if (cdp) {
      const { profile: cpuProfile } = await cdp.send("Profiler.stop");
      await writeFile(profilePath, JSON.stringify(cpuProfile));
    }
    const streamEnd = await page.evaluate(() => performance.now());
    if (tracer) await mark("bench-stream-end");
    const framesAfter = await page.evaluate(() => window.__bench.frames);
    const rowsDuring = await page.evaluate(() => document.querySelectorAll(".session-table tbody tr").length);

    const search = page.getByRole("textbox", { name: "搜索请求" });
    await search.click();
    const text = "bench-3";
    const delays = [];
    const drawDelays = [];
    for (let i = 0; i < KEYSTROKES; i += 1) {
      const current = await search.inputValue();
      const typing = current.length < text.length && (i % (text.length * 2)) < text.length;
      const next = typing ? current + text[current.length] : current.slice(0, -1);
      const key = typing ? text[current.length] : "Backspace";
      await page.evaluate(
        ({ query, probe }) => {
          const bench = window.__bench;
          bench.probeQuery = query;
          bench.probeCount = probe;
          bench.probeResult = null;
          const input = document.querySelector(".workspace-search");
          input.addEventListener(
            "keydown",
            (event) => {
              const pressed = event.timeStamp;
              // The rows may sit in several row groups: watch the whole table.
              const body = document.querySelector(".session-table");
              const check = () => {
                const first = body.querySelector("tbody tr .host-cell");
                return first && first.textContent === `probe-${probe}`;
              };
              const observer = new MutationObserver(() => {
                if (!check()) return;
                observer.disconnect();
                const shown = performance.now();
                requestAnimationFrame(() => {
                  // A message posted in a frame arrives once that frame's
                  // style, layout and paint are done.
                  const channel = new MessageChannel();
                  channel.port1.onmessage = () => {
                    bench.probeResult = { dom: shown - pressed, drawn: performance.now() - pressed };
                    channel.port1.close();
                  };
                  channel.port2.postMessage(null);
                });
              });
              observer.observe(body, { childList: true, subtree: true, characterData: true });
            },
            { once: true, capture: true },
          );
        },
        { query: next, probe: i },
      );
      await page.keyboard.press(key);
      await page.waitForFunction(() => window.__bench.probeResult !== null, null, { timeout: 10_000 });
      const result = await page.evaluate(() => window.__bench.probeResult);
      delays.push(result.dom);
      drawDelays.push(result.drawn);
      await page.waitForTimeout(120);
    }
    const typingEnd = await page.evaluate(() => performance.now());
    let traceLines = [];
    if (tracer) {
      await mark("bench-typing-end");
      const text = await stopTrace(tracer);
      await writeFile(tracePath, text);
      const parsed = JSON.parse(text);
      traceLines = analyzeTrace(Array.isArray(parsed) ? parsed : parsed.traceEvents, [
        ["load", "bench-load-start", "bench-load-end"],
        ["stream", "bench-stream-start", "bench-stream-end"],
        ["typing", "bench-stream-end", "bench-typing-end"],
      ]);
    }
    const summary = await page.evaluate(() => {
      window.__bench.stopEvents();
      return {
        tasks: window.__bench.longTasks,
        unsupported: Boolean(window.__bench.longTaskUnsupported),
        emitted: window.__bench.emitted,
        rows: document.querySelectorAll(".session-table tbody tr").length,
      };
    });

    const load = summarizeTasks(summary.tasks, 0, loadEnd);
    const stream = summarizeTasks(summary.tasks, streamStart, streamEnd);
    const typing = summarizeTasks(summary.tasks, streamEnd, typingEnd);
    const fps = ((framesAfter - framesBefore) / ((streamEnd - streamStart) / 1000)).toFixed(1);

    console.log(`ui_workspace_bench: ${SESSIONS} sessions listed, events at ${RATE}/s for ${SECONDS} s, ${KEYSTROKES} keystrokes`);
    if (summary.unsupported) console.log("long tasks: not reported by this browser");
    console.log(`initial load: ${loadWall} ms to ${SESSIONS} rows and the detail; long tasks ${load.count}, longest ${ms(load.longest)}`);
    console.log(
      `event stream: ${summary.emitted} session events sent in all; rows listed ${rowsDuring} (after typing ${summary.rows}); ` +
        `${fps} frames/s; long tasks ${stream.count}, longest ${ms(stream.longest)}, total ${ms(stream.total)}`,
    );
    console.log(`typing under load: long tasks ${typing.count}, longest ${ms(typing.longest)}`);
    console.log(
      `keystroke to updated list (DOM): median ${ms(percentile(delays, 0.5))}, p90 ${ms(percentile(delays, 0.9))}, max ${ms(Math.max(...delays))}`,
    );
    console.log(
      `keystroke to updated list (drawn): median ${ms(percentile(drawDelays, 0.5))}, p90 ${ms(percentile(drawDelays, 0.9))}, max ${ms(Math.max(...drawDelays))}`,
    );
    for (const line of traceLines) console.log(line);
    return 0;
  } finally {
    await context?.close().catch(() => {});
    server.close();
    await rm(profile, { recursive: true, force: true }).catch(() => {});
  }
}

const watchdog = setTimeout(() => {
  console.error(`ui_workspace_bench: gave up after ${OVERALL_TIMEOUT_MS / 1000} s`);
  process.exit(1);
}, OVERALL_TIMEOUT_MS);
watchdog.unref();

main().then(
  (code) => {
    process.exitCode = code;
  },
  (error) => {
    console.error("ui_workspace_bench failed:", error);
    process.exitCode = 1;
  },
);
