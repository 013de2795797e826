// The built interface with a fake desktop shell injected before its scripts.

import assert from "node:assert/strict";
import { describe, it } from "node:test";
import {
  emitSession,
  openNav,
  openPage,
  servedInterface,
  sessionRecord,
  settingsRecord,
  shellCalls,
  shellConfig,
  statusBarItems,
  statusRecord,
} from "./harness.mjs";

const testTimeout = { timeout: 60_000 };

describe("inside the shell", testTimeout, () => {
  const served = servedInterface();

  async function open(config = shellConfig(), options = {}) {
    const opened = await openPage(served.context, { shell: config, ...options });
    await opened.page.goto(served.url);
    await opened.page.locator(".onboarding-page").waitFor();
    return opened;
  }

  it("traces its start, reads the status once and subscribes once", testTimeout, async () => {
    const { page, problems } = await open(shellConfig({ status: statusRecord({ sessionCount: 7, port: 9100 }) }));
    await page.locator("footer.status-bar", { hasText: "已捕获 7 条" }).waitFor();
    const calls = await shellCalls(page);
    const traces = calls.filter((call) => call.cmd === "startup_trace_from_frontend").map((call) => call.args.label);
    assert.deepEqual(traces, ["main start", "main render called", "App effect start"]);
    assert.equal(calls.filter((call) => call.cmd === "get_app_status").length, 1);
    const statusListens = calls.filter((call) => call.cmd === "plugin:event|listen" && call.args.event === "capture://status-changed");
    assert.equal(statusListens.length, 1);
    assert.deepEqual(statusListens[0].args.target, { kind: "Any" });
    assert.equal(typeof statusListens[0].args.handler, "number");
    assert.deepEqual(await statusBarItems(page), ["代理：未运行", "系统代理：未开启", "CA：未信任", "已捕获 7 条", "端口 9100"]);
    assert.deepEqual(problems(), []);
    await page.close();
  });

  it("follows status events and toggles capture", testTimeout, async () => {
    const { page, problems } = await open();
    await page.evaluate(() =>
      window.__fakeShell.emit("capture://status-changed", {
        captureStatus: "stopped",
        proxyStatus: "error",
        certificateStatus: "trusted",
        port: 8899,
        sessionCount: 2,
        lastError: "Failed to restore system proxy: <script>alert(1)</script>",
      }),
    );
    await page.locator(".setup-step-error", { hasText: "本地代理异常" }).waitFor();
    assert.equal(
      await page.locator(".setup-step-error p").textContent(),
      "Failed to restore system proxy: <script>alert(1)</script>",
    );
    assert.equal(await page.getByRole("button", { name: "开启代理" }).isDisabled(), true);
    await page.evaluate(() => window.__fakeShell.emit("capture://status-changed", { ...window.__fakeShell.state.status }));
    await page.getByRole("button", { name: "开启代理" }).click();
    await page.getByRole("button", { name: "停止代理" }).waitFor();
    assert.deepEqual(await shellCalls(page, "start_capture"), [{ cmd: "start_capture", args: {} }]);
    await page.getByRole("button", { name: "停止代理" }).click();
    await page.getByRole("button", { name: "开启代理" }).waitFor();
    assert.deepEqual(await shellCalls(page, "stop_capture"), [{ cmd: "stop_capture", args: {} }]);
    assert.deepEqual(problems(), []);
    await page.close();
  });

  it("reports a failed start on the home page", testTimeout, async () => {
    const { page, problems } = await open(
      shellConfig({ failures: { start_capture: "failed to bind proxy: Address already in use (os error 98)" } }),
    );
    await page.getByRole("button", { name: "一键开始" }).click();
    await page.locator(".onboarding-page .notice", { hasText: "一键开始失败：" }).waitFor();
    assert.equal(
      await page.locator(".onboarding-page .notice").textContent(),
      "一键开始失败：failed to bind proxy: Address already in use (os error 98)",
    );
    assert.equal(await page.locator(".shell-topbar .page-title").textContent(), "首页");
    assert.deepEqual((await shellCalls(page)).map((c) => c.cmd).filter((c) => c === "install_ca" || c === "start_capture"), ["install_ca", "start_capture"]);
    assert.deepEqual(problems(), []);
    await page.close();
  });

  it("saves settings and goes back when the core refuses them", testTimeout, async () => {
    const { page, problems } = await open();
    await openNav(page, "设置");
    const port = page.getByLabel("端口", { exact: true });
    await port.fill("70000");
    await page.locator(".settings-message", { hasText: "保存设置失败：" }).waitFor();
    assert.equal(await port.inputValue(), "8899");
    await port.fill("8080");
    await page.locator(".settings-message", { hasText: "设置已保存" }).waitFor();
    const saves = await shellCalls(page, "update_settings");
    assert.deepEqual(saves.at(-1).args, { settings: settingsRecord({ port: 8080 }) });
    await page.getByRole("button", { name: "HTTPS 证书" }).click();
    await page.getByRole("button", { name: "重置" }).click();
    await page.locator(".settings-message", { hasText: "CA 已重置" }).waitFor();
    await openNav(page, "首页");
    assert.equal(await page.locator(".command-action-bar span").textContent(), "系统代理：未开启 · CA：未生成 · 已捕获 0 条");
    await openNav(page, "设置");
    assert.equal(await page.locator(".settings-message").count(), 0);
    assert.equal(await page.getByLabel("端口", { exact: true }).inputValue(), "8080");
    assert.deepEqual(problems(), []);
    await page.close();
  });

  it("shows the mobile setup as text, with an IPv6 host in brackets only in the address", testTimeout, async () => {
    const host = 'fd00::5<img src=x onerror="window.__pwned=1">';
    const { page, problems } = await open(shellConfig({ mobile: { host, port: 8899, certUrl: `http://[${host}]:8899/cert` } }));
    await openNav(page, "移动端配置");
    await page.getByRole("img", { name: "证书下载二维码" }).waitFor();
    assert.equal(await page.locator(".copy-grid code").first().textContent(), `服务器 ${host}`);
    assert.equal(await page.locator(".mobile-page img").count(), 0);
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
    assert.deepEqual(problems(), []);
    await page.close();
  });

  it("shows a failed mobile setup as one error notice", testTimeout, async () => {
    const text = "无法自动检测局域网 IPv4 地址，请确认电脑已连接 Wi‑Fi/局域网，或在设置中手动填写可被手机访问的监听地址。";
    const { page, problems } = await open(shellConfig({ failures: { get_mobile_setup_info: text } }));
    await openNav(page, "移动端配置");
    await page.locator(".notice.error").waitFor();
    assert.equal(await page.locator(".notice.error").textContent(), `加载移动端配置失败：${text}`);
    assert.deepEqual(problems(), []);
    await page.close();
  });

  it("keeps the workspace following session events while another page is shown", testTimeout, async () => {
    const { page, problems } = await open(shellConfig({ sessions: [sessionRecord()] }));
    await openNav(page, "抓包");
    await page.locator(".session-table tbody tr").first().waitFor();
    assert.equal(await page.locator(".session-table tbody tr").count(), 1);
    await openNav(page, "设置");
    await emitSession(page, "capture://session-created", {
      id: "b2",
      host: "<i>cdn.example.org</i>",
      startedAt: "09:16:00",
      status: null,
      durationMs: null,
    });
    await openNav(page, "抓包");
    await page.locator(".session-table tbody tr").nth(1).waitFor();
    assert.equal(await page.locator(".session-table tbody tr").count(), 2);
    assert.equal(await page.locator(".session-table i").count(), 0);
    assert.match(await page.locator(".session-table tbody").textContent(), /<i>cdn\.example\.org<\/i>/);
    assert.deepEqual(problems(), []);
    await page.close();
  });
});
