import { generateCa, installCa, resetCa, type AppSettings, type AppStatus } from "../../api";
import { isExportFormat, numberFromField, type SettingsSection } from "./settingsForm";

export interface SettingsSectionFieldsProps {
  section: SettingsSection;
  settings: AppSettings;
  /** A field was edited: the changed keys, to be saved with the rest. */
  onChange: (changes: Partial<AppSettings>) => void;
  onCertificateAction: (run: () => Promise<AppStatus>, successNotice: string) => void;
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

function NumberField({ label, value, onChange }: { label: string; value: number; onChange: (value: number) => void }) {
  return (
    <label>
      {label}
      <input type="number" value={value} onChange={(event) => onChange(numberFromField(event.target.value))} />
    </label>
  );
}

function SwitchField({ label, checked, onChange }: { label: string; checked: boolean; onChange: (on: boolean) => void }) {
  return (
    <label className="switch-row">
      <input type="checkbox" checked={checked} onChange={(event) => onChange(event.target.checked)} />
      {label}
    </label>
  );
}

/** The fields of one settings section, each edit saved at once. */
export function SettingsSectionFields({ section, settings, onChange, onCertificateAction }: SettingsSectionFieldsProps) {
  switch (section) {
    case "proxy":
      return (
        <>
          <label>
            监听地址
            <input
              type="text"
              value={settings.listenAddress}
              onChange={(event) => onChange({ listenAddress: event.target.value })}
            />
          </label>
          <NumberField label="端口" value={settings.port} onChange={(port) => onChange({ port })} />
          <SwitchField
            label="启动时自动开启系统代理"
            checked={settings.autoEnableSystemProxy}
            onChange={(autoEnableSystemProxy) => onChange({ autoEnableSystemProxy })}
          />
        </>
      );
    case "certificate":
      return (
        <>
          <p>安装或信任本地 CA 前必须由用户确认。重置 CA 会让旧证书失效。</p>
          <div className="settings-action-row">
            {certificateActions.map((action) => (
              <button
                key={action.key}
                type="button"
                className={action.className}
                onClick={() => onCertificateAction(action.run, action.notice)}
              >
                {action.label}
              </button>
            ))}
          </div>
        </>
      );
    case "capture":
      return (
        <NumberField
          label="最大 Body 捕获大小 KB"
          value={settings.maxBodySizeKb}
          onChange={(maxBodySizeKb) => onChange({ maxBodySizeKb })}
        />
      );
    case "export":
      return (
        <label>
          默认格式
          <select
            value={settings.defaultExportFormat}
            onChange={(event) => {
              if (isExportFormat(event.target.value)) {
                onChange({ defaultExportFormat: event.target.value });
              }
            }}
          >
            <option value="json">JSON</option>
            <option value="har">HAR-like</option>
          </select>
        </label>
      );
    case "privacy":
      return (
        <SwitchField
          label="退出时恢复系统代理"
          checked={settings.restoreProxyOnExit}
          onChange={(restoreProxyOnExit) => onChange({ restoreProxyOnExit })}
        />
      );
  }
}

export default SettingsSectionFields;
