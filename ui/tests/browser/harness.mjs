// Shared helpers of the browser tests: a static server for the built files, a
// headless Chromium with a throw-away profile, a fake desktop shell injected
// before the page's scripts, and a console watcher.

import { createServer } from "node:http";
import { mkdtemp, readFile, rm, stat } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

const here = path.dirname(fileURLToPath(import.meta.url));
export const distDir = path.resolve(here, "../../dist");

const mediaTypes = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
};

/** Serves ui/dist on 127.0.0.1 at a free port; unknown paths get index.html, as in the program. */
export async function serveDist() {
  await stat(path.join(distDir, "index.html")).catch(() => {
    throw new Error(`no build found in ${distDir}: run npm run build first`);
  });
  const server = createServer(async (request, response) => {
    const url = new URL(request.url ?? "/", "http://127.0.0.1");
    let relative = decodeURIComponent(url.pathname).replace(/^\/+/, "");
    let file = path.resolve(distDir, relative || "index.html");
    if (!file.startsWith(distDir + path.sep)) {
      file = path.join(distDir, "index.html");
    }
    let body;
    try {
      body = await readFile(file);
    } catch {
      file = path.join(distDir, "index.html");
      body = await readFile(file);
    }
    response.writeHead(200, { "Content-Type": mediaTypes[path.extname(file)] ?? "application/octet-stream" });
    response.end(body);
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address();
  return {
    url: `http://127.0.0.1:${port}/`,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}

/** A headless Chromium with a fresh profile, removed again by close(). */
export async function launchBrowser() {
  const profile = await mkdtemp(path.join(tmpdir(), "nimbrel-ui-profile-"));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.CHROMIUM_PATH || "/usr/bin/chromium",
    headless: true,
    viewport: { width: 1100, height: 720 },
    locale: "zh-CN",
    timeout: 30_000,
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
  context.setDefaultTimeout(10_000);
  return {
    context,
    close: async () => {
      await context.close().catch(() => {});
      await rm(profile, { recursive: true, force: true });
    },
  };
}

/** The only console output the interface may write. */
const allowedWarnings = [/^Pointer capture failed:/, /^Pointer capture release failed:/];

/**
 * Opens a new page and records every console message and page error.
 * `problems()` lists the ones the interface must never produce.
 */
export async function openPage(context, { shell = null, setup = null, viewport = null } = {}) {
  const page = await context.newPage();
  if (viewport) {
    await page.setViewportSize(viewport);
  }
  const messages = [];
  page.on("console", (message) => messages.push({ type: message.type(), text: message.text() }));
  page.on("pageerror", (error) => messages.push({ type: "pageerror", text: String(error) }));
  if (setup) {
    await page.addInitScript(setup);
  }
  if (shell) {
    await page.addInitScript(installFakeShell, shell);
  }
  return {
    page,
    messages,
    problems() {
      return messages.filter(
        (m) =>
          m.type === "error" ||
          m.type === "pageerror" ||
          (m.type === "warning" && !allowedWarnings.some((pattern) => pattern.test(m.text))),
      );
    },
  };
}

/**
 * Runs inside the page before its scripts: a small stand-in for the core
 * behind the shell's global bridge. It records every invoke in
 * window.__fakeShell.calls and lets the test emit events.
 */
function installFakeShell(config) {
  const state = {
    status: config.status,
    settings: config.settings,
    mobile: config.mobile,
    sessions: config.sessions ?? [],
    failures: config.failures ?? {},
    hold: config.hold ?? [],
  };
  const calls = [];
  const callbacks = new Map();
  const listeners = [];
  let nextCallback = 1;
  let nextEvent = 1;

  function emit(event, payload) {
    for (const listener of [...listeners]) {
      if (listener.event === event && callbacks.has(listener.handler)) {
        callbacks.get(listener.handler)({ event, id: listener.eventId, payload });
      }
    }
  }

  function summary(detail) {
    const row = { ...detail };
    for (const key of ["requestHeaders", "responseHeaders", "requestBodyKind", "requestBody", "responseBodyKind", "responseBody", "url", "remoteAddress", "error"]) {
      delete row[key];
    }
    return row;
  }

  const commands = {
    startup_trace_from_frontend: () => null,
    get_app_status: () => ({ ...state.status }),
    start_capture: () => {
      state.status = { ...state.status, captureStatus: "running", proxyStatus: "enabled", lastError: null };
      emit("capture://status-changed", { ...state.status });
      return { ...state.status };
    },
    stop_capture: () => {
      state.status = { ...state.status, captureStatus: "stopped", proxyStatus: "disabled", lastError: null };
      emit("capture://status-changed", { ...state.status });
      return { ...state.status };
    },
    install_ca: () => {
      state.status = { ...state.status, certificateStatus: "trusted" };
      return { ...state.status };
    },
    generate_ca: () => {
      state.status = { ...state.status, certificateStatus: "untrusted" };
      return { ...state.status };
    },
    reset_ca: () => {
      state.status = { ...state.status, certificateStatus: "missing" };
      return { ...state.status };
    },
    get_settings: () => ({ ...state.settings }),
    update_settings: ({ settings }) => {
      if (!Number.isInteger(settings.port) || settings.port < 0 || settings.port > 65535) {
        throw `invalid args \`settings\` for command update_settings: invalid value: ${settings.port}, expected u16`;
      }
      state.settings = { ...settings };
      return { ...state.settings };
    },
    get_mobile_setup_info: () => ({ ...state.mobile }),
    list_sessions: () => state.sessions.map(summary),
    get_session_detail: ({ id }) => {
      const found = state.sessions.find((session) => session.id === id);
      if (!found) {
        throw "session not found";
      }
      return found;
    },
    clear_sessions: () => {
      state.sessions = [];
      state.status = { ...state.status, sessionCount: 0 };
      emit("capture://status-changed", { ...state.status });
      return { ...state.status };
    },
    export_sessions: ({ options }) => options.path,
    "plugin:dialog|save": () => "/home/user/export.json",
  };

  window.__NIMBREL_IPC__ = {
    invoke(cmd, args) {
      calls.push({ cmd, args: JSON.parse(JSON.stringify(args)) });
      if (cmd === "plugin:event|listen") {
        const eventId = nextEvent++;
        listeners.push({ event: args.event, handler: args.handler, eventId });
        return Promise.resolve(eventId);
      }
      if (cmd === "plugin:event|unlisten") {
        const index = listeners.findIndex((listener) => listener.eventId === args.eventId);
        if (index >= 0) listeners.splice(index, 1);
        return Promise.resolve(null);
      }
      if (state.hold.includes(cmd)) {
        return new Promise(() => {});
      }
      if (cmd in state.failures) {
        return Promise.reject(state.failures[cmd]);
      }
      const command = commands[cmd];
      if (!command) {
        return Promise.reject(`command ${cmd} not found`);
      }
      try {
        return Promise.resolve(command(args ?? {}));
      } catch (error) {
        return Promise.reject(error);
      }
    },
    transformCallback(fn) {
      const id = nextCallback++;
      callbacks.set(id, fn);
      return id;
    },
    unregisterCallback(id) {
      callbacks.delete(id);
    },
  };

  window.__fakeShell = {
    calls,
    state,
    emit,
    listening: () => listeners.map((listener) => listener.event),
  };
}

export function statusRecord(changes = {}) {
  return {
    captureStatus: "stopped",
    proxyStatus: "disabled",
    certificateStatus: "untrusted",
    port: 8899,
    sessionCount: 0,
    lastError: null,
    ...changes,
  };
}

export function settingsRecord(changes = {}) {
  return {
    listenAddress: "0.0.0.0",
    port: 8899,
    maxBodySizeKb: 512,
    autoEnableSystemProxy: true,
    restoreProxyOnExit: true,
    defaultExportFormat: "json",
    ...changes,
  };
}

export function sessionRecord(changes = {}) {
  return {
    id: "a1",
    method: "GET",
    status: 200,
    scheme: "HTTPS",
    host: "shop.example.org",
    path: "/api/cart",
    contentType: "application/json",
    size: 321,
    durationMs: 42,
    startedAt: "09:15:02",
    decrypted: true,
    url: "https://shop.example.org/api/cart",
    remoteAddress: "127.0.0.1:53000",
    requestHeaders: [{ name: "accept", value: "*/*" }],
    responseHeaders: [{ name: "content-type", value: "application/json" }],
    requestBodyKind: "empty",
    requestBody: "",
    responseBodyKind: "json",
    responseBody: '{"items":[]}',
    error: null,
    ...changes,
  };
}

export function shellConfig(changes = {}) {
  return {
    status: statusRecord(),
    settings: settingsRecord(),
    mobile: { host: "192.168.50.4", port: 8899, certUrl: "http://192.168.50.4:8899/cert" },
    sessions: [],
    ...changes,
  };
}

/** Calls recorded by the fake shell, optionally only those of one command. */
export async function shellCalls(page, cmd = null) {
  const calls = await page.evaluate(() => window.__fakeShell.calls);
  return cmd ? calls.filter((call) => call.cmd === cmd) : calls;
}

export async function statusBarItems(page) {
  return page.locator("footer.status-bar > span").allTextContents();
}

export async function openNav(page, title) {
  await page.locator("nav.shell-nav").getByRole("button", { name: title, exact: true }).click();
  await page.locator(".shell-topbar .page-title", { hasText: title }).waitFor();
}
