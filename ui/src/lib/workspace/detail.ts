// Pure helpers of the session detail panel.

import type { HeaderEntry } from "../../api/types";

export function statusBadgeTone(status: number | null): string {
  if (status === null || status === undefined) return "status-badge-info";
  if (status >= 400) return "status-badge-error";
  if (status >= 300) return "status-badge-info";
  return "status-badge-ready";
}

export function headersToText(headers: readonly HeaderEntry[]): string {
  return headers.map((header) => `${header.name}: ${header.value}`).join("\n");
}

export function copyHeaders(headers: readonly HeaderEntry[]): void {
  const clipboard = typeof navigator === "undefined" ? undefined : navigator.clipboard;
  if (!clipboard || typeof clipboard.writeText !== "function") return;
  try {
    // A refused clipboard write is not reported; it must not surface as an
    // unhandled rejection either.
    clipboard.writeText(headersToText(headers)).catch(() => undefined);
  } catch {
    // Some web views throw synchronously when the page lacks focus.
  }
}
