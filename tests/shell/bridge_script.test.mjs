// The page's side of the bridge (src/shell/bridge.js) run in a bare script context with a
// stand-in for WebView2's window.chrome.webview. Where the web view offers the script to every
// document (WebView2), the script carries no token: it asks the shell for it, holds the
// commands back until the answer, and then sends them in order with the token.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import vm from "node:vm";

const source = readFileSync(new URL("../../src/shell/bridge.js", import.meta.url), "utf8");
const request = "__NIMBREL_IPC_TOKEN__?";
const answer = "__NIMBREL_IPC_TOKEN__=";

// A document with the script run at its start, as the shell injects it.
function documentWith(token, { topFrame = true } = {}) {
  const posted = [];
  const listeners = [];
  const webview = {
    postMessage(message) {
      posted.push(message);
    },
    addEventListener(type, listener) {
      if (type === "message") listeners.push(listener);
    },
    removeEventListener(type, listener) {
      const at = listeners.indexOf(listener);
      if (type === "message" && at >= 0) listeners.splice(at, 1);
    },
  };
  const window = {
    chrome: { webview },
    location: { origin: "https://nimbrel.localhost" },
    crypto: { getRandomValues: (values) => values.fill(7) },
  };
  window.window = window;
  window.top = topFrame ? window : {};
  vm.createContext(window);
  const script = source.replace("@HANDLER@", JSON.stringify("nimbrel")).replace("@TOKEN@", JSON.stringify(token));
  vm.runInContext(script, window);
  return {
    window,
    posted,
    // A message the shell posts to the top document.
    receive(data) {
      for (const listener of [...listeners]) listener({ data });
    },
    listenerCount: () => listeners.length,
  };
}

test("without a token the script asks for it and holds the commands until the answer", async () => {
  const page = documentWith("");
  assert.deepEqual(page.posted, [request]);
  const status = page.window.__NIMBREL_IPC__.invoke("get_app_status");
  page.window.__NIMBREL_IPC__.invoke("startup_trace_from_frontend", { label: "early" });
  assert.deepEqual(page.posted, [request], "nothing is sent before the token");

  page.receive("another page message");
  assert.equal(page.posted.length, 1);
  page.receive(answer + "0123abcd");
  assert.equal(page.listenerCount(), 0, "the answer is taken once");
  const [first, second] = page.posted.slice(1).map((text) => JSON.parse(text));
  assert.equal(page.posted.length, 3);
  assert.equal(first.t, "0123abcd");
  assert.equal(first.c, "get_app_status");
  assert.deepEqual(first.a, {});
  assert.equal(second.t, "0123abcd");
  assert.equal(second.c, "startup_trace_from_frontend");
  assert.deepEqual(second.a, { label: "early" });
  assert.ok(page.posted[1].startsWith('{"t":"0123abcd","d":'));

  // Later commands go at once; a later answer changes nothing.
  page.receive(answer + "ffff");
  page.window.__NIMBREL_IPC__.invoke("get_settings");
  assert.equal(JSON.parse(page.posted[3]).t, "0123abcd");

  // The reply reaches the promise of the held command.
  page.window.__NIMBREL_IPC_DELIVER__([{ d: first.d, c: first.r, v: { captureStatus: "stopped" } }]);
  assert.deepEqual(await status, { captureStatus: "stopped" });
});

test("a command that cannot be sent is refused at once, also before the token", async () => {
  const page = documentWith("");
  const cyclic = {};
  cyclic.self = cyclic;
  await assert.rejects(page.window.__NIMBREL_IPC__.invoke("update_settings", cyclic));
  page.receive(answer + "0123abcd");
  assert.deepEqual(page.posted, [request]);
});

test("with the token written in, nothing is asked and commands go at once", () => {
  const page = documentWith("0123abcd");
  page.window.__NIMBREL_IPC__.invoke("get_app_status");
  assert.equal(page.posted.length, 1);
  const message = JSON.parse(page.posted[0]);
  assert.equal(message.t, "0123abcd");
  assert.equal(message.c, "get_app_status");
  assert.equal(page.listenerCount(), 0);
});

test("a child frame gets no bridge and asks for nothing", () => {
  const page = documentWith("", { topFrame: false });
  assert.deepEqual(page.posted, []);
  assert.equal(page.window.__NIMBREL_IPC__, undefined);
  assert.equal(page.listenerCount(), 0);
});
