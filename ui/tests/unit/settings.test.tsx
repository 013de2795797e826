import { act, fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import type { AppSettings, AppStatus } from "../../src/api";
import { SettingsPage } from "../../src/pages/settings/SettingsPage";
import { isExportFormat, numberFromField, SaveSequencer } from "../../src/pages/settings/settingsForm";
import { installFakeShell, type FakeShell } from "../support/fakeShell.js";
import { deferred, type Deferred, settingsRecord, settle, statusRecord } from "./support/records";

/** A core that stores what it is sent and refuses what its argument reader would refuse. */
function coreSettings(initial: AppSettings = settingsRecord()) {
  let stored = initial;
  return {
    get: () => stored,
    update: (args: Record<string, unknown>) => {
      const next = args.settings as AppSettings;
      if (!Number.isInteger(next.port) || next.port < 0 || next.port > 65535) {
        throw `invalid args \`settings\` for command \`update_settings\`: invalid value: ${next.port}, expected u16`;
      }
      if (!Number.isInteger(next.maxBodySizeKb) || next.maxBodySizeKb < 0 || next.maxBodySizeKb > 4294967295) {
        throw "invalid args `settings` for command `update_settings`: expected u32";
      }
      stored = { ...next };
      return stored;
    },
  };
}

async function renderSettings(fake?: FakeShell, onStatusChange = vi.fn()) {
  const view = render(<SettingsPage onStatusChange={onStatusChange} />);
  await act(() => settle(10));
  return { view, onStatusChange, fake };
}

function field(label: string) {
  return screen.getByLabelText(label) as HTMLInputElement;
}

function notice() {
  return document.querySelector(".settings-message")?.textContent ?? null;
}

/** A shell whose saves wait until the test answers each of them, in `pending`. */
function heldSaves(core: ReturnType<typeof coreSettings>) {
  const fake = installFakeShell({ responders: { get_settings: core.get } });
  const pending: { args: Record<string, unknown>; reply: Deferred<unknown> }[] = [];
  fake.respond("update_settings", (args) => {
    const reply = deferred<unknown>();
    pending.push({ args, reply });
    return reply.promise;
  });
  return { fake, pending };
}

function updates(fake: FakeShell) {
  return fake.calls.filter((call) => call.cmd === "update_settings").map((call) => call.args.settings as AppSettings);
}

describe("settings helpers", () => {
  it.each([
    ["json", true],
    ["har", true],
    ["HAR", false],
    ["", false],
  ])("isExportFormat(%j) is %s", (value, expected) => expect(isExportFormat(value)).toBe(expected));

  it.each([
    ["", 0],
    ["8899", 8899],
    ["8899.5", 8899.5],
    ["-1", -1],
    ["abc", 0],
  ])("numberFromField(%j) is %s", (text, value) => expect(numberFromField(text)).toBe(value));

  it("keeps the newest confirmed record as the stored one", () => {
    const loaded = settingsRecord();
    const saves = new SaveSequencer(loaded);
    const first = saves.begin();
    const second = saves.begin();
    expect(saves.isLatest(first)).toBe(false);
    expect(saves.isLatest(second)).toBe(true);
    saves.confirmed(second, settingsRecord({ port: 2 }));
    saves.confirmed(first, settingsRecord({ port: 1 }));
    expect(saves.lastStored().port).toBe(2);
  });
});

describe("SettingsPage", () => {
  it("shows a loading panel, then the proxy section", async () => {
    const fake = installFakeShell();
    const reply: Deferred<AppSettings> = deferred();
    fake.respond("get_settings", () => reply.promise);
    render(<SettingsPage onStatusChange={vi.fn()} />);
    expect(document.querySelector("section.page .loading-panel")!.textContent).toBe("正在加载设置...");
    await act(async () => {
      reply.resolve(settingsRecord({ listenAddress: "192.168.1.9" }));
      await settle();
    });
    expect(document.querySelector("section")!.className).toBe("page settings-page settings-layout");
    expect([...document.querySelectorAll(".settings-sidebar button")].map((b) => [b.textContent, b.className])).toEqual([
      ["代理", "active"],
      ["HTTPS 证书", ""],
      ["捕获限制", ""],
      ["导出", ""],
      ["安全与隐私", ""],
    ]);
    expect(screen.getByRole("heading", { level: 2 }).textContent).toBe("代理设置");
    expect(screen.getByRole("heading", { level: 3 }).textContent).toBe("本地代理");
    expect(field("监听地址").value).toBe("192.168.1.9");
    expect(field("端口").value).toBe("8899");
    expect(field("启动时自动开启系统代理").checked).toBe(true);
    expect(document.querySelector("main#settings-form.settings-content")).not.toBeNull();
    expect(notice()).toBeNull();
  });

  it("shows only the error notice when loading fails", async () => {
    const fake = installFakeShell({ responders: { get_settings: () => Promise.reject("poisoned lock: another task failed inside") } });
    await renderSettings(fake);
    const box = document.querySelector("section.page")!;
    expect(box.children).toHaveLength(1);
    expect(box.firstElementChild!.className).toBe("notice error");
    expect(box.textContent).toBe("加载设置失败：poisoned lock: another task failed inside");
  });

  it("saves the whole record at every change and shows the stored reply", async () => {
    const core = coreSettings();
    const fake = installFakeShell({ responders: { get_settings: core.get, update_settings: core.update } });
    await renderSettings(fake);
    fireEvent.change(field("监听地址"), { target: { value: "  10.0.0.2 " } });
    await act(() => settle());
    expect(updates(fake).at(-1)).toEqual(settingsRecord({ listenAddress: "  10.0.0.2 " }));
    expect(notice()).toBe("设置已保存");
    expect(document.querySelector(".settings-message")!.className).toBe("notice info compact settings-message");

    fireEvent.change(field("监听地址"), { target: { value: "" } });
    await act(() => settle());
    expect(core.get().listenAddress).toBe("");

    fireEvent.click(field("启动时自动开启系统代理"));
    await act(() => settle());
    expect(core.get().autoEnableSystemProxy).toBe(false);
    expect(Object.keys(updates(fake).at(-1)!)).toEqual([
      "listenAddress",
      "port",
      "maxBodySizeKb",
      "autoEnableSystemProxy",
      "restoreProxyOnExit",
      "defaultExportFormat",
    ]);
  });

  it("saves port 0 for an emptied field and shows 0", async () => {
    const core = coreSettings();
    const fake = installFakeShell({ responders: { get_settings: core.get, update_settings: core.update } });
    await renderSettings(fake);
    fireEvent.change(field("端口"), { target: { value: "" } });
    await act(() => settle());
    expect(updates(fake).at(-1)!.port).toBe(0);
    expect(field("端口").value).toBe("0");
  });

  it.each(["70000", "8899.5", "-1"])("refuses port %s and goes back to the stored port", async (typed) => {
    const core = coreSettings(settingsRecord({ port: 9000 }));
    const fake = installFakeShell({ responders: { get_settings: core.get, update_settings: core.update } });
    const pending: Deferred<unknown>[] = [];
    fake.respond("update_settings", (args) => {
      const d = deferred<unknown>();
      pending.push(d);
      return d.promise.then(() => core.update(args));
    });
    await renderSettings(fake);
    fireEvent.change(field("端口"), { target: { value: typed } });
    expect(field("端口").value).toBe(typed);
    await act(async () => {
      pending[0].resolve(null);
      await settle();
    });
    expect(field("端口").value).toBe("9000");
    expect(notice()).toMatch(/^保存设置失败：invalid args `settings` for command `update_settings`/);
  });

  it("accepts 70000 as the body size", async () => {
    const core = coreSettings();
    const fake = installFakeShell({ responders: { get_settings: core.get, update_settings: core.update } });
    await renderSettings(fake);
    fireEvent.click(screen.getByRole("button", { name: "捕获限制" }));
    fireEvent.change(field("最大 Body 捕获大小 KB"), { target: { value: "70000" } });
    await act(() => settle());
    expect(core.get().maxBodySizeKb).toBe(70000);
    expect(notice()).toBe("设置已保存");
  });

  it("lets only the reply to the newest edit change the form", async () => {
    const core = coreSettings();
    const { fake, pending } = heldSaves(core);
    await renderSettings(fake);
    fireEvent.change(field("端口"), { target: { value: "9" } });
    fireEvent.change(field("端口"), { target: { value: "90" } });
    fireEvent.change(field("端口"), { target: { value: "900" } });
    expect(pending).toHaveLength(3);

    // the first save is refused late: the newer edits stay on screen
    await act(async () => {
      pending[0].reply.reject("refused");
      await settle();
    });
    expect(field("端口").value).toBe("900");
    expect(notice()).toBeNull();

    // an older success does not overwrite the newer edit either
    await act(async () => {
      pending[1].reply.resolve(core.update(pending[1].args));
      await settle();
    });
    expect(field("端口").value).toBe("900");
    expect(notice()).toBeNull();

    await act(async () => {
      pending[2].reply.resolve(core.update(pending[2].args));
      await settle();
    });
    expect(field("端口").value).toBe("900");
    expect(notice()).toBe("设置已保存");
  });

  it("goes back to what the core stored when the newest save is refused", async () => {
    const core = coreSettings();
    const { fake, pending } = heldSaves(core);
    await renderSettings(fake);
    fireEvent.change(field("端口"), { target: { value: "9001" } });
    fireEvent.change(field("监听地址"), { target: { value: "bad" } });
    await act(async () => {
      pending[0].reply.resolve(core.update(pending[0].args));
      await settle();
    });
    await act(async () => {
      pending[1].reply.reject("poisoned lock: another task failed inside");
      await settle();
    });
    expect(field("监听地址").value).toBe("0.0.0.0");
    expect(field("端口").value).toBe("9001");
    expect(notice()).toBe("保存设置失败：poisoned lock: another task failed inside");
  });

  it("sends the shown settings again on 保存", async () => {
    const core = coreSettings(settingsRecord({ defaultExportFormat: "har" }));
    const fake = installFakeShell({ responders: { get_settings: core.get, update_settings: core.update } });
    await renderSettings(fake);
    fireEvent.click(screen.getByRole("button", { name: "保存" }));
    await act(() => settle());
    expect(updates(fake)).toEqual([settingsRecord({ defaultExportFormat: "har" })]);
    expect(notice()).toBe("设置已保存");
  });

  it("offers JSON and HAR-like as the export format", async () => {
    const core = coreSettings();
    const fake = installFakeShell({ responders: { get_settings: core.get, update_settings: core.update } });
    await renderSettings(fake);
    fireEvent.click(screen.getByRole("button", { name: "导出" }));
    const select = screen.getByLabelText("默认格式") as HTMLSelectElement;
    expect([...select.options].map((o) => [o.value, o.textContent])).toEqual([
      ["json", "JSON"],
      ["har", "HAR-like"],
    ]);
    fireEvent.change(select, { target: { value: "har" } });
    await act(() => settle());
    expect(core.get().defaultExportFormat).toBe("har");
  });

  it("switches sections, keeping the notice and saving nothing", async () => {
    const core = coreSettings();
    const fake = installFakeShell({ responders: { get_settings: core.get, update_settings: core.update } });
    await renderSettings(fake);
    fireEvent.click(screen.getByRole("button", { name: "保存" }));
    await act(() => settle());
    const expected = [
      ["HTTPS 证书", "HTTPS 证书", "HTTPS 证书"],
      ["捕获限制", "捕获限制", "捕获限制"],
      ["导出", "导出", "导出"],
      ["安全与隐私", "安全与隐私", "安全与隐私"],
      ["代理", "代理设置", "本地代理"],
    ];
    for (const [buttonName, heading, card] of expected) {
      fireEvent.click(screen.getByRole("button", { name: buttonName }));
      expect(screen.getByRole("heading", { level: 2 }).textContent).toBe(heading);
      expect(screen.getByRole("heading", { level: 3 }).textContent).toBe(card);
      expect(notice()).toBe("设置已保存");
    }
    expect(updates(fake)).toHaveLength(1);
    fireEvent.click(screen.getByRole("button", { name: "安全与隐私" }));
    fireEvent.click(field("退出时恢复系统代理"));
    await act(() => settle());
    expect(core.get().restoreProxyOnExit).toBe(false);
  });

  it("runs the certificate actions and hands the status up", async () => {
    const fake = installFakeShell({ responders: {
      get_settings: () => settingsRecord(),
      generate_ca: () => statusRecord({ certificateStatus: "untrusted", lastError: "Failed to generate CA: denied" }),
      install_ca: () => statusRecord({ certificateStatus: "trusted" }),
      reset_ca: () => statusRecord({ certificateStatus: "missing" }),
    } });
    const onStatusChange = vi.fn<(status: AppStatus) => void>();
    await renderSettings(fake, onStatusChange);
    fireEvent.click(screen.getByRole("button", { name: "HTTPS 证书" }));
    expect(document.querySelector(".settings-section-card p")!.textContent).toBe("安装或信任本地 CA 前必须由用户确认。重置 CA 会让旧证书失效。");
    expect([...document.querySelectorAll(".settings-action-row button")].map((b) => [b.textContent, b.className])).toEqual([
      ["生成 CA", "secondary-button compact-button"],
      ["安装 / 信任", "primary-button compact-button"],
      ["重置", "secondary-button compact-button"],
    ]);
    fireEvent.click(screen.getByRole("button", { name: "生成 CA" }));
    await act(() => settle());
    expect(notice()).toBe("证书状态已更新");
    expect(onStatusChange).toHaveBeenLastCalledWith(expect.objectContaining({ lastError: "Failed to generate CA: denied" }));
    fireEvent.click(screen.getByRole("button", { name: "重置" }));
    await act(() => settle());
    expect(notice()).toBe("CA 已重置");
    fireEvent.click(screen.getByRole("button", { name: "安装 / 信任" }));
    await act(() => settle());
    expect(onStatusChange.mock.calls.map(([s]) => s.certificateStatus)).toEqual(["untrusted", "missing", "trusted"]);

    fake.respond("reset_ca", () => Promise.reject("poisoned lock: another task failed inside"));
    fireEvent.click(screen.getByRole("button", { name: "重置" }));
    await act(() => settle());
    expect(notice()).toBe("证书操作失败：poisoned lock: another task failed inside");
    expect(onStatusChange).toHaveBeenCalledTimes(3);
  });

  it("works on the preview values outside the shell", async () => {
    await renderSettings();
    expect(field("监听地址").value).toBe("0.0.0.0");
    expect(field("启动时自动开启系统代理").checked).toBe(false);
    fireEvent.change(field("端口"), { target: { value: "8080" } });
    await act(() => settle());
    expect(field("端口").value).toBe("8080");
    expect(notice()).toBe("设置已保存");
  });

  it("ignores replies that arrive after the page is gone", async () => {
    const fake = installFakeShell({ responders: { get_settings: () => settingsRecord() } });
    const reply: Deferred<unknown> = deferred();
    fake.respond("update_settings", () => reply.promise);
    const { view } = await renderSettings(fake);
    fireEvent.change(field("端口"), { target: { value: "1" } });
    view.unmount();
    reply.reject("late");
    await settle();
  });
});
