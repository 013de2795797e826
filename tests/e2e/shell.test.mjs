// End-to-end tests of the real program under a display (Xvfb): start-up order, the page
// bridge, a real capture with HTTP traffic through the proxy, the exit step, and recovery
// after the program was killed during a capture.

import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { setTimeout as sleep } from "node:timers/promises";

import {
  Driver,
  artifactDir,
  endRun,
  freePort,
  makeSandbox,
  makeSandboxWithRegistry,
  programPath,
  programPids,
  readRegistry,
  waitFor,
} from "./harness.mjs";
import { startUpstream, viaProxy } from "./ui_flow_support.mjs";

const recoveryWarning = "检测到上次抓包可能未恢复系统代理，请停止抓包或手动检查系统代理设置。";
const originalRegistry = { ProxyEnable: 0, ProxyServer: "corp-proxy.example:3128" };
const emptyFilter = { query: "", method: "", statusGroup: "", scheme: "", type: "" };

// Sends each [command, args, ok, expected] through the page's bridge: the reply resolves (ok) or
// rejects with a plain string, and equals `expected` where one is given.
async function expectReplies(session, cases) {
  for (const [command, args, ok, expected] of cases) {
    const reply = await session.invoke(command, args);
    assert.equal(reply.ok, ok, `${command} ${JSON.stringify(args)}: ${JSON.stringify(reply)}`);
    if (!ok) assert.equal(reply.kind, "string", `${command} rejects with a plain string`);
    if (expected !== undefined) assert.deepEqual(ok ? reply.value : reply.error, expected, command);
  }
}

async function waitForPageReady(driver, session) {
  await waitFor("main page load finished", () => driver.traces().some((t) => t.stage === "main page load finished"));
  await waitFor("the bridge", async () => (await session.run(`() => typeof window.__NIMBREL_IPC__`)).value === "object");
}

// Subscribes the page to the three capture events and records every delivery in order.
const recordEvents = `async () => {
  const ipc = window.__NIMBREL_IPC__;
  window.__e2e = { events: [] };
  for (const event of ["capture://status-changed", "capture://session-created", "capture://session-updated"]) {
    const handler = ipc.transformCallback((message) => window.__e2e.events.push(message), false);
    await ipc.invoke("plugin:event|listen", { event, target: { kind: "Any" }, handler });
  }
  return true;
}`;

async function settingsFor(session, port, overrides = {}) {
  const settings = {
    listenAddress: "127.0.0.1",
    port,
    maxBodySizeKb: 512,
    autoEnableSystemProxy: true,
    restoreProxyOnExit: true,
    defaultExportFormat: "json",
    ...overrides,
  };
  const reply = await session.invoke("update_settings", { settings });
  assert.equal(reply.ok, true, reply.error);
  return reply.value;
}

