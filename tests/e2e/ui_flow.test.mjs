// A user's walk through the interface of the real program: set the listen address and port
// on the settings page, start the proxy from the home page, watch traffic arrive live in the
// workspace, open a row's detail, narrow the list by search and by filter, export, stop, close.
// Everything goes through WebDriver element actions; the page's bridge is only read to check
// what the core holds, and the native save dialog is answered in the page.

import assert from "node:assert/strict";
import { existsSync, mkdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";

import {
  Driver,
  endRun,
  freePort,
  makeSandboxWithRegistry,
  programPids,
  readRegistry,
  waitFor,
} from "./harness.mjs";
import { Page, startUpstream, viaProxy, xpathLiteral } from "./ui_flow_support.mjs";

const originalRegistry = { ProxyEnable: 0, ProxyServer: "corp-proxy.example:3128" };
const emptyFilter = { query: "", method: "", statusGroup: "", scheme: "", type: "" };
const quick = { timeoutMs: 15000 };

const navButton = (page, title) => page.css(`button.shell-nav-button[aria-label="${title}"]`);
const pageTitle = (page) => page.css(".shell-topbar .page-title");
const statusBar = (page) => page.css("footer.status-bar");
const rowWithPath = (page, path) =>
  page.xpath(`//table[contains(@class,'session-table')]//tr[td[normalize-space(.)=${xpathLiteral(path)}]]`);

/** A labelled form field on the settings page, found by its visible caption. */
const settingsField = (page, caption) =>
  page.xpath(`//main[@id='settings-form']//label[contains(normalize-space(.), ${xpathLiteral(caption)})]//input`);

async function waitForRows(page, what, accept) {
  return waitFor(
    what,
    async () => {
      const rows = await page.tableRows();
      const paths = rows.map((row) => row.cells[3]);
      if (accept(rows)) return rows;
      throw new Error(`table shows ${JSON.stringify(paths)}`);
    },
    quick,
  );
}

describe("a user captures, opens, narrows and exports traffic", { timeout: 120000 }, () => {
  let sandbox;
  let upstream;
  let driver;
  let session;
  let page;
  let proxyPort;
  const urls = {};
  const shows = (what, locate, accept) => page.waitForText(what, locate, accept, quick);

  before(async () => {
    sandbox = makeSandboxWithRegistry(originalRegistry);
    mkdirSync(join(sandbox.root, "exports"), { recursive: true });
    upstream = await startUpstream();
    urls.list = `http://127.0.0.1:${upstream.port}/alpha/list?page=1`;
    urls.item = `http://127.0.0.1:${upstream.port}/beta/item`;
    urls.orders = `http://127.0.0.1:${upstream.port}/alpha/orders`;
    driver = await Driver.start(sandbox.env());
    session = await driver.newSession();
    page = new Page(session);
    await waitFor("the bridge", async () => (await session.run(`() => typeof window.__NIMBREL_IPC__`)).value === "object");
    await waitFor("the interface", async () => (await page.text(await pageTitle(page))) === "首页", quick);
  });

  after(() => endRun({ session, driver, sandbox, upstream }));

  test("the settings page takes the listen address, port and system proxy switch", async () => {
    proxyPort = await freePort();
    await page.clickWhenReady("the settings tab", () => navButton(page, "设置"));
    await shows("the settings page", () => pageTitle(page), (t) => t === "设置");
    // The proxy section is the one shown first.
    await shows("the proxy section", () => page.css(".settings-section-card h3"), (t) => t === "本地代理");

    const address = await waitFor("the listen address field", () => settingsField(page, "监听地址"), quick);
    await page.replaceText(address, "127.0.0.1");
    const port = await settingsField(page, "端口");
    await page.replaceText(port, String(proxyPort));
    const autoProxy = await settingsField(page, "启动时自动开启系统代理");
    if ((await page.property(autoProxy, "checked")) !== true) await page.click(autoProxy);

    await shows("the save notice", () => page.css(".settings-message"), (t) => t === "设置已保存");
    const stored = await waitFor(
      "the core to hold the typed settings",
      async () => {
        const reply = await session.invoke("get_settings", {});
        const s = reply.value;
        if (s.listenAddress === "127.0.0.1" && s.port === proxyPort && s.autoEnableSystemProxy === true) return s;
        throw new Error(JSON.stringify(reply));
      },
      quick,
    );
    assert.equal(stored.listenAddress, "127.0.0.1");
    assert.equal(await page.property(address, "value"), "127.0.0.1");
    assert.equal(await page.property(port, "value"), String(proxyPort));
    assert.equal(await page.property(autoProxy, "checked"), true);
  });

  test("the home page starts the proxy and switches the system proxy on", async () => {
    await page.clickWhenReady("the home tab", () => navButton(page, "首页"));
    await shows("the home page", () => pageTitle(page), (t) => t === "首页");
    await shows("the stopped card", () => page.css(".command-status-grid"), (t) => t.includes("本地代理待启动"));

    await page.clickWhenReady("开启代理", () => page.button("开启代理"));
    await shows("the running card", () => page.css(".command-status-grid"), (t) => t.includes("本地代理已就绪"));
    assert.ok(await page.button("停止代理"), "the toggle now offers to stop");
    const bar = await page.waitForText(
      "the status bar to say running",
      () => statusBar(page),
      (t) => t.includes("代理：运行中") && t.includes("系统代理：已开启"),
      quick,
    );
    assert.match(bar, new RegExp(`端口 ${proxyPort}`));
    assert.match(await page.text(await page.css(".command-status-grid")), new RegExp(`127\\.0\\.0\\.1:${proxyPort}`));

    assert.deepEqual(readRegistry(sandbox.registryFile), {
      ProxyEnable: 1,
      ProxyServer: `http=127.0.0.1:${proxyPort};https=127.0.0.1:${proxyPort}`,
    });
    assert.ok(existsSync(sandbox.markerPath()), "the recovery marker is written while the system proxy is ours");

    await page.clickWhenReady("开始抓包", () => page.button("开始抓包"));
    await shows("the workspace", () => pageTitle(page), (t) => t === "抓包");
    await page.waitForText(
      "the workspace toolbar",
      () => page.css(".workspace-title-group"),
      (t) => t.includes(`127.0.0.1:${proxyPort}`) && t.includes("运行中") && t.includes("停止"),
      quick,
    );
    assert.equal(await page.text(await page.css(".detail-panel")), "选择一条请求查看详情。");
  });

  test("traffic through the proxy shows up live in the table", async () => {
    const replies = [
      await viaProxy(proxyPort, urls.list),
      await viaProxy(proxyPort, urls.item, { headers: { "x-e2e-client": "ui-flow" } }),
      await viaProxy(proxyPort, urls.orders, { method: "POST", body: JSON.stringify({ sku: "e2e-widget" }) }),
    ];
    for (const reply of replies) {
      assert.equal(reply.status, 200);
      assert.equal(JSON.parse(reply.body).hello, "world");
    }
    assert.deepEqual(
      upstream.seen.map((s) => `${s.method} ${s.url}`),
      ["GET /alpha/list?page=1", "GET /beta/item", "POST /alpha/orders"],
    );

    const rows = await waitForRows(page, "three finished rows", (list) => list.length === 3 && list.every((r) => r.cells[1] === "200"));
    const byPath = Object.fromEntries(rows.map((r) => [r.cells[3], r.cells]));
    assert.deepEqual(Object.keys(byPath).sort(), ["/alpha/list?page=1", "/alpha/orders", "/beta/item"]);
    assert.equal(byPath["/alpha/orders"][0], "POST");
    assert.equal(byPath["/beta/item"][0], "GET");
    for (const cells of rows.map((r) => r.cells)) assert.equal(cells[2], `127.0.0.1:${upstream.port}`);
    await shows("the session count", () => page.css(".filter-count"), (t) => t === "已捕获 3 条");
    await shows("the status bar count", () => statusBar(page), (t) => t.includes("已捕获 3 条"));
  });

  test("clicking a row shows its URL, headers and bodies", async () => {
    await page.clickWhenReady("the orders row", () => rowWithPath(page, "/alpha/orders"));
    await waitFor(
      "the row to be selected",
      async () => (await page.attribute(await rowWithPath(page, "/alpha/orders"), "aria-selected")) === "true",
      quick,
    );
    await shows("the detail URL", () => page.css(".detail-panel .detail-header strong"), (t) => t === urls.orders);
    const badges = await page.text(await page.css(".detail-panel .detail-badges"));
    assert.match(badges, /POST/);
    assert.match(badges, /200/);
    const overview = await page.text(await page.css(".detail-panel .overview-list"));
    assert.match(overview, new RegExp(`URL\\s*${urls.orders.replace(/[.?]/g, "\\$&")}`));
    assert.match(overview, /application\/json/);

    const tab = (label) => page.xpath(`//div[@role='tablist']//button[@role='tab' and normalize-space(.)=${xpathLiteral(label)}]`);
    await page.clickWhenReady("the Headers tab", () => tab("Headers"));
    const headers = await shows("the header lists", () => page.css(".detail-panel .detail-scroll"), (t) => t.includes("Response Headers"));
    assert.match(headers, /Request Headers/);
    assert.match(headers, new RegExp(`host\\s*127\\.0\\.0\\.1:${upstream.port}`, "i"));
    assert.match(headers, /x-upstream-mark\s*e2e-upstream/i);

    await page.clickWhenReady("the Request tab", () => tab("Request"));
    await shows("the request body", () => page.css(".detail-panel .body-preview"), (t) => t.includes("e2e-widget"));
    await page.clickWhenReady("the Response tab", () => tab("Response"));
    const body = await shows("the response body", () => page.css(".detail-panel .body-preview"), (t) => t.includes("/alpha/orders"));
    assert.match(body, /hello/);

    // Another row: the detail follows the selection.
    await page.clickWhenReady("the item row", () => rowWithPath(page, "/beta/item"));
    await shows("the item's detail URL", () => page.css(".detail-panel .detail-header strong"), (t) => t === urls.item);
    await page.clickWhenReady("the Headers tab", () => tab("Headers"));
    await shows("the item's request headers", () => page.css(".detail-panel .detail-scroll"), (t) => /x-e2e-client\s*ui-flow/i.test(t));
  });

  test("the search box and the method filter narrow the list", async () => {
    const search = await page.css('input[aria-label="搜索请求"]');
    await page.click(search);
    await page.type(search, "beta");
    let rows = await waitForRows(page, "only the beta row", (list) => list.length === 1 && list[0].cells[3] === "/beta/item");
    assert.equal(await page.property(search, "value"), "beta");

    // A row that arrives while the search is set is shown only when it matches.
    await viaProxy(proxyPort, `http://127.0.0.1:${upstream.port}/gamma/late`);
    await viaProxy(proxyPort, `http://127.0.0.1:${upstream.port}/beta/late`);
    rows = await waitForRows(page, "the live beta row", (list) => list.length === 2);
    assert.deepEqual(rows.map((r) => r.cells[3]).sort(), ["/beta/item", "/beta/late"]);
    await shows("the session count", () => page.css(".filter-count"), (t) => t === "已捕获 5 条");

    await page.replaceText(search, "");
    await waitForRows(page, "every row again", (list) => list.length === 5);
    assert.equal(await page.property(search, "value"), "");

    await page.clickWhenReady("the POST option", () => page.css('select[aria-label="Method 过滤"] option[value="POST"]'));
    rows = await waitForRows(page, "only the POST row", (list) => list.length === 1 && list[0].cells[0] === "POST");
    assert.equal(rows[0].cells[3], "/alpha/orders");
    assert.equal(await page.property(await page.css('select[aria-label="Method 过滤"]'), "value"), "POST");
  });

  test("an export of the captured sessions holds what the workspace showed", async () => {
    // The export button asks a native save dialog for the path, which WebDriver cannot answer,
    // and the page's bridge object is sealed against replacement; so the export command the
    // button ends in is called here with a path of our own.
    const sealed = await session.run(`() => {
      const bridge = window.__NIMBREL_IPC__;
      const before = bridge.invoke;
      try { bridge.invoke = () => Promise.resolve("forged"); } catch {}
      return bridge.invoke === before;
    }`);
    assert.equal(sealed.value, true, "page scripts cannot replace the bridge's invoke");

    const listed = await session.invoke("list_sessions", { filter: emptyFilter });
    assert.equal(listed.ok, true, listed.error);
    assert.equal(listed.value.length, 5);
    const ids = listed.value.map((s) => s.id);
    const commandPath = join(sandbox.root, "exports", "all.json");
    const exported = await session.invoke("export_sessions", { options: { ids, format: "json", path: commandPath } });
    assert.equal(exported.ok, true, exported.error);
    assert.equal(exported.value, commandPath);
    const document = JSON.parse(readFileSync(commandPath, "utf8"));
    assert.equal(document.format, "json");
    assert.deepEqual(document.sessions.map((s) => s.id), ids);
    const item = document.sessions.find((s) => s.url === urls.item);
    assert.equal(item.status, 200);
    assert.match(item.responseBody, /"path":"\/beta\/item"/);
    assert.ok(item.requestHeaders.some((h) => /^x-e2e-client$/i.test(h.name) && h.value === "ui-flow"));

    // What the button writes while the method filter is set: the rows listed under that filter.
    const posts = await session.invoke("list_sessions", { filter: { ...emptyFilter, method: "POST" } });
    assert.deepEqual(posts.value.map((s) => s.path), ["/alpha/orders"]);
    const filteredPath = join(sandbox.root, "exports", "posts.json");
    const written = await session.invoke("export_sessions", {
      options: { ids: posts.value.map((s) => s.id), format: "json", path: filteredPath },
    });
    assert.equal(written.ok, true, written.error);
    const filtered = JSON.parse(readFileSync(filteredPath, "utf8"));
    assert.deepEqual(filtered.sessions.map((s) => s.url), [urls.orders]);
    assert.match(filtered.sessions[0].requestBody, /e2e-widget/);
  });

  test("stopping from the workspace restores the system proxy, and closing ends the program", async () => {
    await page.clickWhenReady("停止", () => page.button("停止"));
    await page.waitForText(
      "the workspace toolbar to say stopped",
      () => page.css(".workspace-title-group"),
      (t) => t.includes("未运行") && t.includes("启动"),
      quick,
    );
    await shows("the status bar", () => statusBar(page), (t) => t.includes("代理：未运行") && t.includes("系统代理：未开启"));
    assert.deepEqual(readRegistry(sandbox.registryFile), originalRegistry);
    assert.equal(existsSync(sandbox.markerPath()), false);
    await assert.rejects(viaProxy(proxyPort, `http://127.0.0.1:${upstream.port}/after-stop`));
    // The captured rows stay after the stop.
    assert.equal((await page.tableRows()).length, 1);

    try {
      await session.closeWindow(sandbox.tmp);
    } catch {
      // The program may end before the driver answers.
    }
    await waitFor("the program to exit", () => programPids(sandbox.tmp).length === 0, { timeoutMs: 30000 });
  });
});
