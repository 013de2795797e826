// Where an export goes: the shell's save dialog, or a fixed path when the
// interface runs in a plain browser for preview work.

import { invoke, isShell } from "../../api/bridge";

export function exportFileName(format: string): string {
  return `nimbrel-capture.${format}`;
}

export function exportDialogOptions(format: string) {
  return {
    defaultPath: exportFileName(format),
    filters: [{ name: format === "har" ? "HAR 文件" : "JSON 文件", extensions: [format] }],
  };
}

/** The chosen path, or null when the user cancels the dialog. */
export async function chooseExportPath(format: string): Promise<string | null> {
  if (!isShell()) return `/tmp/${exportFileName(format)}`;
  const chosen = await invoke<string | null>("plugin:dialog|save", {
    options: exportDialogOptions(format),
  });
  return chosen ?? null;
}
