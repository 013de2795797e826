// A real browser through the engine, as a user would run it: Debian's Chromium, headless, with
// the engine as its proxy and the engine's root trusted in a private NSS database, loads a
// page of 31 resources over plain HTTP and then over HTTPS from loopback origins. Every
// exchange must be recorded, and closing the browser must not show up as connection errors.
//
// Everything runs in a network namespace of its own (loopback only) with a private hosts
// file for the origin names, so nothing can reach beyond the machine.
//
//   node tests/e2e/browser_through_proxy.mjs
// NIMBREL_ENGINE_DRIVER names the engine program (default build/bench/engine_driver).

import assert from "node:assert/strict";
import { execFileSync, spawn, spawnSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createServer as createHttpServer, get as httpGet } from "node:http";
import { createServer as createHttpsServer } from "node:https";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { test } from "node:test";
import { fileURLToPath } from "node:url";
import { setTimeout as sleep } from "node:timers/promises";
import { headlessChromiumArgs } from "../../ui/tests/support/chromium.js";

const insideNamespace = process.env.NIMBREL_BROWSER_NAMESPACE === "1";

if (!insideNamespace) {
  // Root (as in CI) may make the namespaces directly; anyone else maps itself to root in a
  // user namespace first.
  const asRoot = process.getuid?.() === 0;
  const run = spawnSync(
    "unshare",
    [...(asRoot ? [] : ["--map-root-user"]), "--net", "--mount", process.execPath, fileURLToPath(import.meta.url)],
    { stdio: "inherit", env: { ...process.env, NIMBREL_BROWSER_NAMESPACE: "1" }, timeout: 280_000 },
  );
  if (run.error) console.error(`could not enter a network namespace: ${run.error.message}`);
  process.exit(run.status ?? 1);
}

const engineDriver = resolve(
  process.env.NIMBREL_ENGINE_DRIVER ?? resolve(import.meta.dirname, "../../build/bench/engine_driver"),
);
const chromiumPath = "/usr/bin/chromium";
// NSS's certutil, by full path: a program of that name earlier on PATH may be something else.
const nssCertutil = "/usr/bin/certutil";

const siteHost = "shop.nimbrel.test";
const staticHost = "static.nimbrel.test";
const imageCount = 28; // with the page, its style sheet and its script: 31 resources
const resetTexts = ["Connection reset by peer", "HTTPS connection error: Connection reset by peer"];
// Error events that closing a browser may rightly cause: a tunnel it opened ahead of need and
// never used ends in the middle of the handshake, and a background exchange of its own (never
// one of the page's, which have all been answered by then) may be cut short.
const expectedAtClose = [
  /^TLS handshake failed: /,
  /^(HTTPS connection error: )?connection closed before message completed$/,
];

function withDeadline(promise, ms, what) {
  let timer;
  return Promise.race([
    promise,
    new Promise((_, reject) => {
      timer = setTimeout(() => reject(new Error(`timed out after ${ms} ms: ${what}`)), ms);
    }),
  ]).finally(() => clearTimeout(timer));
}

function makeWorld() {
  const root = mkdtempSync(join(tmpdir(), "nimbrel-browser-"));
  const world = {
    root,
    home: join(root, "home"),
    tmp: join(root, "tmp"),
    profile: join(root, "profile"),
    certs: join(root, "certs"),
  };
  for (const dir of [world.home, world.tmp, world.profile, world.certs]) mkdirSync(dir, { recursive: true });
  execFileSync("ip", ["link", "set", "lo", "up"]);
  const hosts = join(root, "hosts");
  writeFileSync(hosts, `127.0.0.1 localhost\n::1 localhost\n127.0.0.1 ${siteHost} ${staticHost}\n`);
  execFileSync("mount", ["--bind", hosts, "/etc/hosts"]);
  // Names the browser asks for in the background are not in the hosts file: let their lookups
  // fail at once, whatever resolver the machine names.
  if (existsSync("/etc/resolv.conf")) {
    const resolver = join(root, "resolv.conf");
    writeFileSync(resolver, "nameserver 127.0.0.1\n");
    execFileSync("mount", ["--bind", resolver, "/etc/resolv.conf"]);
  }
  return world;
}

