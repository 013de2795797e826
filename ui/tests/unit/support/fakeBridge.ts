// A stand-in for the desktop shell's global bridge object, installed on
// window for one test: it records every invoke, answers commands from a table
// of responders and delivers events to the page's registered callbacks.

import type { ShellBridge } from "../../../src/api/bridge";

export interface InvokeCall {
  cmd: string;
  args: Record<string, unknown>;
}

/** Answers one command: return a value or a promise; throw (or reject) to fail the call. */
export type Responder = (args: Record<string, unknown>) => unknown;

interface Listener {
  event: string;
  eventId: number;
  callbackId: number;
}

export interface FakeBridge {
  bridge: ShellBridge;
  calls: InvokeCall[];
  responders: Map<string, Responder>;
  /** Sets how a command is answered. */
  respond(cmd: string, responder: Responder): void;
  /** Delivers an event to every listener of that name; returns how many got it. */
  emit(event: string, payload: unknown): number;
  /** Event names with a listener registered right now. */
  listening(): string[];
  /** Commands called so far, by name, in order. */
  commands(): string[];
  callbacks: Map<number, (message: unknown) => void>;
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

export function installFakeBridge(initial: Record<string, Responder> = {}): FakeBridge {
  const calls: InvokeCall[] = [];
  const responders = new Map<string, Responder>(Object.entries(initial));
  const callbacks = new Map<number, (message: unknown) => void>();
  const listeners: Listener[] = [];
  let nextCallbackId = 1;
  let nextEventId = 100;

  const bridge: ShellBridge = {
    invoke(cmd: string, args: object) {
      const record = { cmd, args: args as Record<string, unknown> };
      calls.push(record);
      if (cmd === "plugin:event|listen") {
        const { event, handler } = record.args as { event: string; handler: number };
        const eventId = nextEventId++;
        listeners.push({ event, eventId, callbackId: handler });
        return Promise.resolve(eventId);
      }
      if (cmd === "plugin:event|unlisten") {
        const { eventId } = record.args as { eventId: number };
        const index = listeners.findIndex((listener) => listener.eventId === eventId);
        if (index >= 0) {
          listeners.splice(index, 1);
        }
        return Promise.resolve(null);
      }
      const responder = responders.get(cmd);
      if (!responder) {
        return Promise.reject(`command ${cmd} not found`);
      }
      try {
        return Promise.resolve(responder(record.args));
      } catch (error) {
        return Promise.reject(error);
      }
    },
    transformCallback(fn: (payload: never) => void) {
      const id = nextCallbackId++;
      callbacks.set(id, fn as (message: unknown) => void);
      return id;
    },
    unregisterCallback(id: number) {
      callbacks.delete(id);
    },
  };

  window.__NIMBREL_IPC__ = bridge;

  return {
    bridge,
    calls,
    responders,
    callbacks,
    respond(cmd, responder) {
      responders.set(cmd, responder);
    },
    emit(event, payload) {
      let delivered = 0;
      for (const listener of [...listeners]) {
        if (listener.event !== event) {
          continue;
        }
        const callback = callbacks.get(listener.callbackId);
        if (callback) {
          callback({ event, id: listener.eventId, payload });
          delivered += 1;
        }
      }
      return delivered;
    },
    listening() {
      return listeners.map((listener) => listener.event);
    },
    commands() {
      return calls.map((call) => call.cmd);
    },
  };
}
