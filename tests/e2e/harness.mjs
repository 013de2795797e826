// Drives the real program through WebKit's WebDriver: starts WebKitWebDriver on a free
// loopback port, opens sessions whose browser is build/nimbrel-capture, and talks to the page's
// bridge with execute/async scripts. Everything is bounded in time.

import { execFileSync, spawn, spawnSync } from "node:child_process";
import {
  mkdirSync,
  mkdtempSync,
  readFileSync,
  readdirSync,
  readlinkSync,
  realpathSync,
  rmSync,
  writeFileSync,
} from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { fileURLToPath } from "node:url";

export const programPath = realpathSync(
  process.env.NIMBREL_CAPTURE_BINARY ?? resolve(import.meta.dirname, "../../build/nimbrel-capture"),
);
export const artifactDir = process.env.NIMBREL_E2E_ARTIFACTS ?? resolve(programPath, "..");
const driverPath = process.env.NIMBREL_WEBDRIVER ?? "/usr/bin/WebKitWebDriver";
// Sends a window the window manager's close request (tests/e2e/tools/close_window.cpp).
const closeWindowTool = process.env.NIMBREL_CLOSE_WINDOW ?? resolve(programPath, "../tests/close_window");

/** The LAN address of the "lan" network: TEST-NET-1, which no real network routes. */
export const testLanAddress = "192.0.2.10";
const testLanGateway = "192.0.2.1";
const networkVariable = "NIMBREL_E2E_NETWORK";

/**
 * Runs the calling test file in a network namespace of its own, so that what the program finds
 * on the network does not depend on the machine: "loopback" holds loopback alone (a machine
 * without a network), "lan" adds a test interface carrying `testLanAddress` with the default
 * route through it, so that the program's LAN probe finds that address. The interface is one
 * end of a veth pair whose other end stays down inside the namespace (a dummy interface would
 * do, but some kernels lack the driver): no packet can leave it.
 *
 * Call it before any test is declared. In the outer process it runs the file again inside the
 * namespace, with the same node options and environment (so the test runner hears the inner
 * run's results), and exits with its status; inside, it shapes the network and returns.
 */
export function runInOwnNetwork(fileUrl, network) {
  if (network !== "loopback" && network !== "lan") throw new Error(`unknown network ${network}`);
  if (process.env[networkVariable] !== network) {
    // Root (as in CI) may make the namespace directly; anyone else maps itself to root in a
    // user namespace first.
    const asRoot = process.getuid?.() === 0;
    const run = spawnSync(
      "unshare",
      [
        ...(asRoot ? [] : ["--map-root-user"]),
        "--net",
        process.execPath,
        ...process.execArgv,
        fileURLToPath(fileUrl),
        ...process.argv.slice(2),
      ],
      { stdio: "inherit", env: { ...process.env, [networkVariable]: network }, timeout: 580_000 },
    );
    if (run.error) console.error(`could not run in a network namespace: ${run.error.message}`);
    process.exit(run.status ?? 1);
  }
  const ip = (...args) => execFileSync("ip", args, { encoding: "utf8", stdio: ["ignore", "pipe", "pipe"] });
  // The variable alone must never make this reshape the machine's own network.
  const links = ip("-o", "link", "show").trim().split("\n");
  if (links.length !== 1 || !/^\d+: lo:/.test(links[0])) {
    throw new Error(`not in a fresh network namespace: ${links.join("; ")}`);
  }
  ip("link", "set", "lo", "up");
  if (network === "lan") {
    ip("link", "add", "nimbrel-lan", "type", "veth", "peer", "name", "nimbrel-peer");
    ip("address", "add", `${testLanAddress}/24`, "dev", "nimbrel-lan");
    ip("link", "set", "nimbrel-lan", "up");
    ip("route", "add", "default", "via", testLanGateway, "dev", "nimbrel-lan");
  }
}

export async function freePort() {
  return new Promise((resolvePort, reject) => {
    const server = createServer();
    server.unref();
    server.on("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolvePort(port));
    });
  });
}

