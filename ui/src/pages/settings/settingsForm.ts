import type { AppSettings } from "../../api";

export type SettingsSection = "proxy" | "certificate" | "capture" | "export" | "privacy";

export const settingsSections: readonly { key: SettingsSection; button: string; heading: string; card: string }[] = [
  { key: "proxy", button: "代理", heading: "代理设置", card: "本地代理" },
  { key: "certificate", button: "HTTPS 证书", heading: "HTTPS 证书", card: "HTTPS 证书" },
  { key: "capture", button: "捕获限制", heading: "捕获限制", card: "捕获限制" },
  { key: "export", button: "导出", heading: "导出", card: "导出" },
  { key: "privacy", button: "安全与隐私", heading: "安全与隐私", card: "安全与隐私" },
];

export function isExportFormat(value: string): boolean {
  return value === "json" || value === "har";
}

/** A number field's value as sent: empty or unreadable text gives 0; range checks are the core's. */
export function numberFromField(text: string): number {
  const value = Number(text);
  return Number.isNaN(value) ? 0 : value;
}

/**
 * Orders overlapping saves. Every change sends the whole record at once without
 * waiting for the reply before; only the reply to the newest save may change
 * the form, so a late answer to an older save never undoes a newer edit. A
 * refused newest save goes back to what the core holds: the newest record it
 * confirmed (or the loaded one), since that is what is stored.
 */
export class SaveSequencer {
  private latest = 0;
  private storedSeq = 0;
  private stored: AppSettings;

  constructor(loaded: AppSettings) {
    this.stored = loaded;
  }

  begin(): number {
    this.latest += 1;
    return this.latest;
  }

  isLatest(seq: number): boolean {
    return seq === this.latest;
  }

  confirmed(seq: number, reply: AppSettings): void {
    if (seq > this.storedSeq) {
      this.storedSeq = seq;
      this.stored = reply;
    }
  }

  lastStored(): AppSettings {
    return this.stored;
  }
}
