// How one captured exchange reads in the list.

import type { SessionSummary } from "../../api/types";

export type RowLook = Pick<SessionSummary, "status" | "decrypted" | "scheme">;

export function rowClassName(row: RowLook): string {
  if (row.status !== null && row.status !== undefined && row.status >= 400) return "error-row";
  if (!row.decrypted && row.scheme === "HTTPS") return "warning-row";
  return "";
}

export function statusText(row: Pick<SessionSummary, "status" | "decrypted">): string {
  if (row.status !== null && row.status !== undefined) return String(row.status);
  return row.decrypted ? "-" : "未解密";
}

export function summaryFromDetail<T extends SessionSummary>(detail: T): SessionSummary {
  return {
    id: detail.id,
    method: detail.method,
    status: detail.status,
    scheme: detail.scheme,
    host: detail.host,
    path: detail.path,
    contentType: detail.contentType,
    size: detail.size,
    durationMs: detail.durationMs,
    startedAt: detail.startedAt,
    decrypted: detail.decrypted,
  };
}

/** Whether two records of one exchange read the same in the list: every field a row shows. */
export function sameSummary(a: SessionSummary, b: SessionSummary): boolean {
  return (
    a === b ||
    (a.id === b.id &&
      a.method === b.method &&
      a.status === b.status &&
      a.scheme === b.scheme &&
      a.host === b.host &&
      a.path === b.path &&
      a.contentType === b.contentType &&
      a.size === b.size &&
      a.durationMs === b.durationMs &&
      a.startedAt === b.startedAt &&
      a.decrypted === b.decrypted)
  );
}

/**
 * Whether a value from the shell has the text fields the list relies on. A
 * record that does not is left out rather than breaking the whole list.
 */
export function isSessionRow(value: unknown): value is SessionSummary {
  if (value === null || typeof value !== "object") return false;
  const record = value as Record<string, unknown>;
  return (
    typeof record.id === "string" &&
    typeof record.method === "string" &&
    typeof record.host === "string" &&
    typeof record.path === "string" &&
    typeof record.scheme === "string" &&
    typeof record.contentType === "string" &&
    typeof record.startedAt === "string"
  );
}
