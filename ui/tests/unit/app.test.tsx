import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import type { AppStatus } from "../../src/api";
import { installFakeShell, type FakeShell } from "../support/fakeShell.js";
import { deferred, settingsRecord, settle, statusRecord } from "./support/records";

// The workspace has tests of its own; here only what App hands it matters.
const workspaceProps: { current: Record<string, unknown> | null; mounts: number; renders: number } = { current: null, mounts: 0, renders: 0 };
vi.mock("../../src/pages/workspace/WorkspacePage", async () => {
  const { useEffect } = await import("react");
  function WorkspacePage(props: Record<string, unknown>) {
    workspaceProps.current = props;
    workspaceProps.renders += 1;
    useEffect(() => {
      workspaceProps.mounts += 1;
    }, []);
    return <div data-testid="workspace-stub">{String(props.autoRefresh)}</div>;
  }
  return { WorkspacePage, default: WorkspacePage };
});

const { App } = await import("../../src/App");

function statusBarTexts() {
  const bar = document.querySelector("footer.status-bar")!;
  return [...bar.querySelectorAll("span")].map((span) => [span.className, span.textContent]);
}

function shellWith(status: AppStatus, extra: Record<string, (args: Record<string, unknown>) => unknown> = {}): FakeShell {
  return installFakeShell({ responders: {
    startup_trace_from_frontend: () => null,
    get_app_status: () => status,
    get_settings: () => settingsRecord(),
    get_mobile_setup_info: () => ({ host: "192.168.0.5", port: 8899, certUrl: "http://192.168.0.5:8899/cert" }),
    ...extra,
  } });
}

async function renderApp() {
  const view = render(<App />);
  await act(() => settle(10));
  return view;
}

function nav(title: string) {
  return within(document.querySelector("nav.shell-nav") as HTMLElement).getByRole("button", { name: title });
}

function pageTitle() {
  return document.querySelector(".shell-topbar .page-title")!.textContent;
}

