import { describe, expect, it } from "vitest";
import {
  clearSessions,
  exportSessions,
  generateCa,
  getAppStatus,
  getMobileSetupInfo,
  getSessionDetail,
  getSettings,
  installCa,
  isShell,
  listSessions,
  previewSessions,
  previewSettings,
  resetCa,
  startCapture,
  startupTraceFromFrontend,
  stopCapture,
  subscribeSessionCreated,
  subscribeSessionUpdated,
  subscribeStatusChanged,
  toSessionSummary,
  updateSettings,
  captureEvents,
  errorText,
  holdSubscription,
  type SessionFilter,
} from "../../src/api";
import { installFakeShell } from "../support/fakeShell.js";
import { deferred, settingsRecord, settle, statusRecord } from "./support/records";

const emptyFilter: SessionFilter = { query: "", method: "", statusGroup: "", scheme: "", type: "" };

async function ids(filter: Partial<SessionFilter>) {
  const rows = await listSessions({ ...emptyFilter, ...filter });
  return rows.map((row) => row.id);
}

describe("outside the shell", () => {
  it("is not the shell", () => {
    expect(isShell()).toBe(false);
  });

  it("answers the status with the preview record, without a lastError key", async () => {
    const status = await getAppStatus();
    expect(status).toEqual({
      captureStatus: "stopped",
      proxyStatus: "disabled",
      certificateStatus: "untrusted",
      port: 8899,
      sessionCount: 3,
    });
    expect("lastError" in status).toBe(false);
  });

  it("changes nothing when a command is called", async () => {
    const started = await startCapture();
    expect(started).toMatchObject({ captureStatus: "running", proxyStatus: "enabled", sessionCount: 3 });
    expect((await getAppStatus()).captureStatus).toBe("stopped");
    expect(await stopCapture()).toMatchObject({ captureStatus: "stopped" });
    expect(await clearSessions()).toMatchObject({ sessionCount: 0, captureStatus: "stopped" });
    expect((await getAppStatus()).sessionCount).toBe(3);

    const changed = settingsRecord({ port: 9000 });
    expect(await updateSettings(changed)).toBe(changed);
    expect(await getSettings()).toEqual(previewSettings);
    expect(previewSettings.autoEnableSystemProxy).toBe(false);
  });

  it.each([
    ["generateCa", generateCa, "untrusted"],
    ["installCa", installCa, "trusted"],
    ["resetCa", resetCa, "missing"],
  ] as const)("%s answers a copy of the preview status", async (_name, command, certificateStatus) => {
    const status = await command();
    expect(status).toMatchObject({ certificateStatus, captureStatus: "stopped", sessionCount: 3 });
    expect((await getAppStatus()).certificateStatus).toBe("untrusted");
  });

  it.each([
    [{}, ["1", "2", "3"]],
    [{ statusGroup: "2" }, ["1", "2"]],
    [{ statusGroup: "5" }, []],
    [{ type: "json" }, ["1", "2"]],
    [{ type: "unknown" }, ["3"]],
    [{ method: "POST" }, ["2"]],
    [{ method: "post" }, []],
    [{ scheme: "HTTP" }, []],
    [{ scheme: "HTTPS" }, ["1", "2", "3"]],
    [{ query: "   " }, ["1", "2", "3"]],
    [{ query: " ORDERS " }, ["2"]],
    [{ query: "201" }, ["2"]],
    [{ query: "auth.example" }, ["3"]],
    [{ query: "get auth.example.net /secure" }, ["3"]],
    [{ query: "get /secure" }, []],
  ] as const)("lists the preview sessions for %j", async (filter, expected) => {
    expect(await ids(filter)).toEqual(expected);
  });

  it("lists rows without the detail-only keys", async () => {
    const [row] = await listSessions(emptyFilter);
    expect(Object.keys(row)).toEqual([
      "id",
      "method",
      "status",
      "scheme",
      "host",
      "path",
      "contentType",
      "size",
      "durationMs",
      "startedAt",
      "decrypted",
    ]);
  });

  it("answers the detail of the id given, else session 1 whole", async () => {
    expect((await getSessionDetail("2")).method).toBe("POST");
    const fallback = await getSessionDetail("nope");
    expect(fallback).toEqual(previewSessions[0]);
    expect(fallback.requestHeaders).toHaveLength(2);
  });

  it("exports nothing and answers the path passed in", async () => {
    expect(await exportSessions(["1"], "har", "/tmp/x.har")).toBe("/tmp/x.har");
  });

  it("answers a private LAN address for the mobile setup", async () => {
    const info = await getMobileSetupInfo();
    expect(info.host).toMatch(/^(10|192\.168|172\.(1[6-9]|2\d|3[01]))\./);
    expect(info.port).toBe(8899);
    expect(info.certUrl).toBe(`http://${info.host}:8899/cert`);
  });

  it("resolves the trace with nothing", async () => {
    expect(await startupTraceFromFrontend("x")).toBeUndefined();
  });

  it("subscribes to nothing and never calls the handler", async () => {
    let called = 0;
    const unsubscribe = await subscribeStatusChanged(() => {
      called += 1;
    });
    await expect(unsubscribe()).resolves.toBeUndefined();
    expect(called).toBe(0);
  });
});