/** A throwaway authority for the TLS origin, whose root the engine is told to trust. */
function makeOriginCertificates(dir) {
  const file = (name) => join(dir, name);
  const openssl = (...args) => execFileSync("openssl", args, { stdio: ["ignore", "ignore", "pipe"] });
  openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
    "-keyout", file("origin-root.key"), "-out", file("origin-root.pem"), "-days", "2",
    "-subj", "/CN=Nimbrel Browser Test Origin Root",
    "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign");
  openssl("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
    "-keyout", file("site.key"), "-out", file("site.csr"), "-subj", `/CN=${siteHost}`);
  writeFileSync(file("site.ext"), [
    `subjectAltName=DNS:${siteHost},DNS:${staticHost}`,
    "basicConstraints=critical,CA:FALSE",
    "keyUsage=critical,digitalSignature",
    "extendedKeyUsage=serverAuth",
  ].join("\n") + "\n");
  openssl("x509", "-req", "-in", file("site.csr"), "-CA", file("origin-root.pem"), "-CAkey",
    file("origin-root.key"), "-set_serial", "2", "-days", "2", "-extfile", file("site.ext"),
    "-out", file("site.pem"));
  return {
    rootPem: file("origin-root.pem"),
    key: readFileSync(file("site.key")),
    cert: readFileSync(file("site.pem")),
  };
}

/** The page: a style sheet, a script and 28 images, on its own host and, over HTTPS, half
 *  of the images on a second host (a second set of tunnels). */
function pageHtml(imageBase) {
  const images = [];
  for (let i = 0; i < imageCount; i++) {
    const base = imageBase && i % 2 === 1 ? imageBase : "";
    images.push(`<img src="${base}/img/${i}.svg" alt="">`);
  }
  return `<!doctype html><html><head><meta charset="utf-8"><title>shop</title>
<link rel="stylesheet" href="/style.css"><script src="/app.js" defer></script></head>
<body><h1>shop</h1>${images.join("")}</body></html>`;
}

const appScript = `window.addEventListener("load", () => {
  const images = [...document.images];
  window.nimbrelPage = {
    images: images.length,
    loaded: images.filter((image) => image.complete && image.naturalWidth > 0).length,
    styled: getComputedStyle(document.body).backgroundColor === "rgb(1, 2, 3)",
    script: true,
  };
});`;

function svg(i) {
  const colour = (i * 37) % 256;
  return (
    `<svg xmlns="http://www.w3.org/2000/svg" width="8" height="8">` +
    `<rect width="8" height="8" fill="rgb(${colour},80,120)"/></svg>`
  );
}

/** Plain and TLS origins on loopback that log every request they answer. */
async function startOrigins(tls) {
  const log = [];
  const handler = (scheme) => (request, response) => {
    const host = (request.headers.host ?? "").replace(/:\d+$/, "");
    const path = request.url;
    let status = 200;
    let type = "text/plain";
    let body = "";
    if (path === "/") {
      type = "text/html; charset=utf-8";
      body = pageHtml(scheme === "https" ? `https://${staticHost}:${origins.httpsPort}` : "");
    } else if (path === "/style.css") {
      type = "text/css";
      body = "body { background-color: rgb(1, 2, 3); } img { margin: 1px; }";
    } else if (path === "/app.js") {
      type = "text/javascript";
      body = appScript;
    } else if (/^\/img\/\d+\.svg$/.test(path)) {
      type = "image/svg+xml";
      body = svg(Number(path.match(/\d+/)[0]));
    } else {
      status = 404;
      body = "not here";
    }
    log.push({ scheme, host, path, status });
    response.writeHead(status, { "content-type": type, "cache-control": "no-store" });
    response.end(body);
  };
  const origins = { log, httpPort: 0, httpsPort: 0 };
  const plain = createHttpServer(handler("http"));
  const secure = createHttpsServer({ key: tls.key, cert: tls.cert }, handler("https"));
  await new Promise((done) => plain.listen(0, "127.0.0.1", done));
  await new Promise((done) => secure.listen(0, "127.0.0.1", done));
  origins.httpPort = plain.address().port;
  origins.httpsPort = secure.address().port;
  origins.close = () => {
    plain.closeAllConnections();
    secure.closeAllConnections();
    plain.close();
    secure.close();
  };
  return origins;
}

