import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import type { AppStatus, SessionDetail } from "../../src/api/types";
import { WorkspacePage } from "../../src/pages/workspace/WorkspacePage";
import { installFakeShell, type FakeShell, type Responder } from "../support/fakeShell.js";
import { deferred } from "./support/records";
import { detail, summary } from "./workspaceRecords";

const CREATED = "capture://session-created";
const UPDATED = "capture://session-updated";
const RATIO_KEY = "nimbrel.workspace.listWidthRatio";

const baseStatus: AppStatus = {
  captureStatus: "running",
  proxyStatus: "enabled",
  certificateStatus: "trusted",
  port: 8899,
  sessionCount: 7,
  lastError: null,
};

function renderPage(props: Partial<Parameters<typeof WorkspacePage>[0]> = {}) {
  const onStatusChange = vi.fn();
  const onAutoRefreshChange = vi.fn();
  const view = render(
    <WorkspacePage
      status={baseStatus}
      onStatusChange={onStatusChange}
      autoRefresh
      onAutoRefreshChange={onAutoRefreshChange}
      {...props}
    />,
  );
  return { ...view, onStatusChange, onAutoRefreshChange };
}

function listedIds(container: HTMLElement): string[] {
  return [...container.querySelectorAll("tbody tr .path-cell")].map((cell) => cell.textContent!.replace("/items/", ""));
}

function selectedPath(container: HTMLElement): string | null {
  return container.querySelector("tbody tr.selected .path-cell")?.textContent ?? null;
}

function shownUrl(container: HTMLElement): string | null {
  return container.querySelector(".detail-header strong")?.textContent ?? null;
}

function notice(container: HTMLElement): string | null {
  return container.querySelector(".workspace-notice")?.textContent ?? null;
}

let shell: FakeShell;
let store: Map<string, SessionDetail>;

beforeEach(() => {
  store = new Map();
  shell = installFakeShell({ responders: {
    list_sessions: () => [...store.values()].map((record) => summary(record.id, record)),
    get_session_detail: ({ id }) => {
      const found = store.get(id as string);
      if (!found) throw "session not found";
      return found;
    },
  } });
});

function respond(table: Record<string, Responder>) {
  for (const [cmd, responder] of Object.entries(table)) shell.respond(cmd, responder);
}

function callsOf(cmd: string) {
  return shell.calls.filter((call) => call.cmd === cmd);
}

function listenerCount(event: string): number {
  return shell.listening().filter((name) => name === event).length;
}

function seed(...records: SessionDetail[]) {
  for (const record of records) store.set(record.id, record);
}

