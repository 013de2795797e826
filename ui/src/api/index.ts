export * from "./types";
export * from "./commands";
export { invoke, invokeOrFallback, isShell, listenEvent, unlistenEvent } from "./bridge";
export type { ShellBridge, ShellEventMessage, Unsubscribe } from "./bridge";
export { previewMobileSetup, previewSessions, previewSettings, previewStatus, toSessionSummary } from "./preview";
export { errorText } from "./errors";
export { holdSubscription } from "./subscription";
