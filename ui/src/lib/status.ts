import type { AppStatus } from "../api/types";

/** Whether two status records show the same: every field the pages read is equal. */
export function sameStatus(a: AppStatus, b: AppStatus): boolean {
  return (
    a.captureStatus === b.captureStatus &&
    a.proxyStatus === b.proxyStatus &&
    a.certificateStatus === b.certificateStatus &&
    a.port === b.port &&
    a.sessionCount === b.sessionCount &&
    (a.lastError ?? null) === (b.lastError ?? null)
  );
}
