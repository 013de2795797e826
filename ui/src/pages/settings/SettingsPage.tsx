import { useState } from "react";
import type { AppSettings, AppStatus } from "../../api";
import { PageLoadState } from "../../components/PageLoadState";
import { settingsSections, type SettingsSection } from "./settingsForm";
import { SettingsSectionFields } from "./SettingsSectionFields";
import { useSettingsForm } from "./useSettingsForm";
import "./SettingsPage.css";

export interface SettingsPageProps {
  onStatusChange: (status: AppStatus) => void;
}

export function SettingsPage({ onStatusChange }: SettingsPageProps) {
  const [section, setSection] = useState<SettingsSection>("proxy");
  const { settings, loadError, notice, save, runCertificateAction } = useSettingsForm(onStatusChange);

  if (loadError !== null || settings === null) {
    return <PageLoadState failure={loadError} loadingText="正在加载设置..." />;
  }

  const current = settingsSections.find((entry) => entry.key === section) ?? settingsSections[0];
  const change = (changes: Partial<AppSettings>) => save({ ...settings, ...changes });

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
          <SettingsSectionFields
            section={section}
            settings={settings}
            onChange={change}
            onCertificateAction={runCertificateAction}
          />
        </section>
      </main>
    </section>
  );
}

export default SettingsPage;