describe("the program under WebDriver", { timeout: 240000 }, () => {
  let sandbox;
  let upstream;
  let driver;
  let session;

  before(async () => {
    sandbox = makeSandboxWithRegistry(originalRegistry);
    upstream = await startUpstream();
    driver = await Driver.start(sandbox.env());
    session = await driver.newSession();
    await waitForPageReady(driver, session);
  });

  after(() => endRun({ session, driver, sandbox, upstream }));

  test("start-up writes its trace lines in order, once each", () => {
    const traces = driver.traces();
    for (const t of traces) assert.match(t.raw, /^\[nimbrel-startup\] [1-9]\d{12} /);
    const stages = traces.map((t) => t.stage);
    const order = ["builder start", "setup start", "main built visible"];
    for (const stage of order) assert.equal(stages.filter((s) => s === stage).length, 1, stage);
    const at = (stage) => stages.indexOf(stage);
    assert.equal(at("builder start"), 0);
    assert.ok(at("builder start") < at("setup start"));
    assert.ok(at("setup start") < at("main built visible"));
    assert.ok(at("setup start") < at("main page load started"));
    assert.ok(at("main page load started") < at("main page load finished"));
    const ms = traces.map((t) => t.ms);
    for (let i = 1; i < ms.length; i++) assert.ok(ms[i] >= ms[i - 1], "trace times do not go back");
  });

  test("the main window shows the embedded interface on the application's origin", async () => {
    const url = await session.url();
    assert.match(url, /^nimbrel:\/\/localhost\/index\.html$/);
    const page = await session.run(`async () => {
      const index = await fetch("/index.html");
      const fallback = await fetch("/settings");
      const script = document.querySelector("script[src]");
      const style = document.querySelector("link[rel=stylesheet]");
      const scriptReply = script ? await fetch(script.getAttribute("src") + "?v=1") : null;
      const styleReply = style ? await fetch(style.getAttribute("href")) : null;
      localStorage.setItem("nimbrel.e2e", "kept");
      return {
        title: document.title,
        indexType: index.headers.get("content-type"),
        fallbackStatus: fallback.status,
        fallbackType: fallback.headers.get("content-type"),
        fallbackSame: (await fallback.text()) === (await index.text()),
        scriptType: scriptReply && scriptReply.headers.get("content-type"),
        styleType: styleReply && styleReply.headers.get("content-type"),
        csp: index.headers.get("content-security-policy"),
        secure: window.isSecureContext,
        storage: localStorage.getItem("nimbrel.e2e"),
        size: [window.innerWidth, window.innerHeight],
        root: !!document.getElementById("root"),
      };
    }`);
    assert.equal(page.ok, true, page.error);
    const v = page.value;
    assert.equal(v.title, "Nimbrel Capture");
    assert.equal(v.indexType, "text/html");
    assert.equal(v.fallbackStatus, 200);
    assert.equal(v.fallbackType, "text/html");
    assert.equal(v.fallbackSame, true);
    assert.equal(v.csp, null);
    assert.equal(v.secure, true);
    assert.equal(v.storage, "kept");
    assert.deepEqual(v.size, [1100, 720]);
    assert.equal(v.root, true);
    if (v.scriptType !== null) assert.equal(v.scriptType, "text/javascript");
    if (v.styleType !== null) assert.equal(v.styleType, "text/css");
  });

  test("the bridge answers commands and refuses what is not granted", async () => {
    const status = await session.invoke("get_app_status", {});
    assert.equal(status.ok, true, status.error);
    assert.equal(status.value.captureStatus, "stopped");
    assert.equal(status.value.proxyStatus, "disabled");
    assert.ok("lastError" in status.value);
    assert.equal(status.value.lastError, null);

    const cases = [
      ["plugin:app|version", {}, true, "0.1.0"],
      ["plugin:app|name", {}, true, "Nimbrel Capture"],
      ["plugin:window|title", {}, true, "Nimbrel Capture"],
      ["plugin:window|is_maximized", {}, true, false],
      ["plugin:window|is_fullscreen", {}, true, false],
      ["plugin:dialog|open", {}, false],
      ["plugin:dialog|message", { message: "x" }, false],
      ["plugin:opener|open_url", { url: "http://127.0.0.1:9/" }, false],
      ["plugin:window|close", {}, false],
      ["plugin:window|set_title", { value: "x" }, false],
      ["no_such_command", {}, false, "Command no_such_command not found"],
      ["startup_trace_from_frontend", {}, false],
      ["get_session_detail", { id: "missing" }, false, "session not found"],
    ];
    await expectReplies(session, cases);
    // No page may close the main window, not even through the web view's own window.close().
    const closed = await session.run(`() => { window.close(); return true; }`);
    assert.equal(closed.ok, true, closed.error);
    // The request has reached the program by the time the next command is answered.
    const after = await session.invoke("plugin:window|title", {});
    assert.equal(after.ok, true, after.error);
    assert.equal(after.value, "Nimbrel Capture");
    assert.equal(programPids(sandbox.tmp).length, 1);
    const size = await session.invoke("plugin:window|inner_size", {});
    assert.deepEqual(size.value, { width: 1100, height: 720 });
    // Centred on the screen (there is no window manager on the virtual screen to move it).
    const screen = (await session.run(`() => [screen.width, screen.height]`)).value;
    const position = await session.invoke("plugin:window|outer_position", {});
    assert.deepEqual(position.value, { x: Math.floor((screen[0] - 1100) / 2), y: Math.floor((screen[1] - 720) / 2) });

    const before = driver.traces().length;
    const traced = await session.invoke("startup_trace_from_frontend", { label: "e2e label with  blanks" });
    assert.equal(traced.ok, true, traced.error);
    assert.equal(traced.value, null);
    await waitFor("the interface's trace line", () =>
      driver.traces().slice(before).some((t) => t.stage === "e2e label with  blanks"),
    );
  });

  test("the framework's command groups answer, and refuse malformed arguments with the bridge's text", async () => {
    const cases = [
      ["plugin:path|basename", { path: "/tmp/dir/file.tar.gz" }, true, "file.tar.gz"],
      ["plugin:path|dirname", { path: "/tmp/dir/file.txt" }, true, "/tmp/dir"],
      ["plugin:path|extname", { path: "/tmp/dir/file.tar.gz" }, true, "gz"],
      ["plugin:path|is_absolute", { path: "dir/file.txt" }, true, false],
      ["plugin:path|normalize", { path: "/tmp/./dir/../file.txt" }, true, "/tmp/file.txt"],
      ["plugin:path|join", { paths: ["/tmp", "dir", "../file.txt"] }, true, "/tmp/file.txt"],
      ["plugin:path|basename", {}, false, "invalid args `path` for command `basename`: expected a string"],
      ["plugin:path|normalize", { path: 7 }, false, "invalid args `path` for command `normalize`: expected a string"],
      ["plugin:path|join", { paths: "/tmp" }, false, "invalid args `paths` for command `join`: expected a list of strings"],
      ["plugin:path|join", { paths: ["/tmp", 1] }, false, "invalid args `paths` for command `join`: expected a list of strings"],
      ["plugin:path|resolve_directory", {}, false, "base directories are not available"],
      ["plugin:event|listen", { handler: 1 }, false, "invalid args `event` for command `listen`: expected a string"],
      [
        "plugin:event|listen",
        { event: "bad name", handler: 1 },
        false,
        "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.",
      ],
      [
        "plugin:event|listen",
        { event: "e2e://never", handler: -1 },
        false,
        "invalid args `handler` for command `listen`: expected a non-negative 32-bit integer",
      ],
      [
        "plugin:event|unlisten",
        { event: "e2e://never" },
        false,
        "invalid args `eventId` for command `unlisten`: expected a non-negative 32-bit integer",
      ],
      ["plugin:event|unlisten", { event: "e2e://never", eventId: 4294967295 }, true, null],
      ["plugin:event|emit", { event: "e2e://nobody-listens", payload: { n: 1 } }, true, null],
      ["plugin:dialog|save", { options: 5 }, false, "invalid args `options` for command `save`: expected an object"],
      ["plugin:window|title", { label: "no-such-window" }, false, "window not found"],
      ["plugin:window|is_closable", { label: "main" }, true, true],
      ["plugin:window|get_all_windows", {}, true, ["main"]],
      ["plugin:webview|get_all_webviews", {}, true, [{ label: "main", windowLabel: "main" }]],
      // Granted but not offered; a window that is gone is refused first, whatever the command.
      ["plugin:window|activity_name", {}, false, "Command plugin:window|activity_name not found"],
      ["plugin:window|activity_name", { label: "no-such-window" }, false, "window not found"],
      ["plugin:app|framework_version", {}, true, "0.1.0"],
    ];
    await expectReplies(session, cases);
  });

  test("messages without the bridge's token are dropped, and the view stays on its origin", async () => {
    const dropLine = /bridge message without a valid token/g;
    const dropsBefore = (driver.stderr.match(dropLine) ?? []).length;
    // The program takes the page's messages in turn: once a genuine command sent behind the
    // forged one is answered, any answer to the forged one would have come first.
    const forged = await session.run(`async () => {
      const ipc = window.__NIMBREL_IPC__;
      let answered = false;
      const id = ipc.transformCallback(() => (answered = true), true);
      window.webkit.messageHandlers.nimbrel.postMessage(JSON.stringify({
        t: "0123456789abcdef0123456789abcdef", d: "x", c: "get_app_status", a: {}, r: id, e: id }));
      await ipc.invoke("get_app_status");
      return answered ? "answered" : "dropped";
    }`);
    assert.equal(forged.ok, true, forged.error);
    assert.equal(forged.value, "dropped");
    await waitFor("the drop on standard error", () => (driver.stderr.match(dropLine) ?? []).length === dropsBefore + 1);

    const seenBefore = upstream.seen.length;
    await session.run(`() => { location.href = "http://127.0.0.1:${upstream.port}/foreign"; return true; }`);
    await sleep(700);
    assert.match(await session.url(), /^nimbrel:\/\/localhost\//);
    assert.equal(upstream.seen.length, seenBefore, "the foreign page was never requested");
    const stillThere = await session.invoke("get_app_status", {});
    assert.equal(stillThere.ok, true);
  });

  test("a capture records real traffic and the session events reach the page", async () => {
    const proxyPort = await freePort();
    await settingsFor(session, proxyPort);
    assert.equal((await session.run(recordEvents)).ok, true);

    const started = await session.invoke("start_capture", {});
    assert.equal(started.ok, true, started.error);
    assert.equal(started.value.captureStatus, "running");
    assert.equal(started.value.port, proxyPort);
    assert.ok(existsSync(sandbox.markerPath()), "the recovery marker is written");
    const switched = readRegistry(sandbox.registryFile);
    assert.equal(switched.ProxyEnable, 1);
    assert.equal(switched.ProxyServer, `http=127.0.0.1:${proxyPort};https=127.0.0.1:${proxyPort}`);

    const getUrl = `http://127.0.0.1:${upstream.port}/hello?x=1`;
    const postUrl = `http://127.0.0.1:${upstream.port}/orders`;
    const got = await viaProxy(proxyPort, getUrl);
    assert.equal(got.status, 200);
    assert.equal(JSON.parse(got.body).hello, "world");
    const posted = await viaProxy(proxyPort, postUrl, { method: "POST", body: JSON.stringify({ sku: "demo" }) });
    assert.equal(posted.status, 200);

    const events = await waitFor("the session events in the page", async () => {
      const reply = await session.run(`() => window.__e2e.events`);
      const list = reply.value;
      const updated = list.filter((e) => e.event === "capture://session-updated");
      return updated.length >= 2 ? list : null;
    });
    for (const e of events) {
      assert.equal(typeof e.id, "number");
      assert.ok(e.payload && typeof e.payload === "object");
    }
    for (const url of [getUrl, postUrl]) {
      const created = events.findIndex((e) => e.event === "capture://session-created" && e.payload.url === url);
      const updated = events.findIndex((e) => e.event === "capture://session-updated" && e.payload.url === url);
      assert.ok(created >= 0 && updated > created, `created before updated for ${url}`);
      assert.equal(events[created].payload.id, events[updated].payload.id);
      assert.equal(events[created].payload.status, null);
      assert.equal(events[updated].payload.status, 200);
      assert.equal(events[created - 1].event, "capture://status-changed", "status first, then the session event");
      assert.equal(events[updated - 1].event, "capture://status-changed");
    }

    const listed = await session.invoke("list_sessions", { filter: emptyFilter });
    assert.equal(listed.ok, true, listed.error);
    assert.deepEqual(
      listed.value.map((s) => s.path),
      ["/hello?x=1", "/orders"],
    );
  });

  test("a reload loads the page again; the old page's listeners are dropped", async () => {
    const loadsBefore = driver.traces().filter((t) => t.stage === "main page load finished").length;
    await session.request("POST", "/refresh", {});
    await waitFor("the reloaded page", () =>
      driver.traces().filter((t) => t.stage === "main page load finished").length === loadsBefore + 1,
    );
    await waitForPageReady(driver, session);
    const stages = driver.traces().map((t) => t.stage);
    assert.equal(stages.filter((s) => s === "setup start").length, 1);
    assert.equal(stages.filter((s) => s === "main built visible").length, 1);
    assert.equal(
      stages.filter((s) => s === "main page load started").length,
      stages.filter((s) => s === "main page load finished").length,
    );

    assert.equal((await session.run(recordEvents)).ok, true);
    const cleared = await session.invoke("clear_sessions", {});
    assert.equal(cleared.ok, true, cleared.error);
    // Events reach the page in the order they were raised: once an event raised after the
    // clear has arrived, every delivery of the clear's status event has arrived too.
    const delivered = await session.run(`async () => {
      const ipc = window.__NIMBREL_IPC__;
      let arrived;
      const barrier = new Promise((resolve) => (arrived = resolve));
      const handler = ipc.transformCallback(() => arrived(), false);
      await ipc.invoke("plugin:event|listen", { event: "e2e://after-clear", target: { kind: "Any" }, handler });
      await ipc.invoke("plugin:event|emit", { event: "e2e://after-clear", payload: null });
      await barrier;
      return window.__e2e.events;
    }`);
    assert.equal(delivered.ok, true, delivered.error);
    const events = delivered.value;
    assert.equal(events.length, 1, "delivered once, to the new page's listener only");
    assert.equal(events[0].event, "capture://status-changed");
    assert.equal(events[0].payload.sessionCount, 0);
  });

  test("the save dialog does not hold up commands while it is open", async () => {
    writeFileSync(join(artifactDir, "e2e-main-window.png"), await session.screenshot());
    const opened = await session.run(`() => {
      window.__dialog = window.__NIMBREL_IPC__.invoke("plugin:dialog|save", {
        options: { defaultPath: "nimbrel-sessions.json", filters: [{ name: "JSON", extensions: ["json"] }] } });
      window.__dialog.then((path) => (window.__dialogAnswer = path), (e) => (window.__dialogAnswer = "error " + e));
      return true;
    }`);
    assert.equal(opened.ok, true);
    // The program takes the page's messages in turn and shows the dialog while it handles the
    // save command, so the dialog is open by the time the next command is handled.
    const status = await session.invoke("get_app_status", {});
    assert.equal(status.ok, true);
    assert.equal(status.value.captureStatus, "running");
    const pending = await session.run(`() => window.__dialogAnswer === undefined`);
    assert.equal(pending.value, true, "the dialog is still waiting for the user");
  });

  test("closing the window stops the proxy and restores the system proxy", async () => {
    const status = await session.invoke("get_app_status", {});
    const proxyPort = status.value.port;
    try {
      await session.closeWindow(sandbox.tmp);
    } catch {
      // The program may end before the driver answers.
    }
    await waitFor("the program to exit", () => programPids(sandbox.tmp).length === 0, { timeoutMs: 30000 });
    assert.deepEqual(readRegistry(sandbox.registryFile), originalRegistry);
    assert.equal(existsSync(sandbox.markerPath()), false, "the marker is removed after the restore");
    await assert.rejects(viaProxy(proxyPort, `http://127.0.0.1:${upstream.port}/after-exit`));
  });
});

test("without a display the program says so and exits with an error", { timeout: 30000 }, async () => {
  const sandbox = makeSandbox();
  try {
    const env = { ...process.env, ...sandbox.env() };
    delete env.DISPLAY;
    delete env.WAYLAND_DISPLAY;
    const child = spawn(programPath, [], { env, stdio: ["ignore", "pipe", "pipe"] });
    let stdout = "";
    let stderr = "";
    child.stdout.on("data", (d) => (stdout += d));
    child.stderr.on("data", (d) => (stderr += d));
    const code = await new Promise((resolve) => child.on("exit", (c, signal) => resolve(signal ?? c)));
    assert.equal(code, 101);
    assert.match(stdout, /^\[nimbrel-startup\] \d+ builder start\n$/);
    assert.match(stderr, /cannot open display/);
  } finally {
    sandbox.remove();
  }
});

describe("recovery after the program was killed during a capture", { timeout: 240000 }, () => {
  let sandbox;
  let upstream;
  let driver;

  before(async () => {
    sandbox = makeSandboxWithRegistry(originalRegistry);
    upstream = await startUpstream();
    driver = await Driver.start(sandbox.env());
  });

  after(() => endRun({ driver, sandbox, upstream }));

  test("SIGKILL leaves the marker; the next start warns and the stop restores", async () => {
    const first = await driver.newSession();
    await waitForPageReady(driver, first);
    const proxyPort = await freePort();
    await settingsFor(first, proxyPort);
    const started = await first.invoke("start_capture", {});
    assert.equal(started.ok, true, started.error);
    assert.equal(readRegistry(sandbox.registryFile).ProxyEnable, 1);
    assert.ok(existsSync(sandbox.markerPath()));

    const pids = programPids(sandbox.tmp);
    assert.equal(pids.length, 1);
    process.kill(pids[0], "SIGKILL");
    await waitFor("the killed program to go", () => programPids(sandbox.tmp).length === 0);
    await first.end();
    assert.equal(readRegistry(sandbox.registryFile).ProxyEnable, 1, "nothing restored the proxy");
    assert.ok(existsSync(sandbox.markerPath()), "the marker survives the crash");

    const tracesBefore = driver.traces().length;
    const second = await driver.newSession();
    await waitFor("the second start", () =>
      driver.traces().slice(tracesBefore).some((t) => t.stage === "main page load finished"),
    );
    await waitForPageReady(driver, second);
    const status = await second.invoke("get_app_status", {});
    assert.equal(status.ok, true, status.error);
    assert.equal(status.value.captureStatus, "stopped");
    assert.equal(status.value.proxyStatus, "error");
    assert.equal(status.value.lastError, recoveryWarning);

    const stopped = await second.invoke("stop_capture", {});
    assert.equal(stopped.ok, true, stopped.error);
    assert.equal(stopped.value.captureStatus, "stopped");
    assert.equal(stopped.value.proxyStatus, "disabled");
    assert.equal(stopped.value.lastError, null);
    assert.deepEqual(readRegistry(sandbox.registryFile), originalRegistry);
    assert.equal(existsSync(sandbox.markerPath()), false);

    try {
      await second.closeWindow(sandbox.tmp);
    } catch {
      // The program may end before the driver answers.
    }
    await waitFor("the program to exit", () => programPids(sandbox.tmp).length === 0, { timeoutMs: 30000 });
    await second.end();
  });
});
