// The rows of the capture list as live events and list replies shape them.
//
// The rows stay sorted newest first at all times, so a live row is placed with
// one binary search instead of a copy, filter and full sort of the list: the
// result is the same as putting the row in front and sorting again stably.
//
// The core keeps only the newest 1000 exchanges. During a long capture the list
// would otherwise keep growing past what the core still holds (rows whose
// detail can no longer be loaded and which an export silently skips), so the
// arrival order of every exchange seen is tracked, in the core's own order
// (first record of an exchange; an update keeps its place), and once more than
// the core's capacity has arrived, the oldest arrivals leave the list.

import { insertionIndex, sortNewestFirst, type OrderedRow } from "./sessionOrder";

export const MAX_LISTED_SESSIONS = 1000;

export class LiveList<T extends OrderedRow> {
  private current: T[] = [];
  // Insertion-ordered set of exchange ids by first arrival, oldest first.
  private readonly arrivals = new Map<string, true>();
  private readonly capacity: number;

  constructor(capacity = MAX_LISTED_SESSIONS) {
    this.capacity = capacity;
  }

  /** The rows, newest first. A new array after every change, never mutated. */
  get rows(): T[] {
    return this.current;
  }

  /** Replace everything with a list reply (oldest first, as the core sends it). */
  load(reply: readonly T[]): void {
    const kept = reply.length > this.capacity ? reply.slice(reply.length - this.capacity) : reply;
    this.arrivals.clear();
    for (const row of kept) this.arrivals.set(row.id, true);
    this.current = sortNewestFirst(kept);
  }

  /**
   * Take the newest form of one exchange: its old row leaves the list, and the
   * new one enters it when it passes the filter (`listed`).
   */
  merge(row: T, listed: boolean): void {
    const next = this.current.slice();
    const oldIndex = next.findIndex((candidate) => candidate.id === row.id);
    if (oldIndex !== -1) next.splice(oldIndex, 1);

    if (!this.arrivals.has(row.id)) {
      this.arrivals.set(row.id, true);
      while (this.arrivals.size > this.capacity) {
        const oldest = this.arrivals.keys().next().value as string;
        this.arrivals.delete(oldest);
        const evicted = next.findIndex((candidate) => candidate.id === oldest);
        if (evicted !== -1) next.splice(evicted, 1);
      }
    }

    if (listed) next.splice(insertionIndex(next, row), 0, row);
    this.current = next;
  }

  clear(): void {
    this.arrivals.clear();
    this.current = [];
  }
}