describe("preview records", () => {
  it("keeps every key but the eight detail-only ones in a summary, error included", () => {
    const row = toSessionSummary({ ...previewSessions[0], error: "boom" });
    expect(row).toMatchObject({ id: "1", error: "boom" });
    for (const key of ["requestHeaders", "responseHeaders", "requestBodyKind", "requestBody", "responseBodyKind", "responseBody", "url", "remoteAddress"]) {
      expect(row).not.toHaveProperty(key);
    }
  });

  it("holds the three demo exchanges", () => {
    expect(previewSessions.map((s) => [s.id, s.method, s.status, s.path, s.durationMs, s.startedAt, s.decrypted])).toEqual([
      ["1", "GET", 200, "/v1/users?page=1", 126, "10:24:12", true],
      ["2", "POST", 201, "/v1/orders", 238, "10:24:18", true],
      ["3", "GET", null, "/secure", null, "10:24:25", false],
    ]);
    for (const session of previewSessions) {
      expect(session.url).toBe(`https://${session.host}${session.path}`);
      expect(session.remoteAddress).toMatch(/^\d+\.\d+\.\d+\.\d+:443$/);
      expect(session).not.toHaveProperty("error");
    }
    expect(previewSessions[0].host).toBe(previewSessions[1].host);
    expect(previewSessions[2].host).not.toBe(previewSessions[0].host);
    expect(previewSessions[1].requestBody).toBe('{\n  "sku": "demo",\n  "quantity": 1\n}');
    expect(previewSessions[1].responseBody).toBe('{\n  "orderId": "ord_123",\n  "status": "created"\n}');
  });
});