/** The engine with its capture events printed one JSON line each. */
async function startEngine(world, originRootPem) {
  const child = spawn(engineDriver, ["--listen", "127.0.0.1", "--port", "0", "--trust-pem", originRootPem], {
    env: { ...process.env, TMPDIR: world.tmp },
    stdio: ["ignore", "pipe", "pipe"],
  });
  const engine = { child, events: [], stderr: "", port: 0, exited: false };
  let pending = "";
  let listening;
  const ready = new Promise((done, fail) => {
    listening = done;
    child.on("exit", (code) => fail(new Error(`engine_driver exited early (${code}): ${engine.stderr}`)));
  });
  child.stdout.setEncoding("utf8");
  child.stderr.setEncoding("utf8");
  child.stderr.on("data", (text) => (engine.stderr += text));
  child.stdout.on("data", (text) => {
    pending += text;
    let newline;
    while ((newline = pending.indexOf("\n")) >= 0) {
      const line = pending.slice(0, newline);
      pending = pending.slice(newline + 1);
      const port = line.match(/^listening on .*:(\d+)$/);
      if (port) {
        engine.port = Number(port[1]);
        listening();
      } else if (line.startsWith("{")) {
        engine.events.push(JSON.parse(line));
      }
    }
  });
  engine.ended = new Promise((done) => child.on("exit", () => ((engine.exited = true), done())));
  await withDeadline(ready, 20_000, "engine start");
  return engine;
}

/** The root the engine serves on its own port, as a user downloads it. */
async function downloadRoot(port) {
  return withDeadline(
    new Promise((done, fail) => {
      httpGet({ host: "127.0.0.1", port, path: "/cert" }, (response) => {
        const parts = [];
        response.on("data", (part) => parts.push(part));
        response.on("end", () => {
          if (response.statusCode === 200) done(Buffer.concat(parts));
          else fail(new Error(`GET /cert: ${response.statusCode}`));
        });
      }).on("error", fail);
    }),
    10_000,
    "root download",
  );
}

/** The browser's own store for the current user, as Chromium on Linux reads it. */
function trustRootForBrowser(world, rootDer) {
  assert.ok(existsSync(nssCertutil), `${nssCertutil} is missing: run scripts/setup (libnss3-tools)`);
  const database = join(world.home, ".pki", "nssdb");
  mkdirSync(database, { recursive: true });
  const rootFile = join(world.certs, "nimbrel-root.der");
  writeFileSync(rootFile, rootDer);
  execFileSync(nssCertutil, ["-N", "-d", `sql:${database}`, "--empty-password"]);
  execFileSync(nssCertutil, [
    "-A", "-d", `sql:${database}`, "-n", "Nimbrel Capture Root CA", "-t", "C,,", "-i", rootFile,
  ]);
}

/** Chromium driven through its DevTools pipe (file descriptors 3 and 4). */
class Browser {
  static start(world, proxyPort) {
    const args = [
      ...headlessChromiumArgs,
      `--user-data-dir=${world.profile}`,
      `--proxy-server=http://127.0.0.1:${proxyPort}`,
      "--remote-debugging-pipe",
      "about:blank",
    ];
    const child = spawn(chromiumPath, args, {
      env: {
        PATH: process.env.PATH,
        HOME: world.home,
        TMPDIR: world.tmp,
        XDG_CONFIG_HOME: join(world.home, ".config"),
        XDG_CACHE_HOME: join(world.home, ".cache"),
      },
      stdio: ["ignore", "ignore", "pipe", "pipe", "pipe"],
    });
    return new Browser(child);
  }