export async function waitFor(what, check, { timeoutMs = 20000, intervalMs = 50 } = {}) {
  const deadline = Date.now() + timeoutMs;
  let last;
  for (;;) {
    try {
      last = await check();
      if (last) return last;
    } catch (error) {
      last = error;
    }
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what} (last: ${last})`);
    await sleep(intervalMs);
  }
}

/** A private world for one program run: temporary folder, registry stand-in, XDG folders. */
export function makeSandbox() {
  const root = mkdtempSync(join(tmpdir(), "nimbrel-e2e-"));
  return {
    root,
    tmp: join(root, "tmp"),
    registryFile: join(root, "registry", "internet-settings.json"),
    env() {
      return {
        TMPDIR: this.tmp,
        NIMBREL_REGISTRY_FILE: this.registryFile,
        XDG_DATA_HOME: join(root, "data"),
        XDG_CACHE_HOME: join(root, "cache"),
        XDG_CONFIG_HOME: join(root, "config"),
        GSETTINGS_BACKEND: "memory",
        NO_AT_BRIDGE: "1",
      };
    },
    markerPath() {
      return join(this.tmp, "nimbrel-capture-recovery", ".nimbrel-proxy-recovery");
    },
    remove() {
      // The web engine's helper processes may still be writing their caches for a moment.
      try {
        rmSync(root, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
      } catch (error) {
        console.error(`could not remove ${root}: ${error.message}`);
      }
    },
  };
}

/** A sandbox with its temporary folder made and its registry stand-in holding `values`. */
export function makeSandboxWithRegistry(values) {
  const sandbox = makeSandbox();
  mkdirSync(sandbox.tmp, { recursive: true, mode: 0o700 });
  mkdirSync(join(sandbox.root, "registry"), { recursive: true });
  writeFileSync(sandbox.registryFile, JSON.stringify(registryDocument(values), null, 2));
  return sandbox;
}

/**
 * Ends what a test block started, each part only if it was started: the WebDriver session, the
 * driver, any copy of the program still running in the sandbox, the upstream and the sandbox
 * (kept when NIMBREL_E2E_KEEP=1).
 */
export async function endRun({ session, driver, sandbox, upstream }) {
  await session?.end();
  await driver?.stop();
  for (const pid of sandbox ? programPids(sandbox.tmp) : []) process.kill(pid, "SIGKILL");
  upstream?.server.close();
  if (process.env.NIMBREL_E2E_KEEP !== "1") sandbox?.remove();
}

/** The WebKitWebDriver process and the output of the program it starts (inherited streams). */
export class Driver {
  static async start(env) {
    const port = await freePort();
    const child = spawn(driverPath, [`--port=${port}`, "--host=127.0.0.1"], {
      env: { ...process.env, ...env },
      stdio: ["ignore", "pipe", "pipe"],
    });
    const driver = new Driver(child, port);
    await waitFor("WebKitWebDriver", async () => {
      if (driver.exited) throw new Error("WebKitWebDriver exited");
      const reply = await fetch(`${driver.base}/status`, { signal: AbortSignal.timeout(1000) });
      return reply.ok;
    });
    return driver;
  }

  constructor(child, port) {
    this.child = child;
    this.base = `http://127.0.0.1:${port}`;
    this.stdout = "";
    this.stderr = "";
    this.exited = false;
    child.stdout.setEncoding("utf8");
    child.stderr.setEncoding("utf8");
    child.stdout.on("data", (text) => (this.stdout += text));
    child.stderr.on("data", (text) => (this.stderr += text));
    child.on("exit", () => (this.exited = true));
  }

  async request(method, path, body, timeoutMs = 30000) {
    const reply = await fetch(`${this.base}${path}`, {
      method,
      headers: body === undefined ? {} : { "content-type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
      signal: AbortSignal.timeout(timeoutMs),
    });
    const json = await reply.json();
    if (!reply.ok) {
      const error = new Error(`${method} ${path}: ${json.value?.error}: ${json.value?.message}`);
      error.webdriver = json.value;
      throw error;
    }
    return json.value;
  }

  /** A session whose browser is `binary` (the program under test unless another is named). */
  async newSession(binary = programPath) {
    const value = await this.request("POST", "/session", {
      capabilities: {
        alwaysMatch: {
          "webkitgtk:browserOptions": { binary, args: [] },
        },
      },
    });
    return new Session(this, value.sessionId);
  }

  /** Trace lines the program wrote so far: [{ms, stage}]. */
  traces() {
    return [...this.stdout.matchAll(/^\[nimbrel-startup\] (\d+) (.*)$/gm)].map((m) => ({
      ms: Number(m[1]),
      stage: m[2],
      raw: m[0],
    }));
  }

  async stop() {
    if (this.exited) return;
    this.child.kill("SIGTERM");
    const killed = await Promise.race([
      new Promise((r) => this.child.once("exit", () => r(true))),
      sleep(5000).then(() => false),
    ]);
    if (!killed) this.child.kill("SIGKILL");
  }
}

