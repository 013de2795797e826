import type { AppSettings, AppStatus } from "../../../src/api/types";

export function statusRecord(changes: Partial<AppStatus> = {}): AppStatus {
  return {
    captureStatus: "stopped",
    proxyStatus: "disabled",
    certificateStatus: "untrusted",
    port: 8899,
    sessionCount: 0,
    lastError: null,
    ...changes,
  };
}

export function settingsRecord(changes: Partial<AppSettings> = {}): AppSettings {
  return {
    listenAddress: "0.0.0.0",
    port: 8899,
    maxBodySizeKb: 512,
    autoEnableSystemProxy: true,
    restoreProxyOnExit: true,
    defaultExportFormat: "json",
    ...changes,
  };
}

/** Lets pending promise callbacks run. */
export async function settle(rounds = 5): Promise<void> {
  for (let i = 0; i < rounds; i += 1) {
    await Promise.resolve();
  }
}

export interface Deferred<T> {
  promise: Promise<T>;
  resolve: (value: T) => void;
  reject: (reason: unknown) => void;
}

export function deferred<T>(): Deferred<T> {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}
