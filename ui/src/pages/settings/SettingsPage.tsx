import { useEffect, useRef, useState, type ReactNode } from "react";
import {
  errorText,
  generateCa,
  getSettings,
  installCa,
  resetCa,
  updateSettings,
  type AppSettings,
  type AppStatus,
} from "../../api";
import { isExportFormat, numberFromField, SaveSequencer, settingsSections, type SettingsSection } from "./settingsForm";
import "./SettingsPage.css";

export interface SettingsPageProps {
  onStatusChange: (status: AppStatus) => void;
}

type CertificateAction = "generate" | "install" | "reset";

const certificateActions: readonly {
  key: CertificateAction;
  label: string;
  className: string;
  run: () => Promise<AppStatus>;
  notice: string;
}[] = [
  { key: "generate", label: "生成 CA", className: "secondary-button compact-button", run: generateCa, notice: "证书状态已更新" },
  { key: "install", label: "安装 / 信任", className: "primary-button compact-button", run: installCa, notice: "证书状态已更新" },
  { key: "reset", label: "重置", className: "secondary-button compact-button", run: resetCa, notice: "CA 已重置" },
];

export function SettingsPage({ onStatusChange }: SettingsPageProps) {
  const [settings, setSettings] = useState<AppSettings | null>(null);
  const [section, setSection] = useState<SettingsSection>("proxy");
  const [notice, setNotice] = useState("");
  const [loadError, setLoadError] = useState<string | null>(null);
  const sequencer = useRef<SaveSequencer | null>(null);
  const mounted = useRef(false);

  useEffect(() => {
    mounted.current = true;
    getSettings().then(
      (reply) => {
        if (mounted.current) {
          sequencer.current = new SaveSequencer(reply);
          setSettings(reply);
        }
      },
      (error) => {
        if (mounted.current) {
          setLoadError(`加载设置失败：${errorText(error)}`);
        }
      },
    );
    return () => {
      mounted.current = false;
    };
  }, []);

  const save = (next: AppSettings) => {
    const saves = sequencer.current;
    if (!saves) {
      return;
    }
    const seq = saves.begin();
    setSettings(next);
    updateSettings(next).then(
      (reply) => {
        saves.confirmed(seq, reply);
        if (mounted.current && saves.isLatest(seq)) {
          setSettings(reply);
          setNotice("设置已保存");
        }
      },
      (error) => {
        if (mounted.current && saves.isLatest(seq)) {
          setSettings(saves.lastStored());
          setNotice(`保存设置失败：${errorText(error)}`);
        }
      },
    );
  };

  const runCertificateAction = (run: () => Promise<AppStatus>, successNotice: string) => {
    run().then(
      (status) => {
        onStatusChange(status);
        if (mounted.current) {
          setNotice(successNotice);
        }
      },
      (error) => {
        if (mounted.current) {
          setNotice(`证书操作失败：${errorText(error)}`);
        }
      },
    );
  };

  if (loadError !== null) {
    return (
      <section className="page">
        <div className="notice error">{loadError}</div>
      </section>
    );
  }
  if (settings === null) {
    return (
      <section className="page">
        <div className="loading-panel">正在加载设置...</div>
      </section>
    );
  }

  const current = settingsSections.find((entry) => entry.key === section) ?? settingsSections[0];
  const change = (changes: Partial<AppSettings>) => save({ ...settings, ...changes });

  let card: ReactNode;
  switch (section) {
    case "proxy":
      card = (
        <>
          <label>
            监听地址
            <input
              type="text"
              value={settings.listenAddress}
              onChange={(event) => change({ listenAddress: event.target.value })}
            />
          </label>
          <label>
            端口
            <input
              type="number"
              value={settings.port}
              onChange={(event) => change({ port: numberFromField(event.target.value) })}
            />
          </label>
          <label className="switch-row">
            <input
              type="checkbox"
              checked={settings.autoEnableSystemProxy}
              onChange={(event) => change({ autoEnableSystemProxy: event.target.checked })}
            />
            启动时自动开启系统代理
          </label>
        </>
      );
      break;
    case "certificate":
      card = (
        <>
          <p>安装或信任本地 CA 前必须由用户确认。重置 CA 会让旧证书失效。</p>
          <div className="settings-action-row">
            {certificateActions.map((action) => (
              <button
                key={action.key}
                type="button"
                className={action.className}
                onClick={() => runCertificateAction(action.run, action.notice)}
              >
                {action.label}
              </button>
            ))}
          </div>
        </>
      );
      break;
    case "capture":
      card = (
        <label>
          最大 Body 捕获大小 KB
          <input
            type="number"
            value={settings.maxBodySizeKb}
            onChange={(event) => change({ maxBodySizeKb: numberFromField(event.target.value) })}
          />
        </label>
      );
      break;
    case "export":
      card = (
        <label>
          默认格式
          <select
            value={settings.defaultExportFormat}
            onChange={(event) => {
              if (isExportFormat(event.target.value)) {
                change({ defaultExportFormat: event.target.value });
              }
            }}
          >
            <option value="json">JSON</option>
            <option value="har">HAR-like</option>
          </select>
        </label>
      );
      break;
    case "privacy":
      card = (
        <label className="switch-row">
          <input
            type="checkbox"
            checked={settings.restoreProxyOnExit}
            onChange={(event) => change({ restoreProxyOnExit: event.target.checked })}
          />
          退出时恢复系统代理
        </label>
      );
      break;
  }

  return (
    <section className="page settings-page settings-layout">
      <aside className="settings-sidebar">
        <h1>设置</h1>
        {settingsSections.map((entry) => (
          <button
            key={entry.key}
            type="button"
            className={entry.key === section ? "active" : undefined}
            onClick={() => setSection(entry.key)}
          >
            {entry.button}
          </button>
        ))}
      </aside>
      <main className="settings-content" id="settings-form">
        <div className="settings-heading">
          <div>
            <h2>{current.heading}</h2>
            <p>管理 Nimbrel Capture 的本地代理、证书和数据行为。</p>
          </div>
          <div className="page-actions settings-inline-actions">
            <button type="button" className="primary-button compact-button" onClick={() => save(settings)}>
              保存
            </button>
          </div>
        </div>
        {notice !== "" && <div className="notice info compact settings-message">{notice}</div>}
        <section className="settings-section-card">
          <h3>{current.card}</h3>
          {card}
        </section>
      </main>
    </section>
  );
}

export default SettingsPage;
