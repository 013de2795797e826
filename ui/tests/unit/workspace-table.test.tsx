import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { SessionTable } from "../../src/components/SessionTable";
import { summary } from "./workspaceRecords";

const KEY = "nimbrel.captureTable.columnWidths";

function colWidths(container: HTMLElement): number[] {
  return [...container.querySelectorAll("col")].map((col) => parseFloat((col as HTMLElement).style.width));
}

function handle(label: string) {
  return screen.getByRole("separator", { name: `调整 ${label} 列宽` });
}

beforeEach(() => localStorage.clear());
afterEach(() => {
  cleanup();
  localStorage.clear();
});

describe("session table", () => {
  it("renders the headings, default widths and the empty state", () => {
    const { container } = render(<SessionTable sessions={[]} selectedId={null} onSelect={() => {}} />);
    expect([...container.querySelectorAll(".session-table-heading-label")].map((el) => el.textContent)).toEqual([
      "Method", "Status", "Host", "Path", "Type", "Time", "Duration", "Size",
    ]);
    expect(colWidths(container)).toEqual([88, 88, 170, 340, 130, 104, 104, 86]);
    expect((container.querySelector("table") as HTMLElement).style.width).toBe("1110px");
    expect(screen.getByText("没有匹配的请求，尝试调整关键词或过滤条件。").className).toBe("empty-state table-empty-state");
    expect(container.querySelectorAll("thead tr")).toHaveLength(1);
    expect(localStorage.getItem(KEY)).toBeNull();
  });

  it("shows each cell as the list reads it, as text only", () => {
    const rows = [
      summary("1", { status: 404, contentType: "application/json; charset=utf-8", size: 1536, durationMs: 0 }),
      summary("2", { status: null, decrypted: false, durationMs: null, contentType: "", method: "OPTIONS" }),
      summary("3", { host: "<img src=x onerror=alert(1)>", path: "/<b>bold</b>", status: 302 }),
    ];
    const { container } = render(<SessionTable sessions={rows} selectedId="3" onSelect={() => {}} />);
    const [first, second, third] = [...container.querySelectorAll("tbody tr")] as HTMLElement[];
    expect([...first.querySelectorAll("td")].map((td) => td.textContent)).toEqual([
      "GET", "404", "api.example.test", "/items/1", "json", "10:00:00", "0ms", "1.5 KB",
    ]);
    expect(first.className).toBe("error-row");
    expect(first.querySelector(".type-cell")?.getAttribute("title")).toBe("application/json; charset=utf-8");
    expect(first.querySelector(".method-pill")?.className).toBe("method-pill method-get");
    expect(second.className).toBe("warning-row");
    expect(second.querySelector(".status-cell")?.textContent).toBe("未解密");
    expect(second.querySelector(".type-cell")?.textContent).toBe("-");
    expect(second.querySelector(".method-pill")?.className).toBe("method-pill method-options");
    expect(third.className).toBe("selected");
    expect(third.getAttribute("aria-selected")).toBe("true");
    expect(first.getAttribute("aria-selected")).toBe("false");
    expect(third.querySelector("img, b")).toBeNull();
    expect(third.querySelector(".host-cell")?.textContent).toBe("<img src=x onerror=alert(1)>");
    expect(container.querySelector(".table-empty-state")).toBeNull();
  });

  it("reports clicks, Enter and Space on rows, and Space does not scroll", () => {
    const onSelect = vi.fn();
    const { container } = render(<SessionTable sessions={[summary("a"), summary("b")]} selectedId="a" onSelect={onSelect} />);
    const [rowA, rowB] = [...container.querySelectorAll("tbody tr")] as HTMLElement[];
    fireEvent.click(rowB);
    fireEvent.click(rowA);
    fireEvent.keyDown(rowB, { key: "Enter" });
    const space = fireEvent.keyDown(rowA, { key: " " });
    expect(space).toBe(false);
    fireEvent.keyDown(rowA, { key: "x" });
    expect(onSelect.mock.calls).toEqual([["b"], ["a"], ["b"], ["a"]]);
  });

  it("loads stored widths column by column", () => {
    localStorage.setItem(KEY, JSON.stringify({ path: 100, host: "250", size: 90.5, other: 3 }));
    const { container } = render(<SessionTable sessions={[]} selectedId={null} onSelect={() => {}} />);
    expect(colWidths(container)).toEqual([88, 88, 170, 180, 130, 104, 104, 91]);
  });

  it("drags a column from where the drag started and stores only at the end", () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const { container } = render(<SessionTable sessions={[summary("a")]} selectedId={null} onSelect={() => {}} />);
    const path = handle("Path");
    fireEvent.pointerDown(path, { clientX: 500, pointerId: 1 });
    fireEvent.pointerMove(path, { clientX: 450, pointerId: 1 });
    expect(colWidths(container)[3]).toBe(290);
    fireEvent.pointerMove(path, { clientX: 0, pointerId: 1 });
    expect(colWidths(container)[3]).toBe(180);
    fireEvent.pointerMove(path, { clientX: 341, pointerId: 1 });
    expect(colWidths(container)[3]).toBe(181);
    expect(localStorage.getItem(KEY)).toBeNull();
    fireEvent.pointerUp(path, { clientX: 341, pointerId: 1 });
    expect(JSON.parse(localStorage.getItem(KEY)!)).toEqual({
      method: 88, status: 88, host: 170, path: 181, type: 130, time: 104, duration: 104, size: 86,
    });
    expect((container.querySelector("table") as HTMLElement).style.width).toBe(`${1110 - 340 + 181}px`);
    // A pointer-up without a drag does nothing.
    localStorage.removeItem(KEY);
    fireEvent.pointerUp(path, { clientX: 0, pointerId: 1 });
    expect(localStorage.getItem(KEY)).toBeNull();
    warn.mockRestore();
  });

  it("warns when pointer capture fails and still resizes", () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const { container } = render(<SessionTable sessions={[]} selectedId={null} onSelect={() => {}} />);
    const host = handle("Host");
    Object.assign(host, {
      hasPointerCapture: () => false,
      setPointerCapture: () => {
        throw new Error("no capture");
      },
    });
    fireEvent.pointerDown(host, { clientX: 100, pointerId: 3 });
    fireEvent.pointerMove(host, { clientX: 130, pointerId: 3 });
    Object.assign(host, {
      hasPointerCapture: () => true,
      releasePointerCapture: () => {
        throw new Error("no release");
      },
    });
    fireEvent.pointerCancel(host, { clientX: 130, pointerId: 3 });
    expect(colWidths(container)[2]).toBe(200);
    expect(warn.mock.calls.map((call) => call[0])).toEqual(["Pointer capture failed:", "Pointer capture release failed:"]);
    expect(JSON.parse(localStorage.getItem(KEY)!).host).toBe(200);
  });

  it("steps widths with the arrow keys and stores each step", () => {
    const { container } = render(<SessionTable sessions={[]} selectedId={null} onSelect={() => {}} />);
    fireEvent.keyDown(handle("Size"), { key: "ArrowRight" });
    expect(colWidths(container)[7]).toBe(96);
    expect(JSON.parse(localStorage.getItem(KEY)!).size).toBe(96);
    localStorage.setItem(KEY, "{}");
    fireEvent.keyDown(handle("Method"), { key: "ArrowLeft" });
    expect(colWidths(container)[0]).toBe(78);
    fireEvent.keyDown(handle("Method"), { key: "ArrowLeft" });
    fireEvent.keyDown(handle("Method"), { key: "ArrowLeft" });
    expect(colWidths(container)[0]).toBe(72);
    expect(JSON.parse(localStorage.getItem(KEY)!).method).toBe(72);
    fireEvent.keyDown(handle("Method"), { key: "Tab" });
    expect(colWidths(container)[0]).toBe(72);
  });

  it("keeps working when local storage throws", () => {
    const getItem = vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new Error("denied");
    });
    const setItem = vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new Error("quota");
    });
    const { container } = render(<SessionTable sessions={[]} selectedId={null} onSelect={() => {}} />);
    expect(colWidths(container)[3]).toBe(340);
    fireEvent.keyDown(handle("Path"), { key: "ArrowRight" });
    expect(colWidths(container)[3]).toBe(350);
    getItem.mockRestore();
    setItem.mockRestore();
  });

});
