// The page bridge the desktop shells inject (src/shell/bridge.js, its placeholders filled in as
// the shell fills them) under the built interface, with a stand-in host behind the channel the
// Windows shell offers, window.chrome.webview, or behind WebKit's script message handler. The
// host checks every message the bridge posts and answers as the shells do, through
// __NIMBREL_IPC_DELIVER__, in a later task.

import assert from "node:assert/strict";
import { randomBytes } from "node:crypto";
import { readFileSync } from "node:fs";
import path from "node:path";
import { describe, it } from "node:test";
import { fileURLToPath } from "node:url";
import { openNav, openPage, servedInterface, sessionRecord, statusBarItems, statusRecord } from "./harness.mjs";

const testTimeout = { timeout: 60_000 };
const handlerName = "nimbrel";
const token = randomBytes(16).toString("hex");

/** bridge.js as the shell injects it: the leading comment lines left out, each placeholder replaced once. */
function bridgeScript() {
  const source = readFileSync(path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../../../src/shell/bridge.js"), "utf8");
  let script = source.replace(/^(\/\/[^\n]*\n)+/, "");
  for (const [placeholder, value] of [
    ["@HANDLER@", handlerName],
    ["@TOKEN@", token],
  ]) {
    assert.equal(script.split(placeholder).length, 2, `${placeholder} occurs once`);
    script = script.replace(placeholder, () => JSON.stringify(value));
  }
  return script;
}

/**
 * Runs in the page before the bridge. Puts one endpoint on each channel named in `channels`
 * ("webview", "webkit") and answers what reaches any of them: listen and unlisten as the shell
 * does, other commands from `replies` ({value} or {reject}), unknown ones rejected.
 */
function installHost({ channels, handler, token, replies }) {
  const host = { messages: [], faults: [], listeners: [], nextEventId: 500 };
  const isId = (value) => Number.isInteger(value) && value > 0 && value <= 0xffffffff;
  const deliver = (batch) => {
    const text = JSON.stringify(batch);
    setTimeout(() => window.__NIMBREL_IPC_DELIVER__(JSON.parse(text)), 0);
  };
  function receive(channel, text) {
    let message;
    try {
      message = typeof text === "string" ? JSON.parse(text) : null;
    } catch {
      message = null;
    }
    const { t, d, c, a, r, e } = message ?? {};
    const wellFormed =
      t === token && typeof d === "string" && d !== "" && typeof c === "string" && typeof a === "object" && a !== null && isId(r) && isId(e) && r !== e;
    if (!wellFormed) {
      host.faults.push(String(text));
      return;
    }
    host.messages.push({ channel, d, c, a });
    const reply = (value) => deliver([{ d, c: r, v: value }]);
    if (c === "plugin:event|listen") {
      const eventId = host.nextEventId++;
      host.listeners.push({ d, event: a.event, handler: a.handler, eventId });
      reply(eventId);
    } else if (c === "plugin:event|unlisten") {
      host.listeners = host.listeners.filter((l) => !(l.d === d && l.event === a.event && l.eventId === a.eventId));
      reply(null);
    } else if (!(c in replies)) {
      deliver([{ d, c: e, v: `command ${c} not found` }]);
    } else if ("reject" in replies[c]) {
      deliver([{ d, c: e, v: replies[c].reject }]);
    } else {
      reply(replies[c].value);
    }
  }
  /** Sends `event` to its listeners, one entry per document; returns how many listeners it named. */
  host.emit = (event, payload) => {
    const documents = new Map();
    for (const l of host.listeners.filter((l) => l.event === event)) {
      documents.set(l.d, [...(documents.get(l.d) ?? []), [l.handler, l.eventId]]);
    }
    deliver([...documents].map(([d, l]) => ({ d, e: event, p: payload, l })));
    return [...documents.values()].flat().length;
  };
  host.deliver = deliver;
  if (channels.includes("webview")) {
    window.chrome = window.chrome ?? {};
    window.chrome.webview = { postMessage: (text) => receive("webview", text) };
  }
  if (channels.includes("webkit")) {
    window.webkit = { messageHandlers: { [handler]: { postMessage: (text) => receive("webkit", text) } } };
  }
  window.__host = host;
}

const startReplies = {
  startup_trace_from_frontend: { value: null },
  get_app_status: { value: statusRecord({ sessionCount: 7, port: 9100 }) },
  list_sessions: { value: [] },
};

describe("the page bridge on either web view", testTimeout, () => {
  const served = servedInterface();
  const script = bridgeScript();

  async function open({ channels = ["webview"], replies = {}, before = null } = {}) {
    const opened = await openPage(served.context);
    if (before) {
      await opened.page.addInitScript(before);
    }
    await opened.page.addInitScript(installHost, { channels, handler: handlerName, token, replies: { ...startReplies, ...replies } });
    await opened.page.addInitScript({ content: script });
    await opened.page.goto(served.url);
    await opened.page.locator(".onboarding-page").waitFor();
    const host = () => opened.page.evaluate(() => ({ messages: window.__host.messages, faults: window.__host.faults, listeners: window.__host.listeners }));
    return { ...opened, host };
  }

  it("posts to WebKit's handler when there is one, else to chrome.webview, chosen once", testTimeout, async () => {
    const cases = [
      { name: "WebKit only", channels: ["webkit"], expected: "webkit" },
      { name: "chrome.webview only", channels: ["webview"], expected: "webview" },
      { name: "both", channels: ["webkit", "webview"], expected: "webkit" },
      {
        name: "WebKit without the named handler",
        channels: ["webview"],
        before: () => (window.webkit = { messageHandlers: { other: { postMessage: () => {} } } }),
        expected: "webview",
      },
      { name: "neither", channels: [], expected: null },
      {
        name: "WebKit without the named handler, no chrome.webview",
        channels: [],
        before: () => (window.webkit = { messageHandlers: { other: { postMessage: () => {} } } }),
        expected: null,
      },
    ];
    for (const { name, channels, before, expected } of cases) {
      const { page, problems, host } = await open({ channels, before });
      if (expected === null) {
        assert.equal(await page.evaluate(() => typeof window.__NIMBREL_IPC__), "undefined", name);
        // the interface falls back to its preview values
        await page.locator("footer.status-bar", { hasText: "已捕获 3 条" }).waitFor();
        assert.deepEqual(problems(), [], name);
        await page.close();
        continue;
      }
      await page.locator("footer.status-bar", { hasText: "已捕获 7 条" }).waitFor();
      // A page script that swaps both channels, or their postMessage, afterwards is not heard
      // by the bridge.
      await page.evaluate(() => {
        window.__swapped = [];
        const swap = { postMessage: (text) => window.__swapped.push(text) };
        for (const endpoint of [window.chrome.webview, window.webkit?.messageHandlers.nimbrel]) {
          if (endpoint) endpoint.postMessage = swap.postMessage;
        }
        window.chrome = { webview: swap };
        window.webkit = { messageHandlers: { nimbrel: swap } };
        window.__NIMBREL_IPC__.invoke("get_app_status", {}).then((reply) => (window.__reply = reply));
      });
      await page.waitForFunction(() => window.__reply !== undefined || window.__swapped.length > 0);
      assert.deepEqual(await page.evaluate(() => window.__swapped), [], name);
      assert.equal(await page.evaluate(() => window.__reply.sessionCount), 7, name);
      const { messages, faults } = await host();
      assert.deepEqual(faults, [], name);
      assert.deepEqual([...new Set(messages.map((m) => m.channel))], [expected], name);
      assert.deepEqual(problems(), [], name);
      await page.close();
    }
  });

  it("carries the interface's commands, replies and status events over chrome.webview", testTimeout, async () => {
    const { page, problems, host } = await open();
    await page.locator("footer.status-bar", { hasText: "已捕获 7 条" }).waitFor();
    assert.deepEqual(await statusBarItems(page), ["代理：未运行", "系统代理：未开启", "CA：未信任", "已捕获 7 条", "端口 9100"]);
    const { messages, faults, listeners } = await host();
    assert.deepEqual(faults, []);
    // one document id for the page's life; the host checked token and callback ids
    assert.equal(new Set(messages.map((m) => m.d)).size, 1);
    assert.deepEqual(
      messages.filter((m) => m.c === "get_app_status").map((m) => m.a),
      [{}],
    );
    const statusListens = messages.filter((m) => m.c === "plugin:event|listen" && m.a.event === "capture://status-changed");
    assert.equal(statusListens.length, 1);
    assert.deepEqual(statusListens[0].a.target, { kind: "Any" });
    assert.equal(listeners.filter((l) => l.event === "capture://status-changed").length, 1);

    const lastError = "Failed to restore system proxy: <script>alert(1)</script>";
    const named = await page.evaluate(
      (status) => window.__host.emit("capture://status-changed", status),
      statusRecord({ proxyStatus: "error", certificateStatus: "trusted", sessionCount: 2, lastError }),
    );
    assert.equal(named, 1);
    await page.locator(".setup-step-error", { hasText: "本地代理异常" }).waitFor();
    assert.equal(await page.locator(".setup-step-error p").textContent(), lastError);
    await page.locator("footer.status-bar", { hasText: "已捕获 2 条" }).waitFor();
    assert.deepEqual(problems(), []);
    await page.close();
  });

  it("hands a rejected command to the page as its plain text", testTimeout, async () => {
    const failure = "failed to bind proxy: Address already in use (os error 98)";
    const { page, problems, host } = await open({
      replies: {
        install_ca: { value: statusRecord({ certificateStatus: "trusted" }) },
        start_capture: { reject: failure },
      },
    });
    await page.getByRole("button", { name: "一键开始" }).click();
    await page.locator(".onboarding-page .notice", { hasText: "一键开始失败：" }).waitFor();
    assert.equal(await page.locator(".onboarding-page .notice").textContent(), `一键开始失败：${failure}`);
    const rejected = await page.evaluate(() => window.__NIMBREL_IPC__.invoke("start_capture", {}).then(() => null, (error) => error));
    assert.equal(rejected, failure);
    assert.deepEqual((await host()).faults, []);
    assert.deepEqual(problems(), []);
    await page.close();
  });

  it("ends the workspace's session subscriptions with unlisten", testTimeout, async () => {
    const { page, problems, host } = await open();
    await openNav(page, "抓包");
    const sessionEvents = ["capture://session-created", "capture://session-updated"];
    const listening = (count) =>
      page.waitForFunction(
        ({ events, count }) => window.__host.listeners.filter((l) => events.includes(l.event)).length === count,
        { events: sessionEvents, count },
      );
    await listening(2);
    const given = (await host()).listeners.filter((l) => sessionEvents.includes(l.event));
    const created = given.find((l) => l.event === sessionEvents[0]);

    assert.equal(await page.evaluate((record) => window.__host.emit("capture://session-created", record), sessionRecord()), 1);
    await page.locator(".session-table tbody tr").first().waitFor();
    assert.equal(await page.locator(".session-table tbody tr").count(), 1);

    await page.getByRole("button", { name: "停止刷新" }).click();
    await listening(0);
    const unlistens = (await host()).messages.filter((m) => m.c === "plugin:event|unlisten").map((m) => m.a);
    assert.deepEqual(
      unlistens.sort((x, y) => x.eventId - y.eventId),
      given.map((l) => ({ event: l.event, eventId: l.eventId })).sort((x, y) => x.eventId - y.eventId),
    );
    assert.equal(await page.evaluate((record) => window.__host.emit("capture://session-created", record), sessionRecord({ id: "b2" })), 0);
    // A late delivery still naming the ended subscription's callback reaches nothing; the
    // status event after it in the same batch shows when the batch has been handled.
    await page.evaluate(
      ({ late, record, status }) => {
        const follower = window.__host.listeners.find((l) => l.event === "capture://status-changed");
        window.__host.deliver([
          { d: late.d, e: late.event, p: record, l: [[late.handler, late.eventId]] },
          { d: follower.d, e: follower.event, p: status, l: [[follower.handler, follower.eventId]] },
        ]);
      },
      { late: created, record: sessionRecord({ id: "b3", host: "late.example.org" }), status: statusRecord({ sessionCount: 9 }) },
    );
    await page.locator("footer.status-bar", { hasText: "已捕获 9 条" }).waitFor();
    assert.equal(await page.locator(".session-table tbody tr").count(), 1);
    assert.deepEqual((await host()).faults, []);
    assert.deepEqual(problems(), []);
    await page.close();
  });
});