describe("workspace page", () => {
  it("lists newest first, selects the newest row and shows its detail", async () => {
    seed(detail("a", { startedAt: "10:00:01" }), detail("b", { startedAt: "10:00:03" }), detail("c", { startedAt: "10:00:02" }));
    const { container } = renderPage();
    await waitFor(() => expect(listedIds(container)).toEqual(["b", "c", "a"]));
    await waitFor(() => expect(shownUrl(container)).toBe("https://api.example.test/items/b"));
    expect(selectedPath(container)).toBe("/items/b");
    expect(callsOf("list_sessions")[0].args).toEqual({
      filter: { query: "", method: "", statusGroup: "", scheme: "", type: "" },
    });
    expect(container.querySelector(".filter-count")?.textContent).toBe("已捕获 7 条");
    expect(container.querySelector("code")?.textContent).toBe("127.0.0.1:8899");
    expect(screen.getByRole("button", { name: "停止" }).className).toBe("primary-button compact-button");
    expect(screen.getByRole("button", { name: "停止刷新" }).getAttribute("aria-pressed")).toBe("true");
  });

  it("merges live events: a new row on top, an update in place, a row that stops matching leaves", async () => {
    seed(detail("a", { startedAt: "10:00:01" }));
    const { container } = renderPage();
    await waitFor(() => expect(listenerCount(CREATED)).toBe(1));
    await waitFor(() => expect(listedIds(container)).toEqual(["a"]));
    fireEvent.change(screen.getByRole("combobox", { name: "Method 过滤" }), { target: { value: "GET" } });
    await waitFor(() => expect(callsOf("list_sessions")).toHaveLength(2));
    act(() => {
      shell.emit(CREATED, detail("b", { startedAt: "10:00:05", status: null, durationMs: null }));
      shell.emit(CREATED, detail("p", { startedAt: "10:00:06", method: "POST" }));
      shell.emit(CREATED, detail("c", { startedAt: "10:00:01" }));
    });
    await waitFor(() => expect(listedIds(container)).toEqual(["b", "c", "a"]));
    act(() => {
      shell.emit(UPDATED, detail("b", { startedAt: "10:00:05", status: 201 }));
      shell.emit(UPDATED, detail("c", { startedAt: "10:00:01", method: "DELETE" }));
    });
    await waitFor(() => expect(listedIds(container)).toEqual(["b", "a"]));
    expect(container.querySelector("tbody tr .status-cell")?.textContent).toBe("201");
  });

  it("refreshes the detail shown from its own live update without asking again", async () => {
    seed(detail("a", { status: null, durationMs: null }));
    const { container } = renderPage();
    await waitFor(() => expect(container.querySelector(".detail-duration")?.textContent).toBe("-"));
    await waitFor(() => expect(listenerCount(UPDATED)).toBe(1));
    act(() => shell.emit(UPDATED, detail("a", { status: 204, durationMs: 33 })));
    await waitFor(() => expect(container.querySelector(".detail-duration")?.textContent).toBe("33ms"));
    expect(callsOf("get_session_detail")).toHaveLength(1);
  });

  it("selects the first live row of an empty list and loads its detail", async () => {
    const { container } = renderPage();
    await waitFor(() => expect(listenerCount(CREATED)).toBe(1));
    expect(container.querySelector(".detail-empty-state")).toBeTruthy();
    seed(detail("n"));
    act(() => shell.emit(CREATED, detail("n")));
    await waitFor(() => expect(shownUrl(container)).toBe("https://api.example.test/items/n"));
    expect(selectedPath(container)).toBe("/items/n");
  });

  it("never lets a late detail reply overwrite the detail of the row selected now", async () => {
    seed(detail("a", { startedAt: "10:00:02" }), detail("b", { startedAt: "10:00:01" }));
    const replies = new Map<string, ReturnType<typeof deferred<SessionDetail>>>();
    shell.respond("get_session_detail", ({ id }) => {
      const reply = deferred<SessionDetail>();
      replies.set(id as string, reply);
      return reply.promise;
    });
    const { container } = renderPage();
    await waitFor(() => expect(replies.has("a")).toBe(true));
    // The rows come with a transition render, which a loaded machine may finish after the request.
    await waitFor(() => expect(container.querySelectorAll("tbody tr")).toHaveLength(2));
    const rows = container.querySelectorAll("tbody tr");
    fireEvent.click(rows[1]);
    await waitFor(() => expect(replies.has("b")).toBe(true));
    await act(async () => replies.get("b")!.resolve(store.get("b")!));
    expect(shownUrl(container)).toBe("https://api.example.test/items/b");
    await act(async () => replies.get("a")!.resolve(store.get("a")!));
    expect(shownUrl(container)).toBe("https://api.example.test/items/b");
    expect(selectedPath(container)).toBe("/items/b");
  });

  it("prefers a live record that arrived while the detail request was in flight", async () => {
    seed(detail("a", { status: null, durationMs: null }));
    const reply = deferred<SessionDetail>();
    shell.respond("get_session_detail", () => reply.promise);
    const { container } = renderPage();
    await waitFor(() => expect(callsOf("get_session_detail")).toHaveLength(1));
    await waitFor(() => expect(listenerCount(UPDATED)).toBe(1));
    act(() => shell.emit(UPDATED, detail("a", { status: 200, durationMs: 9 })));
    await act(async () => reply.resolve(detail("a", { status: null, durationMs: null })));
    await waitFor(() => expect(container.querySelector(".detail-duration")?.textContent).toBe("9ms"));
  });

  it("reports a failed detail load and keeps the row selected", async () => {
    seed(detail("a"));
    shell.respond("get_session_detail", () => {
      throw "session not found";
    });
    const { container } = renderPage();
    await waitFor(() => expect(notice(container)).toBe("加载请求详情失败：session not found"));
    // The list is drawn as a transition, which may land after the notice.
    await waitFor(() => expect(selectedPath(container)).toBe("/items/a"));
    expect(container.querySelector(".detail-empty-state")).toBeTruthy();
    expect(container.querySelector(".workspace-notice")?.className).toBe("notice info compact workspace-notice");
  });

  it("sends every keystroke's filter and shows only the latest reply", async () => {
    seed(detail("latest"), detail("stale"));
    const replies: ReturnType<typeof deferred<unknown>>[] = [];
    shell.respond("list_sessions", () => {
      const reply = deferred<unknown>();
      replies.push(reply);
      return reply.promise;
    });
    const { container } = renderPage();
    const search = screen.getByRole("textbox", { name: "搜索请求" });
    expect(search.getAttribute("placeholder")).toBe("搜索 host / path / status / content-type...");
    fireEvent.change(search, { target: { value: " x" } });
    fireEvent.change(search, { target: { value: " xy" } });
    expect(callsOf("list_sessions").map((call) => (call.args.filter as { query: string }).query)).toEqual(["", " x", " xy"]);
    await act(async () => replies[2].resolve([summary("latest")]));
    await act(async () => replies[1].resolve([summary("stale")]));
    await act(async () => replies[0].reject("old failure"));
    expect(listedIds(container)).toEqual(["latest"]);
    expect(notice(container)).toBeNull();
  });

  it("reports a failed list load and keeps the rows", async () => {
    seed(detail("a"));
    const { container } = renderPage();
    await waitFor(() => expect(listedIds(container)).toEqual(["a"]));
    shell.respond("list_sessions", () => {
      throw "poisoned lock: another task failed inside";
    });
    fireEvent.change(screen.getByRole("combobox", { name: "状态过滤" }), { target: { value: "4" } });
    await waitFor(() => expect(notice(container)).toBe("加载请求列表失败：poisoned lock: another task failed inside"));
    expect(listedIds(container)).toEqual(["a"]);
    expect(callsOf("list_sessions")[1].args.filter).toEqual({ query: "", method: "", statusGroup: "4", scheme: "", type: "" });
  });

  it("keeps no more rows than the core holds during a long capture", async () => {
    for (let i = 0; i < 1000; i += 1) seed(detail(`s${i}`, { startedAt: "09:00:00" }));
    const { container } = renderPage();
    // A long list is put on screen over several frames.
    await waitFor(() => expect(container.querySelectorAll("tbody tr")).toHaveLength(1000), { timeout: 20_000 });
    await waitFor(() => expect(listenerCount(CREATED)).toBe(1));
    act(() => {
      for (let i = 1000; i < 1010; i += 1) shell.emit(CREATED, detail(`s${i}`, { startedAt: "08:00:00" }));
    });
    await waitFor(() => expect(listedIds(container)).toContain("s1009"));
    const ids = listedIds(container);
    expect(ids).toHaveLength(1000);
    expect(ids).not.toContain("s9");
    expect(ids).toContain("s10");
  });

  it("stops following events while auto-refresh is off", async () => {
    const { container, rerender, onAutoRefreshChange } = renderPage();
    await waitFor(() => expect(listenerCount(CREATED)).toBe(1));
    fireEvent.click(screen.getByRole("button", { name: "停止刷新" }));
    expect(onAutoRefreshChange).toHaveBeenCalledWith(false);
    rerender(
      <WorkspacePage status={baseStatus} onStatusChange={() => {}} autoRefresh={false} onAutoRefreshChange={() => {}} />,
    );
    await waitFor(() => expect(listenerCount(CREATED)).toBe(0));
    expect(listenerCount(UPDATED)).toBe(0);
    shell.emit(CREATED, detail("late"));
    await new Promise((resolve) => requestAnimationFrame(resolve));
    expect(listedIds(container)).toEqual([]);
    const toggle = screen.getByRole("button", { name: "自动刷新" });
    expect(toggle.className).toBe("secondary-button compact-button");
    expect(toggle.getAttribute("aria-pressed")).toBe("false");
  });

  it("ignores payloads that are not session records", async () => {
    seed(detail("good"));
    shell.respond("list_sessions", () => [null, { id: "x" }, summary("good"), 7]);
    const { container } = renderPage();
    await waitFor(() => expect(listedIds(container)).toEqual(["good"]));
    await waitFor(() => expect(listenerCount(CREATED)).toBe(1));
    act(() => {
      shell.emit(CREATED, null);
      shell.emit(CREATED, { id: 5 });
      shell.emit(CREATED, "text");
    });
    await new Promise((resolve) => requestAnimationFrame(resolve));
    expect(listedIds(container)).toEqual(["good"]);
  });

  it("clears the list after the core has cleared, and reports a failed clear", async () => {
    seed(detail("a"));
    const cleared = { ...baseStatus, sessionCount: 0 };
    shell.respond("clear_sessions", () => cleared);
    const { container, onStatusChange } = renderPage();
    await waitFor(() => expect(shownUrl(container)).not.toBeNull());
    fireEvent.click(screen.getByRole("button", { name: "清空" }));
    await waitFor(() => expect(listedIds(container)).toEqual([]));
    expect(onStatusChange).toHaveBeenCalledWith(cleared);
    expect(container.querySelector(".detail-empty-state")).toBeTruthy();
    expect(callsOf("list_sessions")).toHaveLength(1);
    shell.respond("clear_sessions", () => {
      throw "poisoned lock: another task failed inside";
    });
    fireEvent.click(screen.getByRole("button", { name: "清空" }));
    await waitFor(() => expect(notice(container)).toBe("清空失败：poisoned lock: another task failed inside"));
  });

  it("exports the listed ids through the save dialog", async () => {
    seed(detail("a", { startedAt: "10:00:01" }), detail("b", { startedAt: "10:00:02" }));
    respond({
      get_settings: () => ({ defaultExportFormat: "har" }),
      "plugin:dialog|save": () => "/home/u/out.har",
      export_sessions: ({ options }) => (options as { path: string }).path,
    });
    const { container } = renderPage();
    await waitFor(() => expect(listedIds(container)).toEqual(["b", "a"]));
    fireEvent.click(screen.getByRole("button", { name: "导出" }));
    await waitFor(() => expect(notice(container)).toBe("已导出到 /home/u/out.har"));
    expect(callsOf("plugin:dialog|save")[0].args).toEqual({
      options: { defaultPath: "nimbrel-capture.har", filters: [{ name: "HAR 文件", extensions: ["har"] }] },
    });
    expect(callsOf("export_sessions")[0].args).toEqual({
      options: { ids: ["b", "a"], format: "har", path: "/home/u/out.har" },
    });
  });

  it.each([
    ["a cancelled dialog", () => null, "已取消导出", 0],
    ["an empty path", () => "", "已取消导出", 0],
    ["a failed dialog", () => {
      throw "dialog unavailable";
    }, "导出失败：dialog unavailable", 0],
  ])("handles %s", async (_name, dialog, text, exports) => {
    respond({
      get_settings: () => ({ defaultExportFormat: null }),
      "plugin:dialog|save": dialog,
      export_sessions: () => "/x",
    });
    const { container } = renderPage();
    fireEvent.click(screen.getByRole("button", { name: "导出" }));
    await waitFor(() => expect(notice(container)).toBe(text));
    expect(callsOf("export_sessions")).toHaveLength(exports);
    expect((callsOf("plugin:dialog|save")[0].args.options as { defaultPath: string }).defaultPath).toBe(
      "nimbrel-capture.json",
    );
  });

  it("reports a failed export with the core's text", async () => {
    respond({
      get_settings: () => ({ defaultExportFormat: "xml" }),
      "plugin:dialog|save": () => "/tmp/out.xml",
      export_sessions: () => {
        throw "unsupported export format";
      },
    });
    const { container } = renderPage();
    fireEvent.click(screen.getByRole("button", { name: "导出" }));
    await waitFor(() => expect(notice(container)).toBe("导出失败：unsupported export format"));
  });

  it("starts and stops capture with a busy label and reports failures", async () => {
    const start = deferred<AppStatus>();
    respond({
      start_capture: () => start.promise,
      stop_capture: () => {
        throw "poisoned lock: another task failed inside";
      },
    });
    const stopped: AppStatus = { ...baseStatus, captureStatus: "stopped" };
    const { container, onStatusChange, rerender } = renderPage({ status: stopped });
    expect(container.querySelector(".capture-dot")?.className).toBe("capture-dot");
    expect(screen.getByText("未运行")).toBeTruthy();
    const button = screen.getByRole("button", { name: "启动" });
    expect(button.className).toBe("secondary-button compact-button");
    fireEvent.click(button);
    expect(button.textContent).toBe("处理中...");
    expect((button as HTMLButtonElement).disabled).toBe(true);
    await act(async () => start.resolve(baseStatus));
    expect(onStatusChange).toHaveBeenCalledWith(baseStatus);
    rerender(
      <WorkspacePage status={baseStatus} onStatusChange={onStatusChange} autoRefresh onAutoRefreshChange={() => {}} />,
    );
    expect(container.querySelector(".capture-dot")?.className).toBe("capture-dot running");
    fireEvent.click(screen.getByRole("button", { name: "停止" }));
    await waitFor(() => expect(notice(container)).toBe("操作失败：poisoned lock: another task failed inside"));
    expect(screen.getByRole("button", { name: "停止" })).toBeTruthy();
  });

  it("offers the filter options with their captions", () => {
    const { container } = renderPage();
    const labels = [...container.querySelectorAll(".filter-strip label")];
    expect(labels.map((label) => label.firstChild?.textContent)).toEqual(["Method", "Status", "Scheme", "Type"]);
    const options = (name: string) =>
      [...screen.getByRole("combobox", { name }).querySelectorAll("option")].map((o) => `${o.textContent}=${o.getAttribute("value")}`);
    expect(options("Method 过滤")).toEqual(["全部=", "GET=GET", "POST=POST", "PUT=PUT", "PATCH=PATCH", "DELETE=DELETE"]);
    expect(options("状态过滤")).toEqual(["全部=", "2xx=2", "3xx=3", "4xx=4", "5xx=5"]);
    expect(options("协议过滤")).toEqual(["HTTP + HTTPS=", "HTTP=HTTP", "HTTPS=HTTPS"]);
    expect(options("Type 过滤")).toEqual([
      "全部=", "JSON=json", "HTML=html", "Text=text", "JavaScript=javascript", "CSS=css", "Image=image/", "Unknown=unknown",
    ]);
  });
});

