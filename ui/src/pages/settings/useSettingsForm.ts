import { useEffect, useRef, useState } from "react";
import { errorText, getSettings, updateSettings, type AppSettings, type AppStatus } from "../../api";
import { SaveSequencer } from "./settingsForm";

export interface SettingsForm {
  /** The record shown, or null until the load has answered. */
  settings: AppSettings | null;
  /** The failure text of the load, or null. */
  loadError: string | null;
  /** The page's one notice; empty when there is none. */
  notice: string;
  /** Shows `next` at once and sends it whole (see SaveSequencer). */
  save: (next: AppSettings) => void;
  /** Runs one certificate command and hands its status up. */
  runCertificateAction: (run: () => Promise<AppStatus>, successNotice: string) => void;
}

/** The settings as loaded from the core, with their saves and the page's notice. */
export function useSettingsForm(onStatusChange: (status: AppStatus) => void): SettingsForm {
  const [settings, setSettings] = useState<AppSettings | null>(null);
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

  return { settings, loadError, notice, save, runCertificateAction };
}