describe("App frame", () => {
  it("shows the start record in the status bar before the core replies", () => {
    const fake = installFakeShell({ responders: { startup_trace_from_frontend: () => null } });
    const pending = deferred<AppStatus>();
    fake.respond("get_app_status", () => pending.promise);
    render(<App />);
    expect(statusBarTexts()).toEqual([
      ["muted-dot", "代理：未运行"],
      ["warn", "系统代理：未开启"],
      ["warn", "CA：未信任"],
      ["", "已捕获 0 条"],
      ["", "端口 8899"],
    ]);
    expect(pageTitle()).toBe("首页");
    pending.resolve(statusRecord());
  });

  it("traces its start, reads the status once and follows the status events", async () => {
    const fake = shellWith(statusRecord({ captureStatus: "running", proxyStatus: "enabled", certificateStatus: "trusted", sessionCount: 4, port: 9001 }));
    await renderApp();
    expect(fake.calls.filter((call) => call.cmd === "startup_trace_from_frontend").map((call) => call.args.label)).toContain("App effect start");
    expect(statusBarTexts()).toEqual([
      ["good", "代理：运行中"],
      ["good", "系统代理：已开启"],
      ["good", "CA：已信任"],
      ["", "已捕获 4 条"],
      ["", "端口 9001"],
    ]);
    act(() => {
      fake.emit("capture://status-changed", statusRecord({ proxyStatus: "error", certificateStatus: "missing", sessionCount: 5 }));
    });
    await waitFor(() => expect(statusBarTexts()[3][1]).toBe("已捕获 5 条"));
    expect(statusBarTexts()).toEqual([
      ["muted-dot", "代理：未运行"],
      ["warn", "系统代理：未开启"],
      ["warn", "CA：未信任"],
      ["", "已捕获 5 条"],
      ["", "端口 8899"],
    ]);
    expect(fake.listening()).toEqual(["capture://status-changed"]);
  });

  it("shows a burst of status events once, at the next frame, and acts on the newest record at once", async () => {
    const fake = shellWith(statusRecord({ sessionCount: 1 }), { stop_capture: () => statusRecord({ sessionCount: 30 }) });
    await renderApp();
    const rendersBefore = workspaceProps.renders;
    act(() => {
      for (let count = 2; count <= 20; count += 1) {
        fake.emit("capture://status-changed", statusRecord({ captureStatus: "running", proxyStatus: "enabled", sessionCount: count }));
      }
    });
    expect(statusBarTexts()[3][1]).toBe("已捕获 1 条");
    await waitFor(() => expect(statusBarTexts()[3][1]).toBe("已捕获 20 条"));
    expect(workspaceProps.renders).toBe(rendersBefore + 1);

    // The toggle decides on the record held, shown or not yet.
    act(() => {
      fake.emit("capture://status-changed", statusRecord({ captureStatus: "running", proxyStatus: "enabled", sessionCount: 21 }));
      fireEvent.click(screen.getByRole("button", { name: "停止代理" }));
    });
    await waitFor(() => expect(statusBarTexts()[3][1]).toBe("已捕获 30 条"));
    expect(fake.commands().filter((cmd) => cmd.endsWith("_capture"))).toEqual(["stop_capture"]);
    // The reply came after the event: the event's frame shows nothing older.
    await act(() => new Promise((resolve) => setTimeout(resolve, 50)));
    expect(statusBarTexts()[3][1]).toBe("已捕获 30 条");
  });

  it("renders nothing for status events that leave what is shown as it is", async () => {
    const fake = shellWith(statusRecord({ captureStatus: "running", proxyStatus: "enabled", sessionCount: 5 }));
    await renderApp();
    await waitFor(() => expect(statusBarTexts()[3][1]).toBe("已捕获 5 条"));
    const rendersBefore = workspaceProps.renders;
    act(() => {
      // The same record again, and a change taken back before the next frame.
      fake.emit("capture://status-changed", statusRecord({ captureStatus: "running", proxyStatus: "enabled", sessionCount: 5 }));
      fake.emit("capture://status-changed", statusRecord({ captureStatus: "running", proxyStatus: "enabled", sessionCount: 6 }));
      fake.emit("capture://status-changed", statusRecord({ captureStatus: "running", proxyStatus: "enabled", sessionCount: 5 }));
    });
    await act(() => new Promise((resolve) => setTimeout(resolve, 250)));
    expect(workspaceProps.renders).toBe(rendersBefore);
    act(() => {
      fake.emit("capture://status-changed", statusRecord({ captureStatus: "running", proxyStatus: "enabled", sessionCount: 7 }));
    });
    await waitFor(() => expect(statusBarTexts()[3][1]).toBe("已捕获 7 条"));
    expect(workspaceProps.renders).toBe(rendersBefore + 1);
  });

  it("lets the record that arrives last win, whatever its age", async () => {
    const fake = shellWith(statusRecord());
    const reply = deferred<AppStatus>();
    fake.respond("get_app_status", () => reply.promise);
    render(<App />);
    await act(() => settle(10));
    act(() => {
      fake.emit("capture://status-changed", statusRecord({ sessionCount: 9 }));
    });
    await act(async () => {
      reply.resolve(statusRecord({ sessionCount: 2 }));
      await settle();
    });
    expect(statusBarTexts()[3][1]).toBe("已捕获 2 条");
  });

  it("keeps the initial record when the status read fails, without an unhandled rejection", async () => {
    const fake = shellWith(statusRecord());
    fake.respond("get_app_status", () => Promise.reject("poisoned lock: another task failed inside"));
    fake.respond("startup_trace_from_frontend", () => Promise.reject("trace failed"));
    await renderApp();
    expect(statusBarTexts()[2]).toEqual(["warn", "CA：未信任"]);
    expect(screen.getByText("系统代理：未开启 · CA：未知 · 已捕获 0 条")).toBeTruthy();
  });

  it("switches pages from the sidebar and keeps the workspace mounted", async () => {
    shellWith(statusRecord());
    workspaceProps.mounts = 0;
    await renderApp();
    const buttons = within(document.querySelector("nav.shell-nav") as HTMLElement).getAllByRole("button");
    expect(buttons.map((button) => [button.getAttribute("aria-label"), button.getAttribute("title"), button.className])).toEqual([
      ["首页", "首页", "shell-nav-button active"],
      ["抓包", "抓包", "shell-nav-button"],
      ["移动端配置", "移动端配置", "shell-nav-button"],
      ["设置", "设置", "shell-nav-button"],
    ]);
    const holder = screen.getByTestId("workspace-stub").parentElement!;
    expect(holder.className).toBe("page");
    expect(holder.hidden).toBe(true);
    expect(workspaceProps.mounts).toBe(1);

    fireEvent.click(nav("抓包"));
    expect(holder.hidden).toBe(false);
    expect(document.querySelector(".onboarding-page")).toBeNull();
    expect(pageTitle()).toBe("抓包");
    expect(document.querySelector("footer.status-bar")).not.toBeNull();

    fireEvent.click(nav("设置"));
    await act(() => settle());
    expect(holder.hidden).toBe(true);
    expect(document.querySelector(".settings-page")).not.toBeNull();
    const empty = document.querySelector(".status-bar.empty")!;
    expect(empty.tagName).toBe("DIV");
    expect(empty.getAttribute("aria-hidden")).toBe("true");
    expect(empty.childElementCount).toBe(0);
    expect(document.querySelector("footer.status-bar")).toBeNull();

    fireEvent.click(nav("移动端配置"));
    await act(() => settle());
    expect(document.querySelector(".settings-page")).toBeNull();
    expect(document.querySelector(".status-bar.empty")).not.toBeNull();

    fireEvent.click(nav("抓包"));
    fireEvent.click(nav("抓包"));
    expect(nav("抓包").className).toBe("shell-nav-button active");
    expect(workspaceProps.mounts).toBe(1);
  });

  it("hands the workspace the status, the auto-refresh switch and the status setter", async () => {
    shellWith(statusRecord({ sessionCount: 1 }));
    await renderApp();
    expect(workspaceProps.current).toMatchObject({ autoRefresh: true, status: { sessionCount: 1 } });
    act(() => (workspaceProps.current!.onAutoRefreshChange as (v: boolean) => void)(false));
    expect(screen.getByTestId("workspace-stub").textContent).toBe("false");
    act(() => (workspaceProps.current!.onStatusChange as (s: AppStatus) => void)(statusRecord({ sessionCount: 42 })));
    expect(statusBarTexts()[3][1]).toBe("已捕获 42 条");
    fireEvent.click(nav("设置"));
    fireEvent.click(nav("抓包"));
    expect(screen.getByTestId("workspace-stub").textContent).toBe("false");
  });

  it("ends the status subscription when unmounted before it was confirmed", async () => {
    const fake = shellWith(statusRecord());
    const listen = deferred<number>();
    const original = fake.bridge.invoke;
    fake.bridge.invoke = (cmd, args) => {
      if (cmd === "plugin:event|listen") {
        fake.calls.push({ cmd, args: args as Record<string, unknown> });
        return listen.promise;
      }
      return original(cmd, args);
    };
    const view = render(<App />);
    await act(() => settle());
    view.unmount();
    // StrictMode is not used here, so one listen is pending
    listen.resolve(7);
    await settle(10);
    expect(fake.calls.filter((call) => call.cmd === "plugin:event|unlisten").map((call) => call.args)).toEqual([
      { event: "capture://status-changed", eventId: 7 },
    ]);
  });
});

