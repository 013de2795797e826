import { flushSync } from "react-dom";
import { browserScheduler, FrameBatcher } from "./frameBatcher";

/**
 * Shortest time between two renders of live data. A list that moves ten
 * times a second still reads as live, and a frame that changes anything costs
 * the web view a fixed price (see frameBatcher.ts) that more frequent renders
 * would pay over and over during a busy capture.
 */
export const LIVE_UPDATE_INTERVAL_MS = 100;

/**
 * The one batcher of the page's live data (the status, the capture list), so
 * that a burst of events that changes both is shown together. The capture list
 * asks for its render as a transition (see useWorkspaceSessions.ts), which
 * React spreads over short tasks after the flush.
 */
export const liveFrame = new FrameBatcher(browserScheduler(), {
  minIntervalMs: LIVE_UPDATE_INTERVAL_MS,
  commit: (flushes) => flushSync(flushes),
});
