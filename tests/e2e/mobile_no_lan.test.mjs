// The mobile setup page of the real program on a machine without a network: in a namespace of
// its own with loopback alone, the LAN probe finds no address, and the page shows the core's
// error in place of an address and a QR code.

import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { after, before, describe, test } from "node:test";

import { Driver, endRun, makeSandbox, runInOwnNetwork, waitFor } from "./harness.mjs";
import { Page } from "./ui_flow_support.mjs";

runInOwnNetwork(import.meta.url, "loopback");

const noLanError =
  "无法自动检测局域网 IPv4 地址，请确认电脑已连接 Wi\u2011Fi/局域网，或在设置中手动填写可被手机访问的监听地址。";
const quick = { timeoutMs: 15000 };

describe("the mobile page without a LAN", { timeout: 120000 }, () => {
  let sandbox;
  let driver;
  let session;
  let page;

  before(async () => {
    sandbox = makeSandbox();
    mkdirSync(sandbox.tmp, { recursive: true, mode: 0o700 });
    driver = await Driver.start(sandbox.env());
    session = await driver.newSession();
    page = new Page(session);
    await waitFor("the bridge", async () => (await session.run(`() => typeof window.__NIMBREL_IPC__`)).value === "object");
  });

  after(() => endRun({ session, driver, sandbox }));

  test("the page shows the no-LAN error and neither an address nor a QR code", async () => {
    const settings = await session.invoke("get_settings", {});
    assert.equal(settings.value.listenAddress, "0.0.0.0", "the default address calls for the probe");
    const reply = await session.invoke("get_mobile_setup_info", {});
    assert.deepEqual([reply.ok, reply.error], [false, noLanError]);

    await page.clickWhenReady("the mobile tab", () => page.css(`button.shell-nav-button[aria-label="移动端配置"]`), quick);
    await page.waitForText("the mobile page", () => page.css(".shell-topbar .page-title"), (text) => text === "移动端配置", quick);
    await page.waitForText(
      "the error notice",
      () => page.css(".notice.error"),
      (text) => text === `加载移动端配置失败：${noLanError}`,
      quick,
    );
    assert.deepEqual(await page.cssAll(".mobile-page, .mobile-qr-code"), []);
  });
});
