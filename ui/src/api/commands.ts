// One wrapper per command of the core. Inside the shell each sends its command
// and passes the reply or the rejection on unchanged; outside it resolves with
// a preview value. Nothing here catches, converts or logs a failure.

import { invokeOrFallback, isShell, listenEvent, type Unsubscribe } from "./bridge";
import {
  previewMobileSetup,
  previewSessionDetail,
  previewSessionList,
  previewSettings,
  previewStatus,
} from "./preview";
import type { AppSettings, AppStatus, MobileSetupInfo, SessionDetail, SessionFilter, SessionSummary } from "./types";

export const captureEvents = Object.freeze({
  sessionCreated: "capture://session-created",
  sessionUpdated: "capture://session-updated",
  statusChanged: "capture://status-changed",
} as const);

function statusWith(changes: Partial<AppStatus>): AppStatus {
  return { ...previewStatus, ...changes };
}

export function getAppStatus(): Promise<AppStatus> {
  return invokeOrFallback<AppStatus>("get_app_status", {}, { ...previewStatus });
}

export function startupTraceFromFrontend(label: string): Promise<void> {
  return invokeOrFallback<void>("startup_trace_from_frontend", { label }, undefined);
}

export function startCapture(): Promise<AppStatus> {
  return invokeOrFallback<AppStatus>("start_capture", {}, statusWith({ captureStatus: "running", proxyStatus: "enabled" }));
}

export function stopCapture(): Promise<AppStatus> {
  return invokeOrFallback<AppStatus>("stop_capture", {}, { ...previewStatus });
}

export function listSessions(filter: SessionFilter): Promise<SessionSummary[]> {
  return invokeOrFallback<SessionSummary[]>("list_sessions", { filter }, previewSessionList(filter));
}

export function getSessionDetail(id: string): Promise<SessionDetail> {
  return invokeOrFallback<SessionDetail>("get_session_detail", { id }, previewSessionDetail(id));
}

export function clearSessions(): Promise<AppStatus> {
  return invokeOrFallback<AppStatus>("clear_sessions", {}, statusWith({ sessionCount: 0 }));
}

export function exportSessions(ids: string[], format: string, path: string): Promise<string> {
  return invokeOrFallback<string>("export_sessions", { options: { ids, format, path } }, path);
}

export function getMobileSetupInfo(): Promise<MobileSetupInfo> {
  return invokeOrFallback<MobileSetupInfo>("get_mobile_setup_info", {}, { ...previewMobileSetup });
}

export function getSettings(): Promise<AppSettings> {
  return invokeOrFallback<AppSettings>("get_settings", {}, { ...previewSettings });
}

export function updateSettings(settings: AppSettings): Promise<AppSettings> {
  return invokeOrFallback<AppSettings>("update_settings", { settings }, settings);
}

export function generateCa(): Promise<AppStatus> {
  return invokeOrFallback<AppStatus>("generate_ca", {}, statusWith({ certificateStatus: "untrusted" }));
}

export function installCa(): Promise<AppStatus> {
  return invokeOrFallback<AppStatus>("install_ca", {}, statusWith({ certificateStatus: "trusted" }));
}

export function resetCa(): Promise<AppStatus> {
  return invokeOrFallback<AppStatus>("reset_ca", {}, statusWith({ certificateStatus: "missing" }));
}

function subscribe<T>(event: string, handler: (payload: T) => void): Promise<Unsubscribe> {
  if (!isShell()) {
    return Promise.resolve(async () => {});
  }
  return listenEvent<T>(event, (message) => handler(message.payload));
}

export function subscribeSessionCreated(handler: (session: SessionDetail) => void): Promise<Unsubscribe> {
  return subscribe(captureEvents.sessionCreated, handler);
}

export function subscribeSessionUpdated(handler: (session: SessionDetail) => void): Promise<Unsubscribe> {
  return subscribe(captureEvents.sessionUpdated, handler);
}

export function subscribeStatusChanged(handler: (status: AppStatus) => void): Promise<Unsubscribe> {
  return subscribe(captureEvents.statusChanged, handler);
}
