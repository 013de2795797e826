// Stand-ins for the core when the interface is opened in a plain browser.
// They are constants: no call outside the shell changes them.

import { summaryFromDetail } from "../lib/workspace/cells";
import { matchesFilter } from "../lib/workspace/filter";
import type { AppSettings, AppStatus, MobileSetupInfo, SessionDetail, SessionFilter, SessionSummary } from "./types";

export const previewStatus: AppStatus = Object.freeze({
  captureStatus: "stopped",
  proxyStatus: "disabled",
  certificateStatus: "untrusted",
  port: 8899,
  sessionCount: 3,
});

export const previewSettings: AppSettings = Object.freeze({
  listenAddress: "0.0.0.0",
  port: 8899,
  maxBodySizeKb: 512,
  autoEnableSystemProxy: false,
  restoreProxyOnExit: true,
  defaultExportFormat: "json",
});

const previewLanHost = "192.168.1.23";

export const previewMobileSetup: MobileSetupInfo = Object.freeze({
  host: previewLanHost,
  port: 8899,
  certUrl: `http://${previewLanHost}:8899/cert`,
});

const apiHost = "api.example.com";
const authHost = "auth.example.net";

function pretty(value: unknown): string {
  return JSON.stringify(value, null, 2);
}

export const previewSessions: readonly SessionDetail[] = Object.freeze([
  {
    id: "1",
    method: "GET",
    status: 200,
    scheme: "HTTPS",
    host: apiHost,
    path: "/v1/users?page=1",
    contentType: "application/json",
    size: 1842,
    durationMs: 126,
    startedAt: "10:24:12",
    decrypted: true,
    url: `https://${apiHost}/v1/users?page=1`,
    remoteAddress: "203.0.113.10:443",
    requestHeaders: [
      { name: "accept", value: "application/json" },
      { name: "user-agent", value: "Nimbrel Demo Browser" },
    ],
    responseHeaders: [
      { name: "content-type", value: "application/json" },
      { name: "cache-control", value: "no-cache" },
    ],
    requestBodyKind: "empty",
    requestBody: "",
    responseBodyKind: "json",
    responseBody: pretty({ users: [{ id: 1, name: "Lin Chen" }] }),
  },
  {
    id: "2",
    method: "POST",
    status: 201,
    scheme: "HTTPS",
    host: apiHost,
    path: "/v1/orders",
    contentType: "application/json",
    size: 920,
    durationMs: 238,
    startedAt: "10:24:18",
    decrypted: true,
    url: `https://${apiHost}/v1/orders`,
    remoteAddress: "203.0.113.10:443",
    requestHeaders: [{ name: "content-type", value: "application/json" }],
    responseHeaders: [{ name: "content-type", value: "application/json" }],
    requestBodyKind: "json",
    requestBody: pretty({ sku: "demo", quantity: 1 }),
    responseBodyKind: "json",
    responseBody: pretty({ orderId: "ord_123", status: "created" }),
  },
  {
    id: "3",
    method: "GET",
    status: null,
    scheme: "HTTPS",
    host: authHost,
    path: "/secure",
    contentType: "unknown",
    size: 0,
    durationMs: null,
    startedAt: "10:24:25",
    decrypted: false,
    url: `https://${authHost}/secure`,
    remoteAddress: "198.51.100.24:443",
    requestHeaders: [],
    responseHeaders: [],
    requestBodyKind: "empty",
    requestBody: "",
    responseBodyKind: "empty",
    responseBody: "",
  },
] satisfies SessionDetail[]);

/** A list row from a full record, as the core lists it (an `error` key stays where a record has one). */
export function toSessionSummary(detail: SessionDetail): SessionSummary {
  const row: SessionSummary = summaryFromDetail(detail);
  if ("error" in detail) row.error = detail.error;
  return row;
}

/** The preview sessions that pass the filter, oldest first, as list rows. */
export function previewSessionList(filter: SessionFilter): SessionSummary[] {
  return previewSessions.map(toSessionSummary).filter((row) => matchesFilter(row, filter));
}

/** The preview record with that id, else the first one; whole, not reduced. */
export function previewSessionDetail(id: string): SessionDetail {
  const found = previewSessions.find((session) => session.id === id) ?? previewSessions[0];
  return JSON.parse(JSON.stringify(found)) as SessionDetail;
}