describe("workspace split", () => {
  function divider() {
    return screen.getByRole("separator", { name: "调整列表和详情宽度" });
  }

  function gridWidth(container: HTMLElement, width: number) {
    const grid = container.querySelector(".workspace-grid") as HTMLElement;
    grid.getBoundingClientRect = () => ({ left: 100, width, top: 0, height: 500, right: 100 + width, bottom: 500, x: 100, y: 0, toJSON: () => ({}) });
    return grid;
  }

  it.each([
    [null, "64"],
    ["0.9", "78"],
    ["0.2", "35"],
    ["wide", "64"],
  ])("reads the stored ratio %j as %s", (stored, shown) => {
    if (stored !== null) localStorage.setItem(RATIO_KEY, stored);
    renderPage();
    expect(divider().getAttribute("aria-valuenow")).toBe(shown);
  });

  it("drags within the width bounds and stores every step", async () => {
    const { container } = renderPage();
    const grid = gridWidth(container, 1000);
    fireEvent.pointerDown(divider(), { clientX: 100 + 500, pointerId: 1 });
    expect(grid.style.getPropertyValue("--list-panel-ratio")).toBe("0.5");
    expect(localStorage.getItem(RATIO_KEY)).toBe("0.5");
    fireEvent.pointerMove(divider(), { clientX: 100 + 990, pointerId: 1 });
    expect(localStorage.getItem(RATIO_KEY)).toBe("0.7");
    fireEvent.pointerMove(divider(), { clientX: 0, pointerId: 1 });
    expect(localStorage.getItem(RATIO_KEY)).toBe("0.36");
    fireEvent.pointerUp(divider(), { clientX: 0, pointerId: 1 });
    fireEvent.pointerMove(divider(), { clientX: 100 + 600, pointerId: 1 });
    expect(localStorage.getItem(RATIO_KEY)).toBe("0.36");
    gridWidth(container, 600);
    fireEvent.pointerDown(divider(), { clientX: 100 + 50, pointerId: 2 });
    expect(Number(localStorage.getItem(RATIO_KEY))).toBeCloseTo(360 / 660, 10);
    fireEvent.pointerMove(divider(), { clientX: 100 + 590, pointerId: 2 });
    expect(Number(localStorage.getItem(RATIO_KEY))).toBeCloseTo(360 / 660, 10);
    expect(divider().getAttribute("aria-valuenow")).toBe("55");
  });

  it("moves with the arrow keys", () => {
    const { container } = renderPage();
    gridWidth(container, 1200);
    fireEvent.keyDown(divider(), { key: "ArrowLeft" });
    expect(divider().getAttribute("aria-valuenow")).toBe("62");
    fireEvent.keyDown(divider(), { key: "ArrowRight" });
    fireEvent.keyDown(divider(), { key: "ArrowRight" });
    expect(divider().getAttribute("aria-valuenow")).toBe("66");
  });

  it("falls back to defaults when local storage throws", async () => {
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new Error("denied");
    });
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new Error("quota");
    });
    const { container } = renderPage();
    expect(divider().getAttribute("aria-valuenow")).toBe("64");
    gridWidth(container, 1000);
    fireEvent.pointerDown(divider(), { clientX: 100 + 600, pointerId: 1 });
    expect(divider().getAttribute("aria-valuenow")).toBe("60");
    expect(container.querySelectorAll("col")).toHaveLength(8);
  });
});
