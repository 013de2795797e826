// Session records for workspace tests, in the form the core sends them.

import type { SessionDetail } from "../../src/api/types";

export function detail(id: string, changes: Partial<SessionDetail> = {}): SessionDetail {
  const host = changes.host ?? "api.example.test";
  const path = changes.path ?? `/items/${id}`;
  return {
    id,
    method: "GET",
    status: 200,
    scheme: "HTTPS",
    host,
    path,
    contentType: "application/json",
    size: 128,
    durationMs: 12,
    startedAt: "10:00:00",
    decrypted: true,
    url: `https://${host}${path}`,
    remoteAddress: "127.0.0.1:50000",
    requestHeaders: [{ name: "accept", value: "*/*" }],
    responseHeaders: [{ name: "content-type", value: "application/json" }],
    requestBodyKind: "empty",
    requestBody: "",
    responseBodyKind: "json",
    responseBody: '{"ok":true}',
    error: null,
    ...changes,
  };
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
