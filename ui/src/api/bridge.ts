// The desktop shell injects one global object before any page script runs.
// Everything that talks to it lives in this file.

export interface ShellEventMessage<T = unknown> {
  event: string;
  id: number;
  payload: T;
}

export interface ShellBridge {
  /** Resolves with the command's reply; rejects with the error text (a plain string). */
  invoke(cmd: string, args: object): Promise<unknown>;
  /** Registers a page function the shell may call; returns its callback id. */
  transformCallback(fn: (payload: never) => void, once?: boolean): number;
  unregisterCallback(id: number): void;
}

declare global {
  interface Window {
    __NIMBREL_IPC__?: ShellBridge;
  }
}

function bridge(): ShellBridge | undefined {
  if (typeof window === "undefined") {
    return undefined;
  }
  return window.__NIMBREL_IPC__;
}

/** True when the page runs inside the desktop shell. Checked anew at each call. */
export function isShell(): boolean {
  const found = bridge();
  return found !== undefined && found !== null;
}

/**
 * Sends a command straight to the shell. Only for callers that have already
 * asked `isShell()`; everything else goes through the command wrappers.
 */
export function invoke<T>(cmd: string, args?: object): Promise<T> {
  const found = bridge();
  if (!found) {
    return Promise.reject("desktop shell is not available");
  }
  try {
    return found.invoke(cmd, args ?? {}) as Promise<T>;
  } catch (error) {
    // A bridge that throws instead of rejecting still reaches the caller as a rejection.
    return Promise.reject(error);
  }
}

/** Inside the shell, the command's reply or rejection unchanged; outside, the preview value. */
export function invokeOrFallback<T>(cmd: string, args: object | undefined, preview: T): Promise<T> {
  if (isShell()) {
    return invoke<T>(cmd, args ?? {});
  }
  return Promise.resolve(preview);
}

export type Unsubscribe = () => Promise<void>;

/**
 * Subscribes to an event emitted to any target. Resolves to a function that
 * ends the subscription: the handler goes quiet at once, before the shell has
 * confirmed the unlisten.
 */
export async function listenEvent<T>(event: string, handler: (message: ShellEventMessage<T>) => void): Promise<Unsubscribe> {
  const shell = bridge();
  if (!shell) {
    throw "desktop shell is not available";
  }
  let active = true;
  const callbackId = shell.transformCallback(((message: ShellEventMessage<T>) => {
    if (active) {
      handler(message);
    }
  }) as (payload: never) => void, false);
  let eventId: number;
  try {
    eventId = await invoke<number>("plugin:event|listen", {
      event,
      target: { kind: "Any" },
      handler: callbackId,
    });
  } catch (error) {
    active = false;
    shell.unregisterCallback(callbackId);
    throw error;
  }
  return async () => {
    if (!active) {
      return;
    }
    active = false;
    shell.unregisterCallback(callbackId);
    await unlistenEvent(event, eventId);
  };
}

export function unlistenEvent(event: string, eventId: number): Promise<void> {
  return invoke<void>("plugin:event|unlisten", { event, eventId });
}