  constructor(child) {
    this.child = child;
    this.nextId = 1;
    this.pending = new Map();
    this.listeners = [];
    this.stderr = "";
    this.exited = new Promise((done) => child.on("exit", (code, signal) => done({ code, signal })));
    child.stderr.setEncoding("utf8");
    child.stderr.on("data", (text) => (this.stderr = (this.stderr + text).slice(-20_000)));
    let buffer = Buffer.alloc(0);
    child.stdio[4].on("data", (chunk) => {
      buffer = Buffer.concat([buffer, chunk]);
      let end;
      while ((end = buffer.indexOf(0)) >= 0) {
        const message = JSON.parse(buffer.subarray(0, end).toString("utf8"));
        buffer = buffer.subarray(end + 1);
        if (message.id !== undefined && this.pending.has(message.id)) {
          const { done, fail } = this.pending.get(message.id);
          this.pending.delete(message.id);
          if (message.error) fail(new Error(`${message.error.message}`));
          else done(message.result);
        } else {
          for (const listener of this.listeners) listener(message);
        }
      }
    });
  }

  send(method, params = {}, sessionId = undefined) {
    const id = this.nextId++;
    const message = { id, method, params, ...(sessionId ? { sessionId } : {}) };
    this.child.stdio[3].write(JSON.stringify(message) + "\0");
    return withDeadline(
      new Promise((done, fail) => this.pending.set(id, { done, fail })),
      30_000,
      method,
    );
  }

  waitForEvent(method, sessionId) {
    return new Promise((done) => {
      const listener = (message) => {
        if (message.method === method && message.sessionId === sessionId) {
          this.listeners.splice(this.listeners.indexOf(listener), 1);
          done(message.params);
        }
      };
      this.listeners.push(listener);
    });
  }

  async openTab() {
    const { targetId } = await this.send("Target.createTarget", { url: "about:blank" });
    const { sessionId } = await this.send("Target.attachToTarget", { targetId, flatten: true });
    await this.send("Page.enable", {}, sessionId);
    return sessionId;
  }

  /** Loads `url` and gives what the page's own script found once everything had loaded. */
  async load(sessionId, url) {
    const loaded = this.waitForEvent("Page.loadEventFired", sessionId);
    const navigation = await this.send("Page.navigate", { url }, sessionId);
    if (navigation.errorText) throw new Error(`${url}: ${navigation.errorText}`);
    await withDeadline(loaded, 60_000, `load of ${url}`);
    for (let attempt = 0; attempt < 100; attempt++) {
      const { result } = await this.send(
        "Runtime.evaluate",
        { expression: "JSON.stringify(window.nimbrelPage ?? null)", returnByValue: true },
        sessionId,
      );
      const page = JSON.parse(result.value);
      if (page) return page;
      await sleep(50);
    }
    throw new Error(`${url}: the page's script never reported`);
  }

  /** Closes the browser the way its window would be closed, and waits for it to end. */
  async close() {
    this.send("Browser.close").catch(() => {});
    try {
      return await withDeadline(this.exited, 30_000, "browser exit");
    } catch (error) {
      this.child.kill("SIGKILL");
      throw error;
    }
  }
}

function sessionKey(scheme, host, path, status) {
  return `${scheme.toUpperCase()} ${host.replace(/:\d+$/, "")} ${path} ${status}`;
}

/** The answered requests of `log` that have no completed record among `updated` yet. */
function unrecorded(log, updated) {
  const recorded = new Map();
  for (const session of updated) {
    const key = sessionKey(session.scheme, session.host, session.path, session.status);
    recorded.set(key, (recorded.get(key) ?? 0) + 1);
  }
  const missing = [];
  for (const entry of log) {
    const key = sessionKey(entry.scheme, entry.host, entry.path, entry.status);
    const count = recorded.get(key) ?? 0;
    if (count === 0) missing.push(key);
    recorded.set(key, count - 1);
  }
  return missing;
}

