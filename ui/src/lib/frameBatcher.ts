// Folds bursts of live updates into few renders.
//
// Each render of the capture list costs the browser time for every row that
// changed or came into view (style, layout and paint), however little React
// itself does, and a live capture can change the list hundreds of times a
// second. At one render per animation frame a slow or busy machine would spend
// all its time redrawing the list and none answering the keyboard. So a flush
// runs at most once per animation frame, and after a flush the next one waits
// until the main thread has been free for at least as long as that flush kept
// it busy: rendering never takes more than about half of the main thread,
// whatever the event rate.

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
      else void Promise.resolve().then(callback);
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

/** Longest pause after a very slow render, so the list never looks stuck. */
const MAX_PAUSE_MS = 1000;

export class FrameBatcher {
  private readonly flush: () => void;
  private readonly scheduler: FrameScheduler;
  private queued = false;
  private frameRequested = false;
  private notBefore = 0;

  constructor(flush: () => void, scheduler: FrameScheduler = browserScheduler()) {
    this.flush = flush;
    this.scheduler = scheduler;
  }

  /** Asks for a flush; any number of requests before it runs give one flush. */
  request(): void {
    this.queued = true;
    this.requestFrame();
  }

  /** Forgets a queued flush (the state it would show has been shown already). */
  cancel(): void {
    this.queued = false;
  }

  private requestFrame(): void {
    if (this.frameRequested) return;
    this.frameRequested = true;
    this.scheduler.frame(() => this.onFrame());
  }

  private onFrame(): void {
    this.frameRequested = false;
    if (!this.queued) return;
    const start = this.scheduler.now();
    if (start < this.notBefore) {
      this.requestFrame();
      return;
    }
    this.queued = false;
    // Until the cost of this flush is known, the next one waits.
    this.notBefore = Number.POSITIVE_INFINITY;
    try {
      this.flush();
    } finally {
      this.scheduler.afterRender(() => {
        const end = this.scheduler.now();
        this.notBefore = end + Math.min(Math.max(end - start, 0), MAX_PAUSE_MS);
        if (this.queued) this.requestFrame();
      });
    }
  }
}
