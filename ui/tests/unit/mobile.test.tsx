import { act, fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import type { MobileSetupInfo } from "../../src/api";
import { CopyValueButton } from "../../src/components/CopyValueButton";
import { renderCertificateQr } from "../../src/pages/mobile/certificateQr";
import { MobilePage } from "../../src/pages/mobile/MobilePage";
import { trustGuides } from "../../src/pages/mobile/trustGuides";
import { installFakeShell } from "../support/fakeShell.js";
import { deferred, type Deferred, settle } from "./support/records";

function mockClipboard() {
  const writeText = vi.fn<(text: string) => Promise<void>>(() => Promise.resolve());
  Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
  return writeText;
}

function removeClipboard() {
  Object.defineProperty(navigator, "clipboard", { value: undefined, configurable: true });
}

async function renderMobile(info: MobileSetupInfo | (() => unknown)) {
  installFakeShell({ responders: { get_mobile_setup_info: typeof info === "function" ? info : () => info } });
  const view = render(<MobilePage />);
  await act(() => settle(20));
  await act(() => new Promise((resolve) => setTimeout(resolve, 0)));
  return view;
}

function qrSize(svg: string): number {
  const match = /viewBox="0 0 (\d+) (\d+)"/.exec(svg);
  return Number(match![1]);
}

describe("renderCertificateQr", () => {
  it("draws a named SVG symbol 180 wide with a quiet zone of 2", async () => {
    const svg = await renderCertificateQr("http://192.168.1.23:8899/cert");
    expect(svg.startsWith('<svg role="img" aria-label="证书下载二维码" xmlns="http://www.w3.org/2000/svg"')).toBe(true);
    expect(svg).toContain('width="180" height="180"');
    expect(svg).toContain('shape-rendering="crispEdges"');
    expect(svg).toContain('fill="#ffffff"');
    expect(svg).toContain('stroke="#111827"');
    // split into byte and numeric segments the address fits version 2 (25 modules) at level M,
    // plus two quiet-zone modules on each side
    expect(qrSize(svg)).toBe(25 + 4);
    expect(svg.match(/<svg /g)).toHaveLength(1);
  });

  it("grows the symbol with the text", async () => {
    const short = await renderCertificateQr("http://[fd00::1]:8899/cert");
    const long = await renderCertificateQr(`http://host.example/${"a".repeat(200)}`);
    expect(qrSize(long)).toBeGreaterThan(qrSize(short));
  });

  it.each(["", "x".repeat(2332)])("fails for text the generator cannot encode (%#)", async (text) => {
    await expect(renderCertificateQr(text)).rejects.toBeInstanceOf(Error);
  });
});

describe("CopyValueButton", () => {
  it("copies its value and shows nothing", () => {
    const writeText = mockClipboard();
    render(<CopyValueButton value="8899" label="端口" />);
    const button = screen.getByRole("button", { name: "复制端口" });
    expect(button.className).toBe("copy-value-button");
    expect(button.getAttribute("type")).toBe("button");
    expect(button.textContent).toBe("复制");
    expect(button.querySelector("svg")!.getAttribute("aria-hidden")).toBe("true");
    expect(button.querySelector("svg")!.getAttribute("width")).toBe("15");
    fireEvent.click(button);
    expect(writeText).toHaveBeenCalledWith("8899");
  });

  it("does nothing without a clipboard, and ignores a refused write", async () => {
    removeClipboard();
    render(<CopyValueButton value="a" label="A" />);
    fireEvent.click(screen.getByRole("button", { name: "复制A" }));
    Object.defineProperty(navigator, "clipboard", {
      value: { writeText: () => Promise.reject(new DOMException("denied", "NotAllowedError")) },
      configurable: true,
    });
    fireEvent.click(screen.getByRole("button", { name: "复制A" }));
    await settle();
  });
});

describe("MobilePage", () => {
  it("shows a loading panel first", () => {
    const pending: Deferred<MobileSetupInfo> = deferred();
    installFakeShell({ responders: { get_mobile_setup_info: () => pending.promise } });
    render(<MobilePage />);
    expect(document.querySelector("section.page > .loading-panel")!.textContent).toBe("正在加载移动端配置...");
    pending.resolve({ host: "10.0.0.2", port: 8899, certUrl: "http://10.0.0.2:8899/cert" });
  });

  it("shows the address, the port, the steps and the QR code", async () => {
    const writeText = mockClipboard();
    await renderMobile({ host: "192.168.31.7", port: 8899, certUrl: "http://192.168.31.7:8899/cert" });
    expect(document.querySelector("section")!.className).toBe("page mobile-page");
    expect(document.querySelector(".mobile-main > p")!.textContent).toBe(
      "按步骤配置手机 Wi‑Fi 代理，并安装 HTTPS 证书。部分 App 如果启用证书固定，可能仍无法解密 HTTPS。",
    );
    const steps = [...document.querySelectorAll("article.mobile-step")];
    expect(steps.map((step) => [step.className, step.querySelector("span")!.textContent, step.querySelector("h2")!.textContent])).toEqual([
      ["mobile-step", "1", "确认同一 Wi‑Fi"],
      ["mobile-step", "2", "填写 Wi‑Fi 代理"],
      ["mobile-step mobile-step-warning", "3", "安装并信任 HTTPS 证书"],
    ]);
    const cells = [...document.querySelectorAll(".copy-grid > *")];
    expect(cells.map((cell) => [cell.tagName, cell.textContent])).toEqual([
      ["CODE", "服务器 192.168.31.7"],
      ["BUTTON", "复制"],
      ["CODE", "端口 8899"],
      ["BUTTON", "复制"],
    ]);
    fireEvent.click(screen.getByRole("button", { name: "复制服务器地址" }));
    fireEvent.click(screen.getByRole("button", { name: "复制端口" }));
    fireEvent.click(screen.getByRole("button", { name: "复制证书地址" }));
    expect(writeText.mock.calls.map(([text]) => text)).toEqual(["192.168.31.7", "8899", "http://192.168.31.7:8899/cert"]);

    expect(screen.getByRole("heading", { name: "扫码安装 CA" })).toBeTruthy();
    const symbol = screen.getByRole("img", { name: "证书下载二维码" });
    expect(symbol.parentElement!.className).toBe("mobile-qr-code");
    expect(document.querySelector(".mobile-qr-box > code")!.textContent).toBe("http://192.168.31.7:8899/cert");
    expect(document.querySelector(".mobile-qr-panel > .copy-value-button")).not.toBeNull();
  });

  it("switches between the iOS and Android guides", async () => {
    await renderMobile({ host: "10.1.1.1", port: 8899, certUrl: "http://10.1.1.1:8899/cert" });
    const tablist = screen.getByRole("tablist", { name: "选择手机系统" });
    expect(tablist.className).toBe("platform-actions");
    const tabs = screen.getAllByRole("tab");
    const state = () => tabs.map((tab) => [tab.textContent, tab.getAttribute("aria-selected"), tab.className, tab.getAttribute("aria-controls")]);
    expect(state()).toEqual([
      ["iOS 步骤", "true", "primary-button compact-button", "mobile-platform-guide"],
      ["Android 步骤", "false", "secondary-button compact-button", "mobile-platform-guide"],
    ]);
    const panel = screen.getByRole("tabpanel");
    expect(panel.id).toBe("mobile-platform-guide");
    expect(panel.querySelector("h3")!.textContent).toBe(trustGuides.ios.title);
    expect([...panel.querySelectorAll("ol li")].map((li) => li.textContent)).toEqual([...trustGuides.ios.steps]);
    expect(panel.querySelector("p")!.textContent).toBe(trustGuides.ios.note);

    fireEvent.click(tabs[1]);
    expect(state()[1]).toEqual(["Android 步骤", "true", "primary-button compact-button", "mobile-platform-guide"]);
    expect(panel.querySelector("h3")!.textContent).toBe("Android 证书安装步骤");
    expect(panel.querySelectorAll("ol li")).toHaveLength(4);
  });

  it("shows an IPv6 host without brackets and the address as text only", async () => {
    const host = 'fd00::1<img src=x onerror="window.__pwned=1">';
    await renderMobile({ host, port: 8899, certUrl: `http://[${host}]:8899/cert` });
    expect(document.querySelector(".copy-grid code")!.textContent).toBe(`服务器 ${host}`);
    expect(document.querySelector(".mobile-page img")).toBeNull();
    expect(document.querySelector(".mobile-qr-box > code")!.textContent).toBe(`http://[${host}]:8899/cert`);
  });

  it("shows only the error when the setup information cannot be loaded", async () => {
    await renderMobile(() =>
      Promise.reject("无法自动检测局域网 IPv4 地址，请确认电脑已连接 Wi‑Fi/局域网，或在设置中手动填写可被手机访问的监听地址。"),
    );
    const page = document.querySelector("section.page")!;
    expect(page.children).toHaveLength(1);
    expect(page.firstElementChild!.className).toBe("notice error");
    expect(page.textContent).toBe(
      "加载移动端配置失败：无法自动检测局域网 IPv4 地址，请确认电脑已连接 Wi‑Fi/局域网，或在设置中手动填写可被手机访问的监听地址。",
    );
  });

  it("shows only the error when the QR code cannot be drawn", async () => {
    await renderMobile({ host: "10.0.0.1", port: 8899, certUrl: "" });
    const page = document.querySelector("section.page")!;
    expect(page.className).toBe("page");
    expect(page.firstElementChild!.className).toBe("notice error");
    expect(page.textContent).toMatch(/^生成证书二维码失败：.+/);
    expect(document.querySelector(".mobile-step")).toBeNull();
  });

  it("shows the preview record outside the shell", async () => {
    render(<MobilePage />);
    await act(() => settle(20));
    await act(() => new Promise((resolve) => setTimeout(resolve, 0)));
    expect(document.querySelector(".copy-grid code")!.textContent).toBe("服务器 192.168.1.23");
    expect(document.querySelector(".mobile-qr-code svg")).not.toBeNull();
  });

  it("drops an answer that arrives after the page was left", async () => {
    const pending: Deferred<MobileSetupInfo> = deferred();
    installFakeShell({ responders: { get_mobile_setup_info: () => pending.promise } });
    const view = render(<MobilePage />);
    view.unmount();
    pending.resolve({ host: "10.0.0.2", port: 8899, certUrl: "http://10.0.0.2:8899/cert" });
    await settle(10);
  });
});
