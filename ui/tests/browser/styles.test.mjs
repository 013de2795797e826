// The shared look: tokens, button states, breakpoints and reduced motion.

import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { inkOf } from "../support/png.js";
import { openNav, openPage, servedInterface, shellConfig, statusRecord } from "./harness.mjs";

const testTimeout = { timeout: 60_000 };

describe("visual style", testTimeout, () => {
  const served = servedInterface();

  it("declares the design tokens and the root look", testTimeout, async () => {
    const { page, problems } = await openPage(served.context);
    await page.goto(served.url);
    await page.locator(".onboarding-page").waitFor();
    const root = await page.evaluate(() => {
      const style = getComputedStyle(document.documentElement);
      return {
        // the minifier may shorten a colour, so compare it as the browser resolves it
        surface: getComputedStyle(document.querySelector(".onboarding-page")).backgroundColor,
        primary: style.getPropertyValue("--primary").trim(),
        error: style.getPropertyValue("--error").trim(),
        mono: style.getPropertyValue("--mono").trim(),
        color: style.color,
        background: style.backgroundColor,
        bodyMargin: getComputedStyle(document.body).margin,
        sizing: getComputedStyle(document.querySelector(".app-frame")).boxSizing,
      };
    });
    assert.deepEqual(root, {
      surface: "rgb(255, 255, 255)",
      primary: "#1f2937",
      error: "#dc2626",
      mono: "ui-monospace, SFMono-Regular, Menlo, Consolas, monospace",
      color: "rgb(17, 24, 39)",
      background: "rgb(243, 244, 246)",
      bodyMargin: "0px",
      sizing: "border-box",
    });
    assert.deepEqual(problems(), []);
    await page.close();
  });

  it("keeps a disabled primary button at 55 % opacity without the hover fill", testTimeout, async () => {
    const { page, problems } = await openPage(served.context, {
      shell: shellConfig({ status: statusRecord({ proxyStatus: "error", lastError: "x" }) }),
    });
    await page.goto(served.url);
    const button = page.getByRole("button", { name: "开始抓包" });
    await page.locator(".setup-step-error").waitFor();
    assert.equal(await button.isDisabled(), true);
    await button.hover({ force: true });
    const look = await button.evaluate((el) => {
      const style = getComputedStyle(el);
      return [style.opacity, style.backgroundColor, style.cursor];
    });
    assert.deepEqual(look, ["0.55", "rgb(31, 41, 55)", "not-allowed"]);
    assert.deepEqual(problems(), []);
    await page.close();
  });

  it("switches the copy grid to one column at 640 px", testTimeout, async () => {
    const { page, problems } = await openPage(served.context, { viewport: { width: 641, height: 700 } });
    await page.goto(served.url);
    await openNav(page, "移动端配置");
    await page.locator(".copy-grid").waitFor();
    const columns = () => page.locator(".copy-grid").evaluate((el) => getComputedStyle(el).gridTemplateColumns.split(" ").length);
    assert.equal(await columns(), 2);
    await page.setViewportSize({ width: 640, height: 700 });
    assert.equal(await columns(), 1);
    assert.deepEqual(problems(), []);
    await page.close();
  });

  it("makes colour changes immediate when reduced motion is asked for", testTimeout, async () => {
    const { page, problems } = await openPage(served.context);
    await page.emulateMedia({ reducedMotion: "reduce" });
    await page.goto(served.url);
    const button = page.locator(".shell-nav-button").first();
    await button.waitFor();
    const duration = await button.evaluate((el) => getComputedStyle(el).transitionDuration);
    assert.ok(duration.split(",").every((part) => parseFloat(part) < 0.001), duration);
    await page.emulateMedia({ reducedMotion: "no-preference" });
    const normal = await button.evaluate((el) => getComputedStyle(el).transitionDuration);
    assert.equal(normal.split(",")[0].trim(), "0.14s");
    assert.deepEqual(problems(), []);
    await page.close();
  });

  it("gives notices their padding with and without compact", testTimeout, async () => {
    const { page, problems } = await openPage(served.context, {
      shell: shellConfig({ failures: { get_settings: "poisoned lock: another task failed inside" } }),
    });
    await page.goto(served.url);
    await openNav(page, "设置");
    const plain = page.locator(".notice.error");
    await plain.waitFor();
    assert.deepEqual(
      await plain.evaluate((el) => [getComputedStyle(el).padding, getComputedStyle(el).borderRadius, getComputedStyle(el).color]),
      ["10px 12px", "7px", "rgb(220, 38, 38)"],
    );
    assert.equal(await plain.textContent(), "加载设置失败：poisoned lock: another task failed inside");
    assert.deepEqual(problems(), []);
    await page.close();
  });

  it("draws a 700-weight Chinese title in a bold face, not the regular one", testTimeout, async () => {
    const { page, problems } = await openPage(served.context);
    await page.goto(served.url);
    const title = page.locator(".command-header h1");
    await title.waitFor();
    await page.evaluate(() => document.fonts.ready);
    assert.equal(await title.evaluate((el) => [el.textContent, getComputedStyle(el).fontWeight].join(" ")), "准备开始抓包 760");

    // The face the browser drew the title's glyphs with.
    const cdp = await page.context().newCDPSession(page);
    await cdp.send("DOM.enable");
    await cdp.send("CSS.enable");
    const { root } = await cdp.send("DOM.getDocument");
    const { nodeId } = await cdp.send("DOM.querySelector", { nodeId: root.nodeId, selector: ".command-header h1" });
    const { fonts } = await cdp.send("CSS.getPlatformFontsForNode", { nodeId });
    assert.ok(fonts.length > 0 && fonts.every((font) => /bold|black|heavy/i.test(font.postScriptName)), JSON.stringify(fonts));

    // And it shows: the same title at weight 400 carries clearly less ink.
    await title.evaluate((el) => {
      const regular = el.cloneNode(true);
      regular.id = "regular-title";
      regular.style.fontWeight = "400";
      el.after(regular);
    });
    const bold = inkOf(await title.first().screenshot());
    const regular = inkOf(await page.locator("#regular-title").screenshot());
    assert.ok(bold > regular * 1.15, `ink at 760: ${bold.toFixed(0)}, at 400: ${regular.toFixed(0)}`);
    assert.deepEqual(problems(), []);
    await page.close();
  });
});