export class Session {
  constructor(driver, id) {
    this.driver = driver;
    this.id = id;
  }

  request(method, path, body, timeoutMs) {
    return this.driver.request(method, `/session/${this.id}${path}`, body, timeoutMs);
  }

  /** Runs `body` (a function text taking `args` and returning a value or promise) in the page. */
  async run(body, args = [], timeoutMs = 30000) {
    const script = `
      const done = arguments[arguments.length - 1];
      const args = Array.prototype.slice.call(arguments, 0, arguments.length - 1);
      Promise.resolve().then(() => (${body})(...args)).then(
        (value) => done({ ok: true, value: value === undefined ? null : value }),
        (error) => done({ ok: false, error: typeof error === "string" ? error : String(error), kind: typeof error }));`;
    await this.request("POST", "/timeouts", { script: timeoutMs });
    const result = await this.request("POST", "/execute/async", { script, args }, timeoutMs + 5000);
    return result;
  }

  /** Invokes a command through the page's bridge: { ok, value } or { ok: false, error, kind }. */
  invoke(command, args) {
    return this.run(
      `(command, args) => window.__NIMBREL_IPC__.invoke(command, args === null ? undefined : args)`,
      [command, args ?? null],
    );
  }

  async url() {
    return this.request("GET", "/url");
  }

  async screenshot() {
    return Buffer.from(await this.request("GET", "/screenshot"), "base64");
  }

  /**
   * Closes the main window of the program whose TMPDIR is `tmp` as a person does, with the
   * window manager's close request. (The driver's own close goes through the page's close,
   * which the program refuses.)
   */
  async closeWindow(tmp) {
    const pids = programPids(tmp);
    if (pids.length === 0) throw new Error("no program to close");
    for (const pid of pids) execFileSync(closeWindowTool, [String(pid), "Nimbrel Capture"], { timeout: 10000 });
  }

  async end() {
    try {
      await this.driver.request("DELETE", `/session/${this.id}`, undefined, 10000);
    } catch {
      // The program may be gone already.
    }
  }
}

/** Pids of running copies of the program (or of `binary`) whose environment holds `TMPDIR=<tmp>`. */
export function programPids(tmp, binary = programPath) {
  const pids = [];
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      if (readlinkSync(`/proc/${entry}/exe`) !== binary) continue;
      const environ = readFileSync(`/proc/${entry}/environ`, "latin1").split("\0");
      if (environ.includes(`TMPDIR=${tmp}`)) pids.push(Number(entry));
    } catch {
      // Gone meanwhile, or not ours to read.
    }
  }
  return pids;
}

// ---- the registry stand-in ---------------------------------------------------------------

function utf16Hex(text) {
  return Buffer.from(text + "\0", "utf16le").toString("hex");
}

export function registryDocument(values) {
  const list = [];
  if (values.ProxyEnable !== undefined) {
    const data = Buffer.alloc(4);
    data.writeUInt32LE(values.ProxyEnable);
    list.push({ name: "ProxyEnable", type: 4, data: data.toString("hex") });
  }
  if (values.ProxyServer !== undefined) list.push({ name: "ProxyServer", type: 1, data: utf16Hex(values.ProxyServer) });
  return {
    key: "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings",
    values: list,
  };
}

/** The stand-in's values as { ProxyEnable: number, ProxyServer: string }. */
export function readRegistry(file) {
  const document = JSON.parse(readFileSync(file, "utf8"));
  const values = {};
  for (const entry of document.values) {
    const data = Buffer.from(entry.data, "hex");
    if (entry.type === 4) values[entry.name] = data.readUInt32LE(0);
    else if (entry.type === 1) values[entry.name] = data.toString("utf16le").replace(/\0+$/, "");
  }
  return values;
}
