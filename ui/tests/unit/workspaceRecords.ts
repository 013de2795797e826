// Session records for workspace tests, in the form the core sends them.

import type { SessionDetail } from "../../src/api/types";
import { sessionRecord } from "../support/fakeShell.js";

export function detail(id: string, changes: Partial<SessionDetail> = {}): SessionDetail {
  const host = changes.host ?? "api.example.test";
  const path = changes.path ?? `/items/${id}`;
  return sessionRecord({
    id,
    host,
    path,
    size: 128,
    durationMs: 12,
    startedAt: "10:00:00",
    url: `https://${host}${path}`,
    remoteAddress: "127.0.0.1:50000",
    responseBody: '{"ok":true}',
    ...changes,
  });
}

export function summary(id: string, changes: Partial<SessionDetail> = {}) {
  const full = detail(id, changes);
  return {
    id: full.id,
    method: full.method,
    status: full.status,
    scheme: full.scheme,
    host: full.host,
    path: full.path,
    contentType: full.contentType,
    size: full.size,
    durationMs: full.durationMs,
    startedAt: full.startedAt,
    decrypted: full.decrypted,
  };
}