/**
 * Waits (bounded) until the browser has been quiet for a moment and every request the origins
 * answered has its completed record: a page counts as loaded before the browser's own late
 * requests (a favicon) are done, and closing it in the middle of one cuts that exchange short.
 */
async function settle(engine, origins) {
  const deadline = Date.now() + 10_000;
  let seen = -1;
  while (Date.now() < deadline) {
    const updated = engine.events.filter((event) => event.event === "updated").map((event) => event.session);
    const quiet = origins.log.length === seen;
    seen = origins.log.length;
    if (quiet && unrecorded(origins.log, updated).length === 0) return;
    await sleep(250);
  }
}

const title = "a page loads whole through the proxy, every exchange is recorded, closing the browser is no error";
test(title, { timeout: 240_000 }, async () => {
  const world = makeWorld();
  const processes = [];
  let origins;
  try {
    const tls = makeOriginCertificates(world.certs);
    origins = await startOrigins(tls);
    const engine = await startEngine(world, tls.rootPem);
    processes.push(engine.child);
    trustRootForBrowser(world, await downloadRoot(engine.port));

    const browser = Browser.start(world, engine.port);
    processes.push(browser.child);
    let pages;
    try {
      const tab = await browser.openTab();
      pages = {
        plain: await browser.load(tab, `http://${siteHost}:${origins.httpPort}/`),
        https: await browser.load(tab, `https://${siteHost}:${origins.httpsPort}/`),
      };
    } catch (error) {
      console.error(`browser output (last part):\n${browser.stderr}`);
      throw error;
    }
    await settle(engine, origins);
    const closed = await browser.close();
    // The engine reports what is left once its connections have ended, then exits.
    engine.child.kill("SIGTERM");
    await withDeadline(engine.ended, 30_000, "engine exit");

    const errors = engine.events.filter((event) => event.event === "error").map((event) => event.error);
    const updated = engine.events.filter((event) => event.event === "updated").map((event) => event.session);
    const created = engine.events.filter((event) => event.event === "created");
    console.log(`browser closed with ${JSON.stringify(closed)}; origins answered ${origins.log.length} requests; ` +
      `engine: ${created.length} created, ${updated.length} updated, ${errors.length} errors`);
    for (const text of errors) console.log(`  error event: ${text}`);
    for (const session of updated) {
      if (session.host.endsWith("nimbrel.test")) continue;
      console.log(`  other exchange: ${session.method} ${session.url} ${session.status} ${session.error ?? ""}`);
    }

    for (const [road, page] of Object.entries(pages)) {
      assert.deepEqual(page, { images: imageCount, loaded: imageCount, styled: true, script: true }, road);
    }
    const images = Array.from({ length: imageCount }, (_, i) => `/img/${i}.svg`);
    const expectedPaths = ["/", "/style.css", "/app.js", ...images];
    for (const scheme of ["http", "https"]) {
      const answered = new Set(origins.log.filter((entry) => entry.scheme === scheme).map((entry) => entry.path));
      for (const path of expectedPaths) assert.ok(answered.has(path), `${scheme} origin never saw ${path}`);
    }

    // Every request an origin answered is recorded once, completed, with the origin's status.
    for (const key of unrecorded(origins.log, updated)) assert.fail(`not recorded: ${key}`);
    assert.equal(created.length, updated.length, "every recorded exchange was completed");

    assert.deepEqual(errors.filter((text) => resetTexts.includes(text)), [], "closing the browser reported resets");
    assert.deepEqual(
      errors.filter((text) => !expectedAtClose.some((pattern) => pattern.test(text))),
      [],
      "unexpected error events",
    );
  } finally {
    for (const child of processes) {
      if (child.exitCode === null && child.signalCode === null) child.kill("SIGKILL");
    }
    origins?.close();
    try {
      rmSync(world.root, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
    } catch (error) {
      console.error(`could not remove ${world.root}: ${error.message}`);
    }
  }
});
