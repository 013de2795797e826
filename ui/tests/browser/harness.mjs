// Shared helpers of the browser tests: a static server for the built files, a
// headless Chromium with a throw-away profile, the fake desktop shell
// (tests/support/fakeShell.js) injected before the page's scripts, and a
// console watcher.

import { createServer } from "node:http";
import { mkdtemp, readFile, rm, stat } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { after, before } from "node:test";
import { chromium } from "playwright-core";
import { headlessChromiumArgs } from "../support/chromium.js";
import { installFakeShell, sessionRecord, settingsRecord, statusRecord } from "../support/fakeShell.js";

export { sessionRecord, settingsRecord, statusRecord };

const here = path.dirname(fileURLToPath(import.meta.url));
// NIMBREL_UI_DIST points at another build of the interface.
export const distDir = path.resolve(process.env.NIMBREL_UI_DIST ?? path.join(here, "../../dist"));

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

/**
 * The built interface served and a headless Chromium, for the tests of one
 * describe block: started before them and closed after them. `url` and
 * `context` are ready inside the tests.
 */
export function servedInterface() {
  let server = null;
  let browser = null;
  before(async () => {
    server = await serveDist();
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
    await server?.close();
  });
  return {
    get url() {
      return server.url;
    },
    get context() {
      return browser.context;
    },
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
    args: headlessChromiumArgs,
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
    await page.addInitScript(installFakeShell, { core: shell });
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

/**
 * Makes sessionRecord(changes) one of the fake shell's sessions (in place of the
 * one of its id, if any) and emits it as `event`, as the core does.
 */
export async function emitSession(page, event, changes) {
  await page.evaluate(
    ({ event, record }) => {
      const shell = window.__fakeShell;
      const index = shell.state.sessions.findIndex((session) => session.id === record.id);
      if (index === -1) shell.state.sessions.push(record);
      else shell.state.sessions[index] = record;
      shell.emit(event, record);
    },
    { event, record: sessionRecord(changes) },
  );
}

export async function statusBarItems(page) {
  return page.locator("footer.status-bar > span").allTextContents();
}

export async function openNav(page, title) {
  await page.locator("nav.shell-nav").getByRole("button", { name: title, exact: true }).click();
  await page.locator(".shell-topbar .page-title", { hasText: title }).waitFor();
}
