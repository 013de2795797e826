// The real program's window as a person sees it, at its default inner size (1100 x 720) and
// at its minimum (760 x 520), with real traffic captured: on every page nothing of the frame
// or of the page's controls and texts is cut off, and a Chinese title at weight 700 and more
// is drawn in a bold face. One screenshot per page and size is kept in the build folder
// (e2e-screenshots/) for a person to look at.
//
// The run has a network namespace of its own with a LAN address (harness.mjs), so that the
// mobile page shows an address and a QR code on any machine, with or without a network.

import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";

import { findLayoutProblems, frameRegions, layoutPages, windowSizes } from "../../ui/tests/support/layoutCheck.js";
import { inkOf } from "../../ui/tests/support/png.js";
import {
  Driver,
  artifactDir,
  endRun,
  freePort,
  makeSandbox,
  runInOwnNetwork,
  testLanAddress,
  waitFor,
} from "./harness.mjs";
import { Page, startUpstream, viaProxy } from "./ui_flow_support.mjs";

runInOwnNetwork(import.meta.url, "lan");

const quick = { timeoutMs: 15000 };
const shotDir = join(artifactDir, "e2e-screenshots");

describe("the real window at its default and its minimum size", { timeout: 240000 }, () => {
  let sandbox;
  let upstream;
  let driver;
  let session;
  let page;
  let deadPort;
  let proxyPort;

  const run = async (body, args = []) => {
    const result = await session.run(body, args);
    assert.equal(result.ok, true, result.error);
    return result.value;
  };

  /** Makes the page's viewport exactly `size`, whatever the window manager adds around it. */
  async function resizeInner(size) {
    let outer = { width: size.width, height: size.height };
    for (let attempt = 0; attempt < 4; attempt += 1) {
      await session.request("POST", "/window/rect", outer);
      const inner = await waitFor(
        "the window to take its size",
        async () => {
          const value = await run(`() => [window.innerWidth, window.innerHeight]`);
          await new Promise((resolve) => setTimeout(resolve, 200));
          const again = await run(`() => [window.innerWidth, window.innerHeight]`);
          return value[0] === again[0] && value[1] === again[1] ? value : null;
        },
        quick,
      );
      if (inner[0] === size.width && inner[1] === size.height) return;
      outer = { width: outer.width + size.width - inner[0], height: outer.height + size.height - inner[1] };
    }
    throw new Error(`could not give the window an inner size of ${size.width}x${size.height}`);
  }

  before(async () => {
    sandbox = makeSandbox();
    mkdirSync(sandbox.tmp, { recursive: true, mode: 0o700 });
    mkdirSync(shotDir, { recursive: true });
    upstream = await startUpstream();
    deadPort = await freePort();
    driver = await Driver.start(sandbox.env());
    session = await driver.newSession();
    page = new Page(session);
    await waitFor("the bridge", async () => (await session.run(`() => typeof window.__NIMBREL_IPC__`)).value === "object");

    // A capture of realistic traffic: many exchanges, long addresses, an upstream that
    // answers 404 and one that cannot be reached at all.
    proxyPort = await freePort();
    const settings = (await session.invoke("get_settings", {})).value;
    const stored = await session.invoke("update_settings", {
      settings: { ...settings, listenAddress: "127.0.0.1", port: proxyPort, autoEnableSystemProxy: false },
    });
    assert.equal(stored.ok, true, stored.error);
    const started = await session.invoke("start_capture", {});
    assert.equal(started.ok, true, started.error);
    const base = `http://127.0.0.1:${upstream.port}`;
    for (let i = 0; i < 40; i += 1) {
      await viaProxy(proxyPort, `${base}/api/v2/items/${i}?page=${i % 5}&size=50&sort=created_at%3Adesc`);
    }
    await viaProxy(proxyPort, `${base}/v3/buckets/user-uploads-cn-east-2/objects/${"a7f3".repeat(30)}?uploadId=${"Zx9".repeat(40)}`, {
      method: "POST",
      body: JSON.stringify({ part: 12, data: "x".repeat(2000) }),
    });
    await viaProxy(proxyPort, `http://127.0.0.1:${deadPort}/unreachable/upstream/with/a/rather/long/path/${"segment/".repeat(8)}`);
  });

  after(() => endRun({ session, driver, sandbox, upstream }));

  for (const size of windowSizes) {
    for (const entry of layoutPages) {
      test(`${entry.name} at ${size.width}x${size.height}`, async () => {
        await resizeInner(size);
        await page.clickWhenReady(`the ${entry.title} button`, () => page.css(`button.shell-nav-button[aria-label="${entry.title}"]`), quick);
        await page.waitForText("the page title", () => page.css(".shell-topbar .page-title"), (text) => text === entry.title, quick);
        await waitFor(`the ${entry.name} page`, () => page.css(entry.ready), quick);
        if (entry.name === "workspace") {
          // The failed exchange, with the longest address and both notices.
          await page.clickWhenReady("the unreachable row", () => page.xpath(`//table[contains(@class,'session-table')]//tr[td[starts-with(normalize-space(.), '/unreachable/')]]`), quick);
          await page.waitForText("its detail", () => page.css(".detail-header strong"), (text) => text.includes("/unreachable/"), quick);
          await waitFor("both notices", async () => (await page.cssAll(".detail-panel > .notice")).length === 2, quick);
        }
        if (entry.name === "mobile") {
          // The listen address is loopback: the page offers the LAN address the probe found.
          // (Its text content: the driver reports a clipped one-line text as empty.)
          const shown = await page.property(await page.css(".mobile-qr-box code"), "textContent");
          assert.equal(shown, `http://${testLanAddress}:${proxyPort}/cert`);
        }
        await run(`() => document.fonts.ready.then(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))))`);
        const cut = await run(`(options) => (${findLayoutProblems.toString()})(options)`, [{ regions: [...frameRegions, ...entry.regions], oneLine: entry.oneLine }]);
        writeFileSync(join(shotDir, `${entry.name}-${size.width}x${size.height}.png`), await session.screenshot());
        assert.deepEqual(cut, []);
        if (entry.name === "workspace") {
          const split = await run(`() => {
            const box = (selector) => document.querySelector(selector).getBoundingClientRect().toJSON();
            const detail = document.querySelector(".detail-panel");
            const tabTops = [...detail.querySelectorAll(".tabs button")].map((tab) => tab.getBoundingClientRect().top);
            return {
              grid: box(".workspace-grid"),
              list: box(".workspace-list-panel"),
              detail: box(".detail-panel"),
              detailOverflow: detail.scrollWidth - detail.clientWidth,
              tabsInOneRow: tabTops.every((top) => top === tabTops[0]),
            };
          }`);
          assert.ok(split.list.right <= split.detail.left + 1 && Math.abs(split.list.top - split.detail.top) <= 1, JSON.stringify(split));
          assert.ok(split.detail.right <= split.grid.right + 1 && split.detail.width >= 299, JSON.stringify(split));
          assert.ok(split.detailOverflow <= 0, JSON.stringify(split));
          if (size.width === 1100) assert.equal(split.tabsInOneRow, true);
        }
      });
    }
  }

  test("a Chinese title at weight 760 carries clearly more ink than at 400", async () => {
    await page.clickWhenReady("the home button", () => page.css(`button.shell-nav-button[aria-label="首页"]`), quick);
    await waitFor("the home title", () => page.css(".command-header h1"), quick);
    assert.equal(await run(`() => getComputedStyle(document.querySelector(".command-header h1")).fontWeight`), "760");
    // The title and a copy of it at weight 400, side by side on a white ground. (The
    // driver's element screenshots come out black here: the window's is cropped instead.)
    const [bold, regular] = await run(`() => {
      const title = document.querySelector(".command-header h1");
      const regular = title.cloneNode(true);
      regular.id = "regular-title";
      regular.style.fontWeight = "400";
      title.after(regular);
      const ratio = window.devicePixelRatio;
      return [title, regular].map((element) => {
        const range = document.createRange();
        range.selectNodeContents(element);
        const box = range.getBoundingClientRect();
        return { x: box.x * ratio, y: box.y * ratio, width: box.width * ratio, height: box.height * ratio };
      });
    }`);
    await run(`() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)))`);
    const shot = await session.screenshot();
    await run(`() => document.getElementById("regular-title").remove()`);
    const boldInk = inkOf(shot, bold);
    const regularInk = inkOf(shot, regular);
    assert.ok(boldInk > regularInk * 1.15, `ink at 760: ${boldInk.toFixed(0)}, at 400: ${regularInk.toFixed(0)}`);
  });
});
