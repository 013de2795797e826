// Local storage may be missing, disabled by policy or full; a preference that
// cannot be read or written must never break the page, so every access here
// falls back quietly.

export const COLUMN_WIDTHS_KEY = "nimbrel.captureTable.columnWidths";
export const LIST_RATIO_KEY = "nimbrel.workspace.listWidthRatio";

export function readStoredText(key: string): string | null {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

export function writeStoredText(key: string, value: string): void {
  try {
    window.localStorage.setItem(key, value);
  } catch {
    // A preference that cannot be stored only lasts until the next reload.
  }
}