describe("inside the shell", () => {
  it("is the shell while the bridge object exists, tested at every call", () => {
    installFakeShell();
    expect(isShell()).toBe(true);
    delete window.__NIMBREL_IPC__;
    expect(isShell()).toBe(false);
  });

  it("sends each command with its argument object", async () => {
    const fake = installFakeShell();
    for (const cmd of [
      "get_app_status",
      "start_capture",
      "stop_capture",
      "clear_sessions",
      "generate_ca",
      "install_ca",
      "reset_ca",
      "get_settings",
      "get_mobile_setup_info",
      "list_sessions",
      "get_session_detail",
      "export_sessions",
      "update_settings",
      "startup_trace_from_frontend",
    ]) {
      fake.respond(cmd, (args) => ({ echoed: cmd, args }));
    }
    const filter = { ...emptyFilter, query: "q" };
    const settings = settingsRecord();
    await Promise.all([
      getAppStatus(),
      startCapture(),
      stopCapture(),
      clearSessions(),
      generateCa(),
      installCa(),
      resetCa(),
      getSettings(),
      getMobileSetupInfo(),
      listSessions(filter),
      getSessionDetail("abc"),
      exportSessions(["b", "a"], "har", "C:\\out.har"),
      updateSettings(settings),
      startupTraceFromFrontend("main start"),
    ]);
    expect(fake.calls).toEqual([
      { cmd: "get_app_status", args: {} },
      { cmd: "start_capture", args: {} },
      { cmd: "stop_capture", args: {} },
      { cmd: "clear_sessions", args: {} },
      { cmd: "generate_ca", args: {} },
      { cmd: "install_ca", args: {} },
      { cmd: "reset_ca", args: {} },
      { cmd: "get_settings", args: {} },
      { cmd: "get_mobile_setup_info", args: {} },
      { cmd: "list_sessions", args: { filter } },
      { cmd: "get_session_detail", args: { id: "abc" } },
      { cmd: "export_sessions", args: { options: { ids: ["b", "a"], format: "har", path: "C:\\out.har" } } },
      { cmd: "update_settings", args: { settings } },
      { cmd: "startup_trace_from_frontend", args: { label: "main start" } },
    ]);
    expect(Object.keys((fake.calls[11].args.options as object))).toEqual(["ids", "format", "path"]);
  });

  it("passes the reply on unchanged", async () => {
    const fake = installFakeShell();
    const reply = statusRecord({ lastError: "x", sessionCount: 7 });
    fake.respond("get_app_status", () => reply);
    expect(await getAppStatus()).toBe(reply);
  });

  it("passes a rejection on as the core's plain text", async () => {
    const fake = installFakeShell();
    fake.respond("get_session_detail", () => Promise.reject("session not found"));
    await expect(getSessionDetail("gone")).rejects.toBe("session not found");
  });

  it("turns a bridge that throws into a rejection", async () => {
    installFakeShell();
    window.__NIMBREL_IPC__!.invoke = () => {
      throw new Error("bridge broke");
    };
    await expect(getAppStatus()).rejects.toThrow("bridge broke");
  });

  type Subscribe = (handler: (payload: unknown) => void) => Promise<() => Promise<void>>;
  it.each([
    ["subscribeStatusChanged", subscribeStatusChanged as Subscribe, captureEvents.statusChanged],
    ["subscribeSessionCreated", subscribeSessionCreated as Subscribe, captureEvents.sessionCreated],
    ["subscribeSessionUpdated", subscribeSessionUpdated as Subscribe, captureEvents.sessionUpdated],
  ] as const)("%s listens for any target and hands over the payload only", async (_name, subscribe, event) => {
    const fake = installFakeShell();
    const received: unknown[] = [];
    const unsubscribe = await subscribe((payload) => {
      received.push(payload);
    });
    const listen = fake.calls.find((call) => call.cmd === "plugin:event|listen")!;
    expect(listen.args).toEqual({ event, target: { kind: "Any" }, handler: expect.any(Number) });
    expect(fake.callbacks.has(listen.args.handler as number)).toBe(true);

    fake.emit(event, { n: 1 });
    fake.emit(event, { n: 2 });
    fake.emit("capture://other", { n: 3 });
    expect(received).toEqual([{ n: 1 }, { n: 2 }]);

    await unsubscribe();
    const unlisten = fake.calls.find((call) => call.cmd === "plugin:event|unlisten")!;
    expect(unlisten.args).toEqual({ event, eventId: 100 });
    expect(fake.callbacks.size).toBe(0);
    expect(fake.emit(event, { n: 4 })).toBe(0);
    expect(received).toHaveLength(2);
  });

  it("stops the handler at once, before the shell confirms the unlisten", async () => {
    const fake = installFakeShell();
    const received: unknown[] = [];
    const unsubscribe = await subscribeStatusChanged((payload) => received.push(payload));
    const callback = [...fake.callbacks.values()][0];
    const confirm = deferred<unknown>();
    const original = fake.bridge.invoke;
    fake.bridge.invoke = (cmd, args) => (cmd === "plugin:event|unlisten" ? confirm.promise : original(cmd, args));

    const pending = unsubscribe();
    // an event already queued by the shell arrives before the confirmation
    callback({ event: captureEvents.statusChanged, id: 100, payload: statusRecord() });
    expect(received).toHaveLength(0);
    confirm.resolve(null);
    await pending;
  });

  it("rejects a subscription whose listen command fails, and its handler never runs", async () => {
    const fake = installFakeShell();
    const original = fake.bridge.invoke;
    fake.bridge.invoke = (cmd, args) => (cmd === "plugin:event|listen" ? Promise.reject("not allowed") : original(cmd, args));
    let called = 0;
    await expect(subscribeStatusChanged(() => (called += 1))).rejects.toBe("not allowed");
    expect(fake.callbacks.size).toBe(0);
    expect(called).toBe(0);
  });
});

describe("holdSubscription", () => {
  it("ends a subscription that arrives after the holder was released", async () => {
    const fake = installFakeShell();
    const release = holdSubscription(subscribeStatusChanged(() => {}));
    release();
    await settle(10);
    expect(fake.commands()).toEqual(["plugin:event|listen", "plugin:event|unlisten"]);
    expect(fake.listening()).toEqual([]);
  });

  it("swallows failed subscriptions and unsubscriptions", async () => {
    const fake = installFakeShell();
    const original = fake.bridge.invoke;
    let unlistens = 0;
    fake.bridge.invoke = (cmd, args) => {
      if (cmd === "plugin:event|unlisten") {
        unlistens += 1;
        return Promise.reject("gone");
      }
      return original(cmd, args);
    };
    const release = holdSubscription(subscribeStatusChanged(() => {}));
    await settle(10);
    release();
    release();
    await settle(10);
    const failing = holdSubscription(Promise.reject("listen failed"));
    failing();
    await settle();
    expect(unlistens).toBe(1);
  });
});

describe("errorText", () => {
  it.each([
    [new Error("boom"), "boom"],
    ["plain text", "plain text"],
    [42, "42"],
    [null, "null"],
  ])("formats %j", (error, text) => {
    expect(errorText(error)).toBe(text);
  });
});
