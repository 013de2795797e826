// The one stand-in for the desktop shell, shared by the unit tests (called in
// jsdom), the browser tests and the workspace benchmark (both hand the function
// to the page, which runs it before the interface's own scripts).
//
// It installs the shell's global bridge object and answers commands either
// from a table of responders (unit tests set exactly what they need) or, with
// `core` given (whole records: see statusRecord and settingsRecord below), like
// the core itself: a status, settings, a session store of at
// most 1000 records filtered as the core filters, and the events the core sends
// with every change. It can also make realistic traffic: `core.generated`
// records to start with, and a stream of exchanges at a fixed rate.
//
// The function is serialised into the page, so it must not refer to anything
// outside its own body.

/**
 * @param {import("./fakeShell").FakeShellConfig} [config]
 * @returns {import("./fakeShell").FakeShell}
 */
export function installFakeShell(config = {}) {
  const STORE_CAPACITY = 1000;
  const calls = [];
  const callbacks = new Map();
  const listeners = [];
  const responders = new Map(Object.entries(config.responders ?? {}));
  let nextCallbackId = 1;
  let nextEventId = 100;

  // ---- realistic traffic ---------------------------------------------------------------------

  const sites = [
    { host: "api.shop-example.com", paths: ["/v2/cart/items", "/v2/products/search", "/v2/checkout/session", "/v2/users/me/addresses"] },
    { host: "cdn.static-example.net", paths: ["/assets/app.3f9c2e1b.js", "/assets/vendor.c0ffee42.css", "/img/banners/spring-sale-2026@2x.png"] },
    { host: "auth.accounts-example.org", paths: ["/oauth2/token", "/oauth2/authorize", "/.well-known/openid-configuration"] },
    { host: "telemetry.metrics-collector-example.io", paths: ["/v1/events/batch", "/v1/traces"] },
    { host: "m.video-example.cn", paths: ["/api/feed/recommend", "/api/comment/list", "/api/user/profile"] },
    { host: "192.168.1.40:8080", paths: ["/health", "/debug/vars"] },
  ];
  const methods = ["GET", "GET", "POST", "GET", "PUT", "GET", "DELETE", "GET", "PATCH", "OPTIONS"];
  const types = [
    "application/json; charset=utf-8",
    "application/json",
    "text/html; charset=utf-8",
    "application/javascript",
    "text/css",
    "image/png",
    "text/plain; charset=utf-8",
    "",
  ];
  const statuses = [200, 200, 200, 201, 204, 200, 304, 302, 404, 500, 200, 401];
  let nextSession = 0;

  const pad = (value) => String(value).padStart(2, "0");
  const clock = (ms) => {
    const date = new Date(ms);
    return `${pad(date.getHours())}:${pad(date.getMinutes())}:${pad(date.getSeconds())}`;
  };

  /** One realistic exchange; `complete` false gives its first form, without status and duration. */
  function makeSession(options = {}) {
    const n = nextSession++;
    const site = sites[n % sites.length];
    const method = methods[n % methods.length];
    const contentType = types[(n * 7) % types.length];
    let path = site.paths[n % site.paths.length];
    if (n % 4 === 0) path += `?page=${n % 9}&size=50&sort=created_at%3Adesc&trace_id=${(n * 2654435761) % 4294967296}`;
    if (n % 23 === 0) path += `${path.includes("?") ? "&" : "?"}filter=${"category%3Delectronics%26brand%3D".repeat(6)}`;
    const scheme = site.host.startsWith("192.168.") ? "HTTP" : "HTTPS";
    const decrypted = scheme === "HTTPS" && n % 17 !== 5;
    const complete = options.complete ?? true;
    // An upstream that cannot be reached is answered with 502 and the error text.
    const unreachable = n % 29 === 3;
    const status = complete && (scheme === "HTTP" || decrypted) ? (unreachable ? 502 : statuses[n % statuses.length]) : null;
    const body = JSON.stringify({ id: n, items: [{ sku: `SKU-${n}`, name: "示例商品 Example item", price: 19.9 + (n % 50) }], next: null }, null, 2);
    const requestHeaders = [
      { name: "host", value: site.host },
      { name: "user-agent", value: "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/126.0 Safari/537.36" },
      { name: "accept", value: "application/json, text/plain, */*" },
      { name: "accept-language", value: "zh-CN,zh;q=0.9,en;q=0.8" },
      { name: "cookie", value: `session=${"a1b2c3d4".repeat(8)}; theme=light; region=cn-east` },
    ];
    const responseHeaders = [
      { name: "content-type", value: contentType },
      { name: "cache-control", value: "no-store, max-age=0" },
      { name: "x-request-id", value: `req-${n}-${(n * 40503) % 65536}` },
      { name: "strict-transport-security", value: "max-age=63072000; includeSubDomains; preload" },
    ];
    const record = {
      id: `s-${n}`,
      method,
      status,
      scheme,
      host: site.host,
      path,
      contentType,
      size: status === null ? 0 : (n * 7919) % 300000,
      durationMs: complete ? (n * 37) % 2400 : null,
      startedAt: clock(options.at ?? Date.now()),
      decrypted,
      url: `${scheme.toLowerCase()}://${site.host}${path}`,
      remoteAddress: scheme === "HTTP" ? site.host : `203.0.113.${n % 250}:443`,
      requestHeaders,
      responseHeaders: status === null ? [] : responseHeaders,
      requestBodyKind: method === "POST" || method === "PUT" ? "json" : "empty",
      requestBody: method === "POST" || method === "PUT" ? body : "",
      responseBodyKind: status === null ? "empty" : contentType.includes("json") ? "json" : contentType.startsWith("image/") ? "binary" : "text",
      responseBody: status === null || contentType.startsWith("image/") ? "" : body,
      error: status === 502 ? "error trying to connect: tcp connect error: Connection refused (os error 111)" : null,
    };
    return record;
  }

  // ---- the core ------------------------------------------------------------------------------

  const core = config.core ?? null;
  const state = {
    status: { ...core?.status },
    settings: { ...core?.settings },
    mobile: { ...core?.mobile },
    sessions: [],
    failures: { ...(core?.failures ?? {}) },
    hold: [...(core?.hold ?? [])],
    savePath: core?.savePath ?? "/home/user/export.json",
  };
  if (core?.generated) {
    const now = core.generatedUntil ?? Date.now();
    for (let i = 0; i < core.generated; i += 1) {
      state.sessions.push(makeSession({ at: now - (core.generated - i) * 1000 }));
    }
  }
  state.sessions.push(...(core?.sessions ?? []));

  const summaryKeys = ["id", "method", "status", "scheme", "host", "path", "contentType", "size", "durationMs", "startedAt", "decrypted"];
  const summary = (record) => Object.fromEntries(summaryKeys.map((key) => [key, record[key]]));

  function matches(row, filter) {
    const query = String(filter.query ?? "").trim().toLowerCase();
    const statusText = row.status === null ? "" : String(row.status);
    if (query && ![row.method, row.host, row.path, statusText, row.contentType].join(" ").toLowerCase().includes(query)) return false;
    if (filter.method && row.method !== filter.method) return false;
    if (filter.scheme && row.scheme !== filter.scheme) return false;
    if (filter.statusGroup && !(statusText && statusText.startsWith(filter.statusGroup))) return false;
    if (filter.type && !row.contentType.toLowerCase().includes(filter.type)) return false;
    return true;
  }

  const copyStatus = () => ({ ...state.status });

  /** Stores a record as the core does (appended, or replaced in place) and sends its events. */
  function record(detail, event = "capture://session-created") {
    const index = state.sessions.findIndex((held) => held.id === detail.id);
    if (index === -1) {
      state.sessions.push(detail);
      while (state.sessions.length > STORE_CAPACITY) state.sessions.shift();
    } else {
      state.sessions[index] = detail;
    }
    state.status = { ...state.status, sessionCount: state.sessions.length };
    emit("capture://status-changed", copyStatus());
    emit(event, detail);
  }

  const coreCommands = {
    startup_trace_from_frontend: () => null,
    get_app_status: () => copyStatus(),
    start_capture: () => {
      state.status = { ...state.status, captureStatus: "running", proxyStatus: "enabled", lastError: null };
      emit("capture://status-changed", copyStatus());
      return copyStatus();
    },
    stop_capture: () => {
      state.status = { ...state.status, captureStatus: "stopped", proxyStatus: "disabled", lastError: null };
      emit("capture://status-changed", copyStatus());
      return copyStatus();
    },
    install_ca: () => {
      state.status = { ...state.status, certificateStatus: "trusted" };
      return copyStatus();
    },
    generate_ca: () => {
      state.status = { ...state.status, certificateStatus: "untrusted" };
      return copyStatus();
    },
    reset_ca: () => {
      state.status = { ...state.status, certificateStatus: "missing" };
      return copyStatus();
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
    list_sessions: ({ filter }) => state.sessions.filter((held) => matches(held, filter ?? {})).map(summary),
    get_session_detail: ({ id }) => {
      const found = state.sessions.find((held) => held.id === id);
      if (!found) throw "session not found";
      return found;
    },
    clear_sessions: () => {
      state.sessions = [];
      state.status = { ...state.status, sessionCount: 0 };
      emit("capture://status-changed", copyStatus());
      return copyStatus();
    },
    export_sessions: ({ options }) => options.path,
    "plugin:dialog|save": () => state.savePath,
  };

  // ---- the bridge ----------------------------------------------------------------------------

  function emit(event, payload) {
    let delivered = 0;
    for (const listener of [...listeners]) {
      if (listener.event !== event) continue;
      const callback = callbacks.get(listener.handler);
      if (callback) {
        callback({ event, id: listener.eventId, payload });
        delivered += 1;
      }
    }
    return delivered;
  }

  // The real bridge answers in a later task; unit tests want answers in the same task.
  const answer = config.replyInTask
    ? (value, failed) => new Promise((resolve, reject) => setTimeout(() => (failed ? reject(value) : resolve(value)), 0))
    : (value, failed) => (failed ? Promise.reject(value) : Promise.resolve(value));

  const bridge = {
    invoke(cmd, args) {
      const given = args ?? {};
      calls.push({ cmd, args: JSON.parse(JSON.stringify(given)) });
      if (cmd === "plugin:event|listen") {
        const eventId = nextEventId++;
        listeners.push({ event: given.event, handler: given.handler, eventId });
        return answer(eventId, false);
      }
      if (cmd === "plugin:event|unlisten") {
        const index = listeners.findIndex((listener) => listener.eventId === given.eventId);
        if (index >= 0) listeners.splice(index, 1);
        return answer(null, false);
      }
      if (core && state.hold.includes(cmd)) return new Promise(() => {});
      if (core && cmd in state.failures) return answer(state.failures[cmd], true);
      const handler = responders.get(cmd) ?? (core ? coreCommands[cmd] : undefined);
      if (!handler) return answer(`command ${cmd} not found`, true);
      try {
        const reply = handler(given);
        if (reply && typeof reply.then === "function") return reply;
        return answer(reply, false);
      } catch (error) {
        return answer(error, true);
      }
    },
    transformCallback(fn) {
      const id = nextCallbackId++;
      callbacks.set(id, fn);
      return id;
    },
    unregisterCallback(id) {
      callbacks.delete(id);
    },
  };

  // ---- live traffic --------------------------------------------------------------------------

  // Every exchange gives two records: created (no status yet), then updated.
  const inFlight = [];
  let sentRecords = 0;
  function emitExchangeRecord() {
    if (inFlight.length > 0 && sentRecords % 2 === 1) {
      const first = inFlight.shift();
      const done = makeSession({ at: Date.now() });
      record(
        { ...done, id: first.id, method: first.method, host: first.host, path: first.path, url: first.url, startedAt: first.startedAt, scheme: first.scheme, decrypted: first.decrypted },
        "capture://session-updated",
      );
    } else {
      const first = makeSession({ complete: false });
      inFlight.push(first);
      record(first, "capture://session-created");
    }
    sentRecords += 1;
  }

  let streamTimer = null;
  /** Sends session records at `rate` per second until stopStream; a late timer catches up by the clock. */
  function startStream(rate) {
    stopStream();
    const started = performance.now();
    let sent = 0;
    streamTimer = setInterval(() => {
      const due = Math.floor(((performance.now() - started) / 1000) * rate);
      while (sent < due) {
        emitExchangeRecord();
        sent += 1;
      }
    }, 5);
    return started;
  }

  function stopStream() {
    if (streamTimer !== null) clearInterval(streamTimer);
    streamTimer = null;
  }

  const shell = {
    bridge,
    calls,
    callbacks,
    responders,
    state,
    /** The core's own answers, for a responder that wraps one of them. */
    core: coreCommands,
    respond(cmd, responder) {
      responders.set(cmd, responder);
    },
    emit,
    record,
    makeSession,
    emitExchangeRecord,
    startStream,
    stopStream,
    sentRecords: () => sentRecords,
    listening: () => listeners.map((listener) => listener.event),
    commands: () => calls.map((call) => call.cmd),
  };
  window.__NIMBREL_IPC__ = bridge;
  window.__fakeShell = shell;
  return shell;
}

/** A status record as the core sends it, with `changes` applied. */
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

/** A whole session record as the core sends it, with `changes` applied. */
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

/** The core's default settings, with `changes` applied. */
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