describe("App actions", () => {
  it("toggles by the status held when asked", async () => {
    const fake = shellWith(statusRecord({ captureStatus: "running", proxyStatus: "enabled" }), {
      stop_capture: () => statusRecord({ captureStatus: "stopped" }),
      start_capture: () => statusRecord({ captureStatus: "running", proxyStatus: "enabled" }),
    });
    await renderApp();
    fireEvent.click(screen.getByRole("button", { name: "停止代理" }));
    await act(() => settle(10));
    expect(fake.commands()).toContain("stop_capture");
    expect(screen.getByRole("button", { name: "开启代理" })).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "开启代理" }));
    await act(() => settle(10));
    expect(fake.commands().filter((cmd) => cmd === "start_capture")).toHaveLength(1);
    expect(statusBarTexts()[0]).toEqual(["good", "代理：运行中"]);
  });

  it("starts capture from the toggle while the initial record is still held", async () => {
    const fake = shellWith(statusRecord(), { start_capture: () => statusRecord({ captureStatus: "running" }) });
    fake.respond("get_app_status", () => new Promise(() => {}));
    await renderApp();
    fireEvent.click(screen.getByRole("button", { name: "开启代理" }));
    await act(() => settle(10));
    expect(fake.commands()).toContain("start_capture");
  });

  it.each([
    {
      name: "trusted and running: no command, opens the workspace",
      start: statusRecord({ certificateStatus: "trusted", captureStatus: "running", proxyStatus: "enabled" }),
      install: null,
      startReply: null,
      commands: [],
      page: "抓包",
    },
    {
      name: "missing CA: installs then starts, also when trust failed",
      start: statusRecord({ certificateStatus: "missing" }),
      install: statusRecord({ certificateStatus: "untrusted", lastError: "trust refused" }),
      startReply: statusRecord({ certificateStatus: "untrusted", captureStatus: "running" }),
      commands: ["install_ca", "start_capture"],
      page: "抓包",
    },
    {
      name: "trusted and stopped: only starts",
      start: statusRecord({ certificateStatus: "trusted" }),
      install: null,
      startReply: statusRecord({ certificateStatus: "trusted", captureStatus: "running" }),
      commands: ["start_capture"],
      page: "抓包",
    },
  ])("quick start, $name", async ({ start, install, startReply, commands, page }) => {
    const fake = shellWith(start, {
      install_ca: () => install,
      start_capture: () => startReply,
    });
    await renderApp();
    fireEvent.click(screen.getByRole("button", { name: "一键开始" }));
    await act(() => settle(20));
    expect(fake.commands().filter((cmd) => cmd === "install_ca" || cmd === "start_capture")).toEqual(commands);
    expect(pageTitle()).toBe(page);
  });

  it("quick start whose start fails stays home, holding the status from install_ca", async () => {
    const fake = shellWith(statusRecord({ certificateStatus: "missing" }), {
      install_ca: () => statusRecord({ certificateStatus: "trusted", sessionCount: 3 }),
      start_capture: () => Promise.reject("failed to bind proxy: address in use"),
    });
    await renderApp();
    fireEvent.click(screen.getByRole("button", { name: "一键开始" }));
    await act(() => settle(20));
    expect(fake.commands()).toContain("start_capture");
    expect(pageTitle()).toBe("首页");
    expect(screen.getByText("一键开始失败：failed to bind proxy: address in use")).toBeTruthy();
    expect(statusBarTexts()[2]).toEqual(["good", "CA：已信任"]);
  });

  it("quick start whose install fails does not start", async () => {
    const fake = shellWith(statusRecord(), {
      install_ca: () => Promise.reject("poisoned lock: another task failed inside"),
      start_capture: () => statusRecord({ captureStatus: "running" }),
    });
    await renderApp();
    fireEvent.click(screen.getByRole("button", { name: "一键开始" }));
    await act(() => settle(20));
    expect(fake.commands()).not.toContain("start_capture");
    expect(screen.getByText("一键开始失败：poisoned lock: another task failed inside")).toBeTruthy();
  });

  it("installs the certificate from the home page and ignores its failure", async () => {
    const fake = shellWith(statusRecord(), { install_ca: () => statusRecord({ certificateStatus: "trusted" }) });
    await renderApp();
    fireEvent.click(screen.getByRole("button", { name: "配置 HTTPS" }));
    await act(() => settle(10));
    expect(screen.getByText("HTTPS 证书已信任")).toBeTruthy();
    fake.respond("install_ca", () => Promise.reject("poisoned lock: another task failed inside"));
    fireEvent.click(screen.getByRole("button", { name: "配置 HTTPS" }));
    await act(() => settle(10));
    expect(screen.getByText("HTTPS 证书已信任")).toBeTruthy();
    expect(document.querySelector(".onboarding-page .notice")).toBeNull();
  });

  it("opens the mobile and settings pages from the home page", async () => {
    shellWith(statusRecord());
    await renderApp();
    fireEvent.click(within(document.querySelector(".command-action-bar") as HTMLElement).getByRole("button", { name: "移动端配置" }));
    expect(pageTitle()).toBe("移动端配置");
    fireEvent.click(nav("首页"));
    fireEvent.click(within(document.querySelector(".command-action-bar") as HTMLElement).getByRole("button", { name: "设置" }));
    expect(pageTitle()).toBe("设置");
    fireEvent.click(nav("首页"));
    fireEvent.click(screen.getByRole("button", { name: "开始抓包" }));
    expect(pageTitle()).toBe("抓包");
    await act(() => settle(10));
  });
});
