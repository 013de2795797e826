// The capture workspace in the built interface, with a fake desktop shell.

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
  statusRecord,
} from "./harness.mjs";

const testTimeout = { timeout: 60_000 };

const rows = ".session-table tbody tr";

async function hostsListed(page) {
  return page.locator(`${rows} .host-cell`).allTextContents();
}

describe("capture workspace", testTimeout, () => {
  const served = servedInterface();

  async function open(config, options = {}) {
    const opened = await openPage(served.context, { shell: config, ...options });
    await opened.page.goto(served.url);
    await openNav(opened.page, "抓包");
    return opened;
  }

  it("shows live rows newest first and opens the first one's detail", testTimeout, async () => {
    const { page, problems } = await open(shellConfig({ status: statusRecord({ captureStatus: "running", sessionCount: 0 }) }));
    await page.locator(".table-empty-state").waitFor();
    assert.equal(await page.locator(".detail-panel").textContent(), "选择一条请求查看详情。");
    await page.waitForFunction(() => window.__fakeShell.listening().includes("capture://session-updated"));

    await emitSession(page, "capture://session-created", {
      id: "s1",
      host: "first.example.org",
      startedAt: "10:00:01",
      status: null,
      durationMs: null,
    });
    await page.locator(".detail-header strong", { hasText: "https://shop.example.org/api/cart" }).waitFor();
    assert.equal(await page.locator(".detail-badges .status-badge").nth(1).textContent(), "未解密");
    assert.equal(await page.locator(`${rows}.selected .host-cell`).textContent(), "first.example.org");

    await emitSession(page, "capture://session-created", {
      id: "s2",
      host: "<b>second.example.org</b>",
      startedAt: "10:00:02",
      status: null,
      durationMs: null,
    });
    await emitSession(page, "capture://session-updated", {
      id: "s1",
      host: "first.example.org",
      startedAt: "10:00:01",
      status: 503,
      durationMs: 87,
      error: "upstream closed",
    });
    await page.locator(`${rows}.error-row`).waitFor();
    assert.deepEqual(await hostsListed(page), ["<b>second.example.org</b>", "first.example.org"]);
    assert.equal(await page.locator(".session-table b").count(), 0);
    // The selected exchange's own update refreshes the detail without a new request.
    await page.locator(".detail-duration", { hasText: "87ms" }).waitFor();
    assert.equal(await page.locator(".notice.error").textContent(), "请求捕获失败：upstream closed");
    assert.equal((await shellCalls(page, "get_session_detail")).length, 1);
    assert.deepEqual(problems(), []);
    await page.close();
  });

  it("opens the detail of a clicked row and keeps the chosen tab", testTimeout, async () => {
    const sessions = [
      sessionRecord({ id: "a", host: "alpha.example.org", url: "https://alpha.example.org/a", startedAt: "09:00:00" }),
      sessionRecord({
        id: "b",
        host: "beta.example.org",
        url: "https://beta.example.org/b",
        startedAt: "09:00:05",
        responseBodyKind: "text",
        responseBody: "<script>window.__pwned = true</script>",
        responseHeaders: [
          { name: "content-type", value: "text/html" },
          { name: "x-trace", value: "abc" },
        ],
      }),
    ];
    const { page, problems } = await open(shellConfig({ sessions, status: statusRecord({ sessionCount: 2 }) }));
    await page.locator(".detail-header strong", { hasText: "https://beta.example.org/b" }).waitFor();
    assert.deepEqual(await hostsListed(page), ["beta.example.org", "alpha.example.org"]);
    assert.equal(await page.locator(".filter-count").textContent(), "已捕获 2 条");

    await page.getByRole("tab", { name: "Response" }).click();
    assert.equal(await page.locator("pre.body-preview").textContent(), "<script>window.__pwned = true</script>");
    assert.equal(await page.evaluate(() => window.__pwned ?? false), false);

    await page.locator(rows).nth(1).click();
    await page.locator(".detail-header strong", { hasText: "https://alpha.example.org/a" }).waitFor();
    assert.equal(await page.getByRole("tab", { name: "Response" }).getAttribute("aria-selected"), "true");
    assert.equal(await page.locator(`${rows}.selected .host-cell`).textContent(), "alpha.example.org");

    await page.locator(rows).first().focus();
    await page.keyboard.press("Enter");
    await page.locator(".detail-header strong", { hasText: "https://beta.example.org/b" }).waitFor();
    await page.getByRole("tab", { name: "Headers" }).click();
    assert.deepEqual(await page.locator(".header-list dt").allTextContents(), ["accept", "content-type", "x-trace"]);
    assert.deepEqual(
      (await shellCalls(page, "get_session_detail")).map((call) => call.args.id),
      ["b", "a", "b"],
    );
    assert.deepEqual(problems(), []);
    await page.close();
  });

  it("filters by method and search text, live rows included", testTimeout, async () => {
    const sessions = [
      sessionRecord({ id: "g", method: "GET", host: "get.example.org", startedAt: "09:00:00" }),
      sessionRecord({ id: "p", method: "POST", host: "post.example.org", startedAt: "09:00:01" }),
    ];
    const { page, problems } = await open(shellConfig({ sessions }));
    await page.locator(rows).nth(1).waitFor();

    // The fake core answers with what it holds; narrow it as the real core would.
    await page.evaluate(() => {
      window.__fakeShell.state.sessions = window.__fakeShell.state.sessions.filter((s) => s.method === "POST");
    });
    await page.getByRole("combobox", { name: "Method 过滤" }).selectOption("POST");
    await page.waitForFunction(() => document.querySelectorAll(".session-table tbody tr").length === 1);
    assert.deepEqual(await hostsListed(page), ["post.example.org"]);

    await page.getByRole("textbox", { name: "搜索请求" }).fill(" Post.Example ");
    const lists = await shellCalls(page, "list_sessions");
    assert.deepEqual(lists.at(-1).args.filter, {
      query: " Post.Example ",
      method: "POST",
      statusGroup: "",
      scheme: "",
      type: "",
    });

    await page.waitForFunction(() => window.__fakeShell.listening().includes("capture://session-created"));
    await emitSession(page, "capture://session-created", { id: "g2", method: "GET", host: "post.example.org", startedAt: "09:30:00" });
    await emitSession(page, "capture://session-created", { id: "p2", method: "POST", host: "other.example.org", startedAt: "09:30:00" });
    await emitSession(page, "capture://session-created", { id: "p3", method: "POST", host: "post.example.org", startedAt: "09:30:01" });
    await page.waitForFunction(() => document.querySelectorAll(".session-table tbody tr").length === 2);
    assert.deepEqual(await hostsListed(page), ["post.example.org", "post.example.org"]);
    assert.deepEqual(
      await page.locator(`${rows} .method-pill`).allTextContents(),
      ["POST", "POST"],
    );
    assert.deepEqual(problems(), []);
    await page.close();
  });

  it("exports the listed rows through the save dialog", testTimeout, async () => {
    const sessions = [
      sessionRecord({ id: "old", startedAt: "08:00:00" }),
      sessionRecord({ id: "new", startedAt: "08:00:09" }),
    ];
    const { page, problems } = await open(
      shellConfig({ sessions, settings: settingsRecord({ defaultExportFormat: "har" }) }),
    );
    await page.locator(rows).nth(1).waitFor();
    await page.getByRole("button", { name: "导出" }).click();
    await page.locator(".workspace-notice", { hasText: "已导出到 /home/user/export.json" }).waitFor();
    assert.deepEqual(await shellCalls(page, "plugin:dialog|save"), [
      {
        cmd: "plugin:dialog|save",
        args: { options: { defaultPath: "nimbrel-capture.har", filters: [{ name: "HAR 文件", extensions: ["har"] }] } },
      },
    ]);
    assert.deepEqual(await shellCalls(page, "export_sessions"), [
      { cmd: "export_sessions", args: { options: { ids: ["new", "old"], format: "har", path: "/home/user/export.json" } } },
    ]);

    await page.evaluate(() => {
      window.__fakeShell.state.failures["plugin:dialog|save"] = "dialog is busy";
    });
    await page.getByRole("button", { name: "导出" }).click();
    await page.locator(".workspace-notice", { hasText: "导出失败：dialog is busy" }).waitFor();
    assert.equal((await shellCalls(page, "export_sessions")).length, 1);
    assert.deepEqual(problems(), []);
    await page.close();
  });

  it("remembers the split and the column widths across a reload, and survives a storage that throws", testTimeout, async () => {
    const { page, problems } = await open(shellConfig({ sessions: [sessionRecord()] }));
    await page.locator(rows).first().waitFor();
    const divider = page.getByRole("separator", { name: "调整列表和详情宽度" });
    assert.equal(await divider.getAttribute("aria-valuenow"), "64");
    const grid = await page.locator(".workspace-grid").boundingBox();
    const box = await divider.boundingBox();
    await page.mouse.move(box.x + 3, box.y + 50);
    await page.mouse.down();
    await page.mouse.move(grid.x + grid.width * 0.5, box.y + 50, { steps: 4 });
    await page.mouse.up();
    assert.equal(await divider.getAttribute("aria-valuenow"), "50");

    const handle = page.getByRole("separator", { name: "调整 Path 列宽" });
    await handle.focus();
    await page.keyboard.press("ArrowRight");
    await page.keyboard.press("ArrowRight");

    await page.reload();
    await openNav(page, "抓包");
    await page.locator(rows).first().waitFor();
    assert.equal(await divider.getAttribute("aria-valuenow"), "50");
    assert.equal(await page.locator(".session-table col").nth(3).evaluate((col) => col.style.width), "360px");
    assert.deepEqual(problems(), []);
    await page.evaluate(() => localStorage.clear());
    await page.close();

    const broken = await open(shellConfig({ sessions: [sessionRecord()] }), {
      setup: () => {
        Object.defineProperty(window, "localStorage", {
          configurable: true,
          get() {
            throw new Error("storage is disabled");
          },
        });
      },
    });
    await broken.page.locator(rows).first().waitFor();
    const brokenDivider = broken.page.getByRole("separator", { name: "调整列表和详情宽度" });
    assert.equal(await brokenDivider.getAttribute("aria-valuenow"), "64");
    await brokenDivider.focus();
    await broken.page.keyboard.press("ArrowLeft");
    assert.equal(await brokenDivider.getAttribute("aria-valuenow"), "62");
    assert.deepEqual(broken.problems(), []);
    await broken.page.close();
  });

  it("lays out a long list like a table: aligned columns, exact scroll range, every row reachable", testTimeout, async () => {
    const sessions = Array.from({ length: 130 }, (_, i) =>
      sessionRecord({
        id: `r${i}`,
        host: `host${i}.example.org`,
        startedAt: `09:${String(Math.floor(i / 60)).padStart(2, "0")}:${String(i % 60).padStart(2, "0")}`,
      }),
    );
    const { page, problems } = await open(shellConfig({ sessions }), { viewport: { width: 1900, height: 700 } });
    await page.waitForFunction(() => document.querySelectorAll(".session-table tbody tr").length === 130);
    const wrap = page.locator(".session-table-wrap");
    const geometry = await wrap.evaluate((element) => {
      const box = (node) => {
        const rect = node.getBoundingClientRect();
        return [Math.round(rect.left * 100) / 100, Math.round(rect.width * 100) / 100];
      };
      const heads = [...element.querySelectorAll("thead th")].map(box);
      const rows = [...element.querySelectorAll("tbody tr")];
      return {
        heads,
        first: [...rows[0].children].map(box),
        last: [...rows.at(-1).children].map(box),
        scrollHeight: element.scrollHeight,
        tableWidth: element.querySelector("table").getBoundingClientRect().width,
        wrapWidth: element.clientWidth,
      };
    });
    // The list is wider than the columns: they share the extra room and still line up with the headings.
    assert.ok(geometry.tableWidth > 1110 && Math.abs(geometry.tableWidth - geometry.wrapWidth) < 1, JSON.stringify(geometry));
    assert.deepEqual(geometry.first, geometry.heads);
    assert.deepEqual(geometry.last, geometry.heads);
    // The header and 130 rows of 30 px, give or take the last line, also for rows out of view.
    assert.ok(Math.abs(geometry.scrollHeight - 131 * 30) <= 1, String(geometry.scrollHeight));

    // Rows out of view leave: the scroll range follows.
    await page.evaluate(() => {
      window.__fakeShell.state.sessions = window.__fakeShell.state.sessions.filter((_, i) => i % 3 !== 0);
    });
    await page.getByRole("textbox", { name: "搜索请求" }).fill("host");
    await page.waitForFunction(() => document.querySelectorAll(".session-table tbody tr").length === 86);
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
    const narrowed = await wrap.evaluate((element) => element.scrollHeight);
    assert.ok(Math.abs(narrowed - 87 * 30) <= 1, String(narrowed));

    await wrap.evaluate((element) => {
      element.scrollTop = element.scrollHeight;
    });
    const last = page.locator(rows).last();
    await last.click();
    await page.locator(".detail-header strong", { hasText: "https://shop.example.org/api/cart" }).waitFor();
    assert.equal(await page.locator(`${rows}.selected .host-cell`).textContent(), "host1.example.org");
    const [rowBottom, wrapBottom] = await last.evaluate((row) => [
      row.getBoundingClientRect().bottom,
      row.closest(".session-table-wrap").getBoundingClientRect().bottom,
    ]);
    assert.ok(Math.abs(rowBottom - wrapBottom) <= 20, `${rowBottom} ${wrapBottom}`);
    assert.deepEqual(problems(), []);
    await page.close();
  });
});
