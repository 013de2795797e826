import { act, fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import type { AppStatus } from "../../src/api";
import { OnboardingPage, type OnboardingPageProps } from "../../src/pages/home/OnboardingPage";
import { certificateStatusText, proxyStatusText } from "../../src/pages/home/statusText";
import { deferred, type Deferred, settle, statusRecord } from "./support/records";

const initial: AppStatus = { captureStatus: "stopped", proxyStatus: "disabled", certificateStatus: "unknown", port: 8899, sessionCount: 0 };

function props(overrides: Partial<OnboardingPageProps> = {}): OnboardingPageProps {
  return {
    status: initial,
    onOpenWorkspace: vi.fn(),
    onToggleProxy: vi.fn(() => Promise.resolve()),
    onQuickStart: vi.fn(() => Promise.resolve(initial)),
    onOpenCertificate: vi.fn(() => Promise.resolve()),
    onOpenMobile: vi.fn(),
    onOpenSettings: vi.fn(),
    ...overrides,
  };
}

function cards() {
  return [...document.querySelectorAll("article.setup-step")].map((card) => ({
    className: card.className,
    title: card.querySelector("h3")!.textContent,
    meta: card.querySelector("code")?.textContent ?? null,
    badge: card.querySelector(".status-badge")?.className + ":" + (card.querySelector(".status-badge")?.textContent ?? ""),
    description: card.querySelector("p")!.textContent,
  }));
}

function button(name: string) {
  return screen.getByRole("button", { name }) as HTMLButtonElement;
}

function statusLine() {
  return document.querySelector(".command-action-bar span")!.textContent;
}

describe("status texts", () => {
  it.each([
    ["enabled", "已开启"],
    ["error", "异常"],
    ["disabled", "未开启"],
    ["other", "未开启"],
  ])("proxy %s reads %s", (value, text) => expect(proxyStatusText(value)).toBe(text));

  it.each([
    ["missing", "未生成"],
    ["untrusted", "未信任"],
    ["trusted", "已信任"],
    ["unknown", "未知"],
    ["other", ""],
  ])("certificate %s reads %s", (value, text) => expect(certificateStatusText(value)).toBe(text));
});

describe("OnboardingPage", () => {
  it("shows the start record before the first status", () => {
    render(<OnboardingPage {...props()} />);
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("准备开始抓包");
    expect(cards()).toEqual([
      {
        className: "setup-step setup-step-warning",
        title: "本地代理待启动",
        meta: "127.0.0.1:8899",
        badge: "undefined:",
        description: "浏览器或移动设备可以把流量发送到此代理端口。",
      },
      {
        className: "setup-step setup-step-warning",
        title: "HTTPS 证书未信任",
        meta: null,
        badge: "status-badge status-badge-warning:需要操作",
        description: "信任本地 CA 后才能解密 HTTPS 请求内容。",
      },
      {
        className: "setup-step setup-step-info",
        title: "移动端抓包",
        meta: null,
        badge: "status-badge status-badge-info:可选",
        description: "生成手机代理地址、CA 下载二维码和 iOS / Android 步骤。",
      },
    ]);
    expect(statusLine()).toBe("系统代理：未开启 · CA：未知 · 已捕获 0 条");
    expect(document.querySelector(".onboarding-page .notice")).toBeNull();
    const order = [...document.querySelectorAll(".command-header-actions button, .command-action-bar button")].map((b) => [
      b.textContent,
      b.className,
      (b as HTMLButtonElement).disabled,
      b.getAttribute("type"),
    ]);
    expect(order).toEqual([
      ["开始抓包", "primary-button", false, "button"],
      ["一键开始", "secondary-button", false, "button"],
      ["开启代理", "secondary-button", false, "button"],
      ["配置 HTTPS", "secondary-button", false, "button"],
      ["移动端配置", "secondary-button", false, "button"],
      ["设置", "secondary-button", false, "button"],
    ]);
  });

  it("shows a running capture with a trusted root as ready", () => {
    render(
      <OnboardingPage
        {...props({ status: statusRecord({ captureStatus: "running", proxyStatus: "enabled", certificateStatus: "trusted", port: 9100, sessionCount: 12 }) })}
      />,
    );
    const [proxy, cert] = cards();
    expect(proxy).toMatchObject({ className: "setup-step setup-step-ready", title: "本地代理已就绪", meta: "127.0.0.1:9100" });
    expect(cert).toMatchObject({
      className: "setup-step setup-step-ready",
      title: "HTTPS 证书已信任",
      badge: "status-badge status-badge-ready:已完成",
      description: "Nimbrel 可以解密受信任客户端的 HTTPS 请求内容。",
    });
    expect(button("停止代理").className).toBe("primary-button");
    expect(statusLine()).toBe("系统代理：已开启 · CA：已信任 · 已捕获 12 条");
    expect(document.querySelector(".setup-step-ready .setup-step-icon svg")).not.toBeNull();
  });

  it("shows a proxy error with lastError and disables the toggle and the workspace button", () => {
    render(
      <OnboardingPage
        {...props({ status: statusRecord({ captureStatus: "running", proxyStatus: "error", certificateStatus: "missing", lastError: "<b>tls</b> handshake failed" }) })}
      />,
    );
    const [proxy, cert] = cards();
    expect(proxy).toMatchObject({ className: "setup-step setup-step-error", title: "本地代理异常", description: "<b>tls</b> handshake failed" });
    expect(document.querySelector(".setup-step b")).toBeNull();
    expect(cert.title).toBe("HTTPS 证书未信任");
    expect(button("停止代理").disabled).toBe(true);
    expect(button("开始抓包").disabled).toBe(true);
    for (const name of ["一键开始", "配置 HTTPS", "移动端配置", "设置"]) {
      expect(button(name).disabled).toBe(false);
    }
    expect(statusLine()).toBe("系统代理：异常 · CA：未生成 · 已捕获 0 条");
  });

  it("explains a proxy error without lastError", () => {
    render(<OnboardingPage {...props({ status: statusRecord({ proxyStatus: "error", lastError: null }) })} />);
    expect(cards()[0].description).toBe("代理启动失败，请检查端口或前往设置更换端口。");
  });

  it("marks the toggle busy and reports its failure", async () => {
    const pending: Deferred<void> = deferred();
    const onToggleProxy = vi.fn(() => pending.promise);
    render(<OnboardingPage {...props({ onToggleProxy })} />);
    fireEvent.click(button("开启代理"));
    expect(button("处理中...").disabled).toBe(true);
    expect(button("一键开始").disabled).toBe(true);
    expect(button("开始抓包").disabled).toBe(false);
    await act(async () => {
      pending.reject("failed to bind proxy: Address already in use (os error 98)");
      await settle();
    });
    expect(document.querySelector(".notice")!.className).toBe("notice info compact");
    expect(document.querySelector(".notice")!.textContent).toBe("代理操作失败：failed to bind proxy: Address already in use (os error 98)");
    expect(button("开启代理").disabled).toBe(false);
  });

  it("marks the quick start busy", async () => {
    const pending: Deferred<AppStatus> = deferred();
    render(<OnboardingPage {...props({ onQuickStart: () => pending.promise })} />);
    fireEvent.click(button("一键开始"));
    expect(button("启动中...").disabled).toBe(true);
    expect(button("开启代理").disabled).toBe(true);
    expect(button("开始抓包").disabled).toBe(true);
    expect(button("配置 HTTPS").disabled).toBe(true);
    expect(button("移动端配置").disabled).toBe(false);
    await act(async () => {
      pending.reject(new Error("boom"));
      await settle();
    });
    expect(document.querySelector(".notice")!.textContent).toBe("一键开始失败：boom");
    expect(button("一键开始").disabled).toBe(false);
  });

  it.each([
    { start: statusRecord({ certificateStatus: "trusted" }), result: statusRecord({ captureStatus: "running", certificateStatus: "trusted" }), notice: "代理已开启，HTTPS 已配置，已跳过重复证书配置。" },
    { start: statusRecord(), result: statusRecord({ captureStatus: "running", certificateStatus: "trusted" }), notice: "代理已开启，HTTPS 已配置。" },
    { start: statusRecord(), result: statusRecord({ captureStatus: "running", lastError: "trust refused" }), notice: "trust refused" },
    { start: statusRecord(), result: statusRecord({ captureStatus: "running" }), notice: "代理已开启，HTTPS 仍需按系统提示完成信任。" },
    { start: statusRecord(), result: statusRecord({ lastError: "x" }), notice: "x" },
    { start: statusRecord(), result: statusRecord(), notice: "一键开始已执行，请检查当前状态。" },
  ])("quick start says $notice", async ({ start, result, notice }) => {
    render(<OnboardingPage {...props({ status: start, onQuickStart: () => Promise.resolve(result) })} />);
    fireEvent.click(button("一键开始"));
    await act(() => settle());
    expect(document.querySelector(".notice")!.textContent).toBe(notice);
  });

  it("calls the navigation handlers", () => {
    const p = props();
    render(<OnboardingPage {...p} />);
    fireEvent.click(button("开始抓包"));
    fireEvent.click(button("移动端配置"));
    fireEvent.click(button("设置"));
    fireEvent.click(button("配置 HTTPS"));
    fireEvent.click(button("配置 HTTPS"));
    expect(p.onOpenWorkspace).toHaveBeenCalledTimes(1);
    expect(p.onOpenMobile).toHaveBeenCalledTimes(1);
    expect(p.onOpenSettings).toHaveBeenCalledTimes(1);
    expect(p.onOpenCertificate).toHaveBeenCalledTimes(2);
  });

  it("drops a handler's outcome once the page is gone", async () => {
    const pending: Deferred<void> = deferred();
    const view = render(<OnboardingPage {...props({ onToggleProxy: () => pending.promise })} />);
    fireEvent.click(button("开启代理"));
    view.unmount();
    pending.reject("late");
    await settle();
  });
});
