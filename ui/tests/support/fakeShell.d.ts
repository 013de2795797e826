import type { ShellBridge } from "../../src/api/bridge";
import type { AppSettings, AppStatus, MobileSetupInfo, SessionDetail } from "../../src/api/types";

/** Answers one command: return a value or a promise; throw (or reject) to fail the call. */
export type Responder = (args: Record<string, unknown>) => unknown;

export interface InvokeCall {
  cmd: string;
  args: Record<string, unknown>;
}

export interface FakeCoreConfig {
  status: AppStatus;
  settings: AppSettings;
  mobile: MobileSetupInfo;
  /** How many realistic records to hold at the start, one second apart, the newest at `generatedUntil`. */
  generated?: number;
  /** When the generated records end, one second apart (ms since the epoch); now if absent. */
  generatedUntil?: number;
  /** Held records, oldest first, after the generated ones. */
  sessions?: SessionDetail[];
  /** Commands that fail with the given value. */
  failures?: Record<string, unknown>;
  /** Commands that never answer. */
  hold?: string[];
  /** What the save dialog answers. */
  savePath?: string | null;
}

export interface FakeShellConfig {
  /** Answer like the core; without it only `responders` answer. */
  core?: FakeCoreConfig;
  /** Commands answered by these functions first (in-process use only). */
  responders?: Record<string, Responder>;
  /** Answer in a later task, as the real bridge does, instead of a microtask. */
  replyInTask?: boolean;
}

export interface FakeShell {
  bridge: ShellBridge;
  calls: InvokeCall[];
  callbacks: Map<number, (message: unknown) => void>;
  responders: Map<string, Responder>;
  state: {
    status: AppStatus;
    settings: AppSettings;
    mobile: MobileSetupInfo;
    sessions: SessionDetail[];
    failures: Record<string, unknown>;
    hold: string[];
    savePath: string | null;
  };
  /** The core's own answers, for a responder that wraps one of them. */
  core: Record<string, Responder>;
  respond(cmd: string, responder: Responder): void;
  /** Delivers an event to every listener of that name; returns how many got it. */
  emit(event: string, payload: unknown): number;
  /** Stores a record like the core and sends the status event, then `event` with the record. */
  record(detail: SessionDetail, event?: string): void;
  makeSession(options?: { complete?: boolean; at?: number }): SessionDetail;
  emitExchangeRecord(): void;
  /** Sends `rate` session records a second; returns the start time (performance.now()). */
  startStream(rate: number): number;
  stopStream(): void;
  sentRecords(): number;
  /** Event names with a listener registered right now. */
  listening(): string[];
  /** Commands called so far, by name, in order. */
  commands(): string[];
}

export function installFakeShell(config?: FakeShellConfig): FakeShell;
export function statusRecord(changes?: Partial<AppStatus>): AppStatus;
export function sessionRecord(changes?: Partial<SessionDetail>): SessionDetail;
export function settingsRecord(changes?: Partial<AppSettings>): AppSettings;

declare global {
  interface Window {
    __fakeShell?: FakeShell;
  }
}
