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

type NumberSetting = "port" | "maxBodySizeKb";
type SwitchSetting = "autoEnableSystemProxy" | "restoreProxyOnExit";

interface FieldProps<K extends keyof AppSettings> {
  label: string;
  name: K;
  settings: AppSettings;
  onChange: (changes: Partial<AppSettings>) => void;
}

/** The change of one setting, as the form takes it. */
function changeOf<K extends keyof AppSettings>(name: K, value: AppSettings[K]): Partial<AppSettings> {
  const changes: Partial<AppSettings> = {};
  changes[name] = value;
  return changes;
}

function NumberField({ label, name, settings, onChange }: FieldProps<NumberSetting>) {
  return (
    <label>
      {label}
      <input
        type="number"
        value={settings[name]}
        onChange={(event) => onChange(changeOf(name, numberFromField(event.target.value)))}
      />
    </label>
  );
}

function SwitchField({ label, name, settings, onChange }: FieldProps<SwitchSetting>) {
  return (
    <label className="switch-row">
      <input type="checkbox" checked={settings[name]} onChange={(event) => onChange(changeOf(name, event.target.checked))} />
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
          <NumberField label="端口" name="port" settings={settings} onChange={onChange} />
          <SwitchField label="启动时自动开启系统代理" name="autoEnableSystemProxy" settings={settings} onChange={onChange} />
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
      return <NumberField label="最大 Body 捕获大小 KB" name="maxBodySizeKb" settings={settings} onChange={onChange} />;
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
      return <SwitchField label="退出时恢复系统代理" name="restoreProxyOnExit" settings={settings} onChange={onChange} />;
  }
}

export default SettingsSectionFields;
