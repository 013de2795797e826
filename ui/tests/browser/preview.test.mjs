// The built interface in a plain browser: no shell, preview values only.

import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { openNav, openPage, servedInterface, statusBarItems } from "./harness.mjs";

const testTimeout = { timeout: 60_000 };

describe("in a plain browser", testTimeout, () => {
  const served = servedInterface();

  it("loads exactly the start page, one script and one style sheet", testTimeout, async () => {
    const { page, problems } = await openPage(served.context);
    const requested = [];
    page.on("request", (request) => requested.push(new URL(request.url()).pathname));
    await page.goto(served.url);
    await page.locator(".onboarding-page").waitFor();
    const kinds = requested.map((p) => (p === "/" ? "page" : p.replace(/^\/assets\/index-[\w-]+\.(js|css)$/, "$1")));
    assert.deepEqual(kinds.sort(), ["css", "js", "page"]);
    assert.equal(await page.title(), "Nimbrel Capture");
    assert.equal(await page.locator("html").getAttribute("lang"), "zh-CN");
    assert.deepEqual(problems(), []);
    await page.close();
  });

  it("opens on the home page with the preview status", testTimeout, async () => {
    const { page, problems } = await openPage(served.context);
    await page.goto(served.url + "settings");
    await page.locator(".shell-topbar .page-title", { hasText: "首页" }).waitFor();
    await page.locator("footer.status-bar", { hasText: "已捕获 3 条" }).waitFor();
    assert.deepEqual(await statusBarItems(page), ["代理：未运行", "系统代理：未开启", "CA：未信任", "已捕获 3 条", "端口 8899"]);
    assert.equal(await page.locator(".command-action-bar span").textContent(), "系统代理：未开启 · CA：未信任 · 已捕获 3 条");
    assert.deepEqual(problems(), []);
    await page.close();
  });

  it("starts with the quick start and lands on the workspace", testTimeout, async () => {
    const { page, problems } = await openPage(served.context);
    await page.goto(served.url);
    await page.getByRole("button", { name: "一键开始" }).click();
    await page.locator(".shell-topbar .page-title", { hasText: "抓包" }).waitFor();
    // each preview reply is a fresh copy of the same constants, so the trusted
    // root of install_ca is not carried into the reply of start_capture
    assert.deepEqual((await statusBarItems(page)).slice(0, 3), ["代理：运行中", "系统代理：已开启", "CA：未信任"]);
    await page.locator(".session-table tbody tr").first().waitFor();
    assert.equal(await page.locator(".session-table tbody tr").count(), 3);
    await openNav(page, "首页");
    assert.equal(await page.locator(".onboarding-page .notice").count(), 0);
    assert.deepEqual(problems(), []);
    await page.close();
  });

  it("shows the mobile page with its QR code and guides", testTimeout, async () => {
    const { page, problems } = await openPage(served.context);
    await page.goto(served.url);
    await openNav(page, "移动端配置");
    const symbol = page.getByRole("img", { name: "证书下载二维码" });
    await symbol.waitFor();
    const box = await symbol.boundingBox();
    assert.equal(Math.round(box.width), 164);
    assert.equal(Math.round(box.height), 164);
    assert.equal(await page.locator(".mobile-qr-box > code").textContent(), "http://192.168.1.23:8899/cert");
    assert.equal(await page.locator(".status-bar.empty").getAttribute("aria-hidden"), "true");
    assert.equal(await page.locator(".platform-guide h3").textContent(), "iOS / iPadOS 证书信任步骤");
    await page.getByRole("tab", { name: "Android 步骤" }).click();
    assert.equal(await page.locator(".platform-guide h3").textContent(), "Android 证书安装步骤");
    await openNav(page, "设置");
    await openNav(page, "移动端配置");
    await page.getByRole("img", { name: "证书下载二维码" }).waitFor();
    assert.equal(await page.locator(".platform-guide h3").textContent(), "iOS / iPadOS 证书信任步骤");
    assert.deepEqual(problems(), []);
    await page.close();
  });

  it("edits the settings with the keyboard", testTimeout, async () => {
    const { page, problems } = await openPage(served.context);
    await page.goto(served.url);
    await openNav(page, "设置");
    const port = page.getByLabel("端口", { exact: true });
    await port.waitFor();
    await port.fill("");
    assert.equal(await port.inputValue(), "0");
    await port.fill("9090");
    await page.locator(".settings-message", { hasText: "设置已保存" }).waitFor();
    assert.equal(await port.inputValue(), "9090");
    await page.getByRole("button", { name: "导出", exact: true }).click();
    await page.getByLabel("默认格式").selectOption("har");
    assert.equal(await page.getByLabel("默认格式").inputValue(), "har");
    assert.deepEqual(problems(), []);
    await page.close();
  });

  it("keeps working when local storage cannot be used", testTimeout, async () => {
    const { page, problems } = await openPage(served.context, {
      setup: () => {
        Object.defineProperty(window, "localStorage", {
          configurable: true,
          get() {
            throw new DOMException("storage disabled", "SecurityError");
          },
        });
      },
    });
    await page.goto(served.url);
    await openNav(page, "抓包");
    await page.locator(".session-table tbody tr").first().waitFor();
    assert.equal(await page.locator(".workspace-grid").count(), 1);
    assert.deepEqual(problems(), []);
    await page.close();
  });

  it("clips the content above 980 px and scrolls it at 980 px and below", testTimeout, async () => {
    const { page, problems } = await openPage(served.context, { viewport: { width: 1100, height: 420 } });
    await page.goto(served.url);
    await openNav(page, "移动端配置");
    await page.getByRole("img", { name: "证书下载二维码" }).waitFor();
    const measure = () =>
      page.evaluate(() => {
        const content = document.querySelector("main.content");
        const style = getComputedStyle(content);
        return {
          documentScrolls: document.documentElement.scrollHeight > window.innerHeight,
          overflow: style.overflowY,
          padding: style.paddingTop,
          columns: getComputedStyle(document.querySelector(".mobile-content")).gridTemplateColumns.split(" ").length,
        };
      });
    assert.deepEqual(await measure(), { documentScrolls: false, overflow: "hidden", padding: "0px", columns: 2 });
    await page.setViewportSize({ width: 981, height: 420 });
    assert.deepEqual(await measure(), { documentScrolls: false, overflow: "hidden", padding: "0px", columns: 2 });
    await page.setViewportSize({ width: 980, height: 420 });
    const narrow = await measure();
    assert.equal(narrow.overflow, "auto");
    assert.equal(narrow.padding, "10px");
    assert.equal(narrow.columns, 1);
    assert.deepEqual(problems(), []);
    await page.close();
  });

  it("draws focus outlines for the keyboard only", testTimeout, async () => {
    const { page, problems } = await openPage(served.context);
    await page.goto(served.url);
    const button = page.getByRole("button", { name: "一键开始" });
    await page.getByRole("button", { name: "设置", exact: true }).last().waitFor();
    await page.getByRole("button", { name: "开始抓包" }).focus();
    await page.keyboard.press("Tab");
    const outline = await button.evaluate((el) => [document.activeElement === el, getComputedStyle(el).outlineStyle, getComputedStyle(el).outlineWidth]);
    assert.deepEqual(outline, [true, "solid", "2px"]);
    assert.deepEqual(problems(), []);
    await page.close();
  });
});
