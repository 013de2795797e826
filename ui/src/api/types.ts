// Records exchanged with the core. Keys are those the core sends (camelCase).

export type CaptureStatus = "stopped" | "running";
export type ProxyStatus = "disabled" | "enabled" | "error";
/** "unknown" is only the interface's own value before the core's first reply. */
export type CertificateStatus = "missing" | "untrusted" | "trusted" | "unknown";

export interface AppStatus {
  captureStatus: CaptureStatus;
  proxyStatus: ProxyStatus;
  certificateStatus: CertificateStatus;
  port: number;
  sessionCount: number;
  /** Always present (null when absent) in records from the core; absent in the start value. */
  lastError?: string | null;
}

export interface AppSettings {
  listenAddress: string;
  port: number;
  maxBodySizeKb: number;
  autoEnableSystemProxy: boolean;
  restoreProxyOnExit: boolean;
  /** "json" or "har" as the interface saves it; the core stores any text it is given. */
  defaultExportFormat: string;
}

export type BodyKind = "json" | "text" | "binary" | "truncated" | "empty";

export interface HeaderEntry {
  name: string;
  value: string;
}

export interface SessionSummary {
  id: string;
  method: string;
  status: number | null;
  scheme: string;
  host: string;
  path: string;
  contentType: string;
  size: number;
  durationMs: number | null;
  startedAt: string;
  decrypted: boolean;
  error?: string | null;
}

export interface SessionDetail extends SessionSummary {
  url: string;
  remoteAddress: string;
  requestHeaders: HeaderEntry[];
  responseHeaders: HeaderEntry[];
  requestBodyKind: BodyKind;
  requestBody: string;
  responseBodyKind: BodyKind;
  responseBody: string;
  error?: string | null;
}

export interface SessionFilter {
  query: string;
  method: string;
  statusGroup: string;
  scheme: string;
  type?: string;
}

export interface ExportOptions {
  ids: string[];
  format: string;
  path: string;
}

export interface MobileSetupInfo {
  host: string;
  port: number;
  certUrl: string;
}
