import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { BodyKind } from "../../src/api/types";
import { BodyView } from "../../src/components/BodyView";
import { DetailPanel } from "../../src/components/DetailPanel";
import { copyHeaders, headersToText, statusBadgeTone } from "../../src/lib/workspace/detail";
import { detail } from "./workspaceRecords";

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

function tab(label: string) {
  return screen.getByRole("tab", { name: label });
}

describe("detail panel", () => {
  it("shows only the empty-state text without a session", () => {
    const { container } = render(<DetailPanel session={null} />);
    const aside = container.querySelector("aside")!;
    expect(aside.className).toBe("detail-panel empty-state detail-empty-state");
    expect(aside.textContent).toBe("选择一条请求查看详情。");
    expect(aside.children).toHaveLength(0);
  });

  it("shows the header, the overview and both notices in order", () => {
    const { container } = render(
      <DetailPanel session={detail("1", { status: null, durationMs: null, decrypted: false, error: "upstream reset", contentType: "", size: 2048 })} />,
    );
    const badges = [...container.querySelectorAll(".detail-badges > span")];
    expect(badges.map((b) => [b.className, b.textContent])).toEqual([
      ["status-badge status-badge-info", "GET"],
      ["status-badge status-badge-info", "未解密"],
      ["detail-duration", "-"],
    ]);
    expect(container.querySelector(".detail-header strong")?.textContent).toBe("https://api.example.test/items/1");
    const notices = [...container.querySelectorAll(".notice")];
    expect(notices.map((n) => [n.className, n.textContent])).toEqual([
      ["notice error compact", "请求捕获失败：upstream reset"],
      ["notice warning compact", "该请求未解密，可能是 CA 未信任或目标 App 使用证书固定。"],
    ]);
    const items = [...container.querySelectorAll(".overview-list > div")].map((div) => [
      div.querySelector("dt")?.textContent,
      div.querySelector("dd")?.textContent,
    ]);
    expect(items).toEqual([
      ["URL", "https://api.example.test/items/1"],
      ["Remote", "127.0.0.1:50000"],
      ["Content-Type", "-"],
      ["Size", "2048 B"],
      ["Started", "10:00:00"],
      ["Scheme", "HTTPS"],
    ]);
    expect(screen.getByRole("tablist", { name: "请求详情" })).toBeTruthy();
    expect(screen.getAllByRole("tab").map((t) => [t.textContent, t.getAttribute("aria-selected"), t.className])).toEqual([
      ["Overview", "true", "active"],
      ["Headers", "false", ""],
      ["Request", "false", ""],
      ["Response", "false", ""],
      ["Timing", "false", ""],
    ]);
  });

  it("shows no notice for a decrypted exchange without error", () => {
    const { container } = render(<DetailPanel session={detail("1", { error: "" })} />);
    expect(container.querySelector(".notice")).toBeNull();
    expect(container.querySelector(".detail-duration")?.textContent).toBe("12ms");
  });

  it.each([
    [null, "status-badge-info"],
    [204, "status-badge-ready"],
    [302, "status-badge-info"],
    [404, "status-badge-error"],
    [500, "status-badge-error"],
  ])("status %s has tone %s", (status, tone) => {
    expect(statusBadgeTone(status)).toBe(tone);
  });

  it("keeps the chosen tab across sessions and renders bodies as text", () => {
    const { rerender, container } = render(<DetailPanel session={detail("1")} />);
    fireEvent.click(tab("Response"));
    expect(container.querySelector("pre.body-preview")?.textContent).toBe('{"ok":true}');
    rerender(<DetailPanel session={detail("2", { responseBodyKind: "text", responseBody: "<script>alert(1)</script>" })} />);
    expect(tab("Response").getAttribute("aria-selected")).toBe("true");
    expect(container.querySelector("pre.body-preview")?.textContent).toBe("<script>alert(1)</script>");
    expect(container.querySelector("script")).toBeNull();
    rerender(<DetailPanel session={null} />);
    rerender(<DetailPanel session={detail("3")} />);
    expect(tab("Response").className).toBe("active");
    fireEvent.click(tab("Timing"));
    expect(container.querySelector("p.muted")?.textContent).toBe("总耗时：12ms");
  });

  it.each([
    ["empty", "x", "p", "没有 Body。"],
    ["binary", "x", "p", "二进制内容暂不预览。"],
    ["truncated", "", "pre", "\n\n内容已超过捕获大小限制。"],
    ["truncated", "abc", "pre", "abc\n\n内容已超过捕获大小限制。"],
    ["json", '{"a":1}', "pre", '{"a":1}'],
    ["other", "raw", "pre", "raw"],
  ])("body of kind %s", (kind, body, element, text) => {
    // "other" stands for a label the core does not send today: it shows as text.
    const { container } = render(<BodyView kind={kind as BodyKind} body={body} />);
    const shown = container.firstElementChild!;
    expect(shown.tagName.toLowerCase()).toBe(element);
    expect(shown.textContent).toBe(text);
  });

  it("lists headers and copies them as lines", async () => {
    const writeText = vi.fn(() => Promise.resolve());
    vi.stubGlobal("navigator", { clipboard: { writeText } });
    const { container } = render(
      <DetailPanel
        session={detail("1", {
          requestHeaders: [
            { name: "accept", value: "*/*" },
            { name: "x-two", value: "b" },
          ],
          responseHeaders: [],
        })}
      />,
    );
    fireEvent.click(tab("Headers"));
    expect(screen.getByText("Request Headers").tagName).toBe("H3");
    expect(container.querySelector(".header-list")?.textContent).toBe("accept*/*x-twob");
    expect(screen.getByText("没有 Header。").className).toBe("muted");
    fireEvent.click(screen.getByRole("button", { name: "复制请求 Headers" }));
    fireEvent.click(screen.getByRole("button", { name: "复制响应 Headers" }));
    expect(writeText.mock.calls).toEqual([["accept: */*\nx-two: b"], [""]]);
  });

  it("copies nothing without a clipboard and swallows a refused write", async () => {
    expect(headersToText([])).toBe("");
    vi.stubGlobal("navigator", {});
    expect(() => copyHeaders([{ name: "a", value: "b" }])).not.toThrow();
    const refused = vi.fn(() => Promise.reject(new Error("denied")));
    vi.stubGlobal("navigator", { clipboard: { writeText: refused } });
    copyHeaders([{ name: "a", value: "b" }]);
    await Promise.resolve();
    expect(refused).toHaveBeenCalledWith("a: b");
  });
});
