// Folds bursts of live updates into few renders.
//
// A live capture changes the list and the status hundreds of times a second,
// and every frame that shows a change costs the browser far more than the
// script that made it: style, layout and painting of the rows on the main
// thread, and compositing the window, which the web view does for every frame
// that changed anything, however little. In a web view without a graphics
// processor (a virtual display, a remote desktop) that compositing alone takes
// tens of milliseconds of processor time per frame. So the parts of the page
// that follow live data (the list, the status) are flushed together, in one
// animation frame and one render, at most once per interval; and after a flush
// the next one also waits until the main thread has been free for at least as
// long as that flush kept it busy, so rendering never takes more than about
// half of the main thread, whatever the event rate. An update that arrives
// after a quiet spell is shown in the next frame.

export interface FrameScheduler {
  now(): number;
  /** Runs the callback at the start of the next animation frame. */
  frame(callback: () => void): void;
  /** Runs the callback once the browser has finished the current frame's rendering. */
  afterRender(callback: () => void): void;
}

export function browserScheduler(): FrameScheduler {
  const hasWindow = typeof window !== "undefined";
  const raf = hasWindow && typeof window.requestAnimationFrame === "function";
  let channel: MessageChannel | null = null;
  const pending: (() => void)[] = [];
  return {
    now: () => (typeof performance !== "undefined" ? performance.now() : Date.now()),
    frame(callback) {
      if (raf) window.requestAnimationFrame(() => callback());
      else setTimeout(callback, 16);
    },
    afterRender(callback) {
      // A message posted during a frame is delivered as a task after that
      // frame's style, layout and paint.
      if (typeof MessageChannel === "undefined") {
        void Promise.resolve().then(callback);
        return;
      }
      if (!channel) {
        channel = new MessageChannel();
        channel.port1.onmessage = () => pending.shift()?.();
      }
      pending.push(callback);
      channel.port2.postMessage(null);
    },
  };
}

/** Longest pause after a very slow render, so the page never looks stuck. */
const MAX_PAUSE_MS = 1000;

export interface FrameBatcherOptions {
  /** Shortest time from the start of one flush to the start of the next. */
  minIntervalMs?: number;
  /**
   * Runs the flushes of one frame; a React page passes `flushSync`, so that
   * they make one render and one commit.
   */
  commit?: (flushes: () => void) => void;
}

export class FrameBatcher {
  private readonly scheduler: FrameScheduler;
  private readonly minIntervalMs: number;
  private readonly commit: (flushes: () => void) => void;
  // Insertion-ordered: the flushes of one frame run in the order first asked.
  private readonly queued = new Set<() => void>();
  private frameRequested = false;
  private notBefore = 0;

  constructor(scheduler: FrameScheduler = browserScheduler(), options: FrameBatcherOptions = {}) {
    this.scheduler = scheduler;
    this.minIntervalMs = Math.max(0, options.minIntervalMs ?? 0);
    this.commit = options.commit ?? ((flushes) => flushes());
  }

  /** Asks for `flush` to run; any number of requests before it runs give one call. */
  request(flush: () => void): void {
    this.queued.add(flush);
    this.requestFrame();
  }

  /** Forgets a queued flush (the state it would show has been shown already). */
  cancel(flush: () => void): void {
    this.queued.delete(flush);
  }

  private requestFrame(): void {
    if (this.frameRequested) return;
    this.frameRequested = true;
    this.scheduler.frame(() => this.onFrame());
  }

  private onFrame(): void {
    this.frameRequested = false;
    if (this.queued.size === 0) return;
    const start = this.scheduler.now();
    if (start < this.notBefore) {
      this.requestFrame();
      return;
    }
    const due = [...this.queued];
    this.queued.clear();
    // Until the cost of this flush is known, the next one waits.
    this.notBefore = Number.POSITIVE_INFINITY;
    try {
      this.commit(() => {
        for (const flush of due) flush();
      });
    } finally {
      this.scheduler.afterRender(() => {
        const end = this.scheduler.now();
        const cost = Math.min(Math.max(end - start, 0), MAX_PAUSE_MS);
        this.notBefore = Math.max(end + cost, start + this.minIntervalMs);
        if (this.queued.size > 0) this.requestFrame();
      });
    }
  }
}
