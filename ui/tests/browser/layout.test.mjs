// Every page as a person sees it at the window's default size and at its
// minimum size, with a realistic capture behind it: nothing of the frame or of
// the page's controls and texts is cut off, and the capture list and the detail
// stand side by side. One screenshot of each page and size is kept for a
// person to look at (test-results/screenshots, or NIMBREL_UI_ARTIFACTS).

import assert from "node:assert/strict";
import { mkdir } from "node:fs/promises";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { before, describe, it } from "node:test";
import { findLayoutProblems, frameRegions, layoutPages, windowSizes } from "../support/layoutCheck.js";
import { openNav, openPage, servedInterface, sessionRecord, shellConfig, statusRecord } from "./harness.mjs";

const testTimeout = { timeout: 90_000 };
const here = path.dirname(fileURLToPath(import.meta.url));
const shotDir = path.resolve(process.env.NIMBREL_UI_ARTIFACTS ?? path.join(here, "../../test-results"), "screenshots");

// A record that stresses the detail header: a long URL, a failure and no decryption.
const hardRecord = sessionRecord({
  id: "hard",
  method: "POST",
  status: 502,
  host: "upload.media-storage-service.example-cloud-provider.com",
  path: `/v3/buckets/user-uploads-cn-east-2/objects/${"a7f3".repeat(20)}?uploadId=${"Zx9".repeat(30)}&partNumber=12`,
  url: `https://upload.media-storage-service.example-cloud-provider.com/v3/buckets/user-uploads-cn-east-2/objects/${"a7f3".repeat(20)}?uploadId=${"Zx9".repeat(30)}&partNumber=12`,
  contentType: "application/x-www-form-urlencoded; charset=utf-8",
  startedAt: "23:59:58",
  decrypted: false,
  error: "error trying to connect: dns error: failed to lookup address information: Name or service not known",
});

describe("every page at both window sizes", testTimeout, () => {
  const served = servedInterface();

  before(() => mkdir(shotDir, { recursive: true }));

  for (const size of windowSizes) {
    for (const entry of layoutPages) {
      it(`${entry.name} at ${size.width}x${size.height}`, testTimeout, async () => {
        const { page, problems } = await openPage(served.context, {
          viewport: size,
          shell: shellConfig({
            generated: 999,
            // The rows are ordered by time of day: the generated ones end at local noon so
            // that the hard record (23:59:58) is the newest whatever the hour of the run.
            generatedUntil: new Date(2026, 0, 1, 12, 0, 0).getTime(),
            sessions: [hardRecord],
            status: statusRecord({ captureStatus: "running", proxyStatus: "enabled", sessionCount: 1000 }),
            mobile: { host: "fd12:3456:789a:1::23", port: 8899, certUrl: "http://[fd12:3456:789a:1::23]:8899/cert" },
          }),
        });
        await page.goto(served.url);
        await openNav(page, entry.title);
        await page.locator(entry.ready).first().waitFor();
        if (entry.name === "workspace") {
          await page.locator(".detail-header strong", { hasText: "upload.media-storage-service" }).waitFor();
          await page.waitForFunction(() => document.querySelectorAll(".session-table tbody tr").length === 1000);
        }
        await page.evaluate(() => document.fonts.ready);

        const cut = await page.evaluate(findLayoutProblems, { regions: [...frameRegions, ...entry.regions], oneLine: entry.oneLine });
        await page.screenshot({ path: path.join(shotDir, `${entry.name}-${size.width}x${size.height}.png`) });
        assert.deepEqual(cut, []);

        if (entry.name === "workspace") {
          const split = await page.evaluate(() => {
            const box = (selector) => document.querySelector(selector).getBoundingClientRect().toJSON();
            const tabTops = [...document.querySelectorAll(".detail-panel .tabs button")].map((tab) => tab.getBoundingClientRect().top);
            return {
              grid: box(".workspace-grid"),
              list: box(".workspace-list-panel"),
              detail: box(".detail-panel"),
              tabsInOneRow: tabTops.every((top) => top === tabTops[0]),
              detailOverflow: document.querySelector(".detail-panel").scrollWidth - document.querySelector(".detail-panel").clientWidth,
            };
          });
          // Side by side, the detail whole inside the split.
          assert.ok(split.list.right <= split.detail.left + 1, JSON.stringify(split));
          assert.ok(Math.abs(split.list.top - split.detail.top) <= 1, JSON.stringify(split));
          assert.ok(split.detail.right <= split.grid.right + 1, JSON.stringify(split));
          assert.ok(split.detail.width >= 299, JSON.stringify(split));
          // Nothing in the detail reaches past its right edge, to be found only by scrolling sideways.
          assert.ok(split.detailOverflow <= 0, JSON.stringify(split));
          // At the default size all five tabs fit in one row.
          if (size.width === 1100) assert.equal(split.tabsInOneRow, true);
        }
        assert.deepEqual(problems(), []);
        await page.close();
      });
    }
  }
});
