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
//
// A row that reads the same as the one listed for its exchange keeps the
// listed object: a list reply brings fresh objects for every row, and the table
// renders again only the rows, and the row groups, whose objects changed.

import { insertionIndex, sortNewestFirst, type OrderedRow } from "./sessionOrder";

export const MAX_LISTED_SESSIONS = 1000;

export class LiveList<T extends OrderedRow> {
  // Newest first. Changed in place by every merge: a live capture merges
  // hundreds of records a second into a list of up to a thousand rows, and a
  // copy of the list per record would cost more than everything else the
  // merge does. Callers get copies (`rows`), made at most once per change.
  private items: T[] = [];
  private readonly byId = new Map<string, T>();
  private shown: T[] = [];
  private shownIsCurrent = true;
  // Insertion-ordered set of exchange ids by first arrival, oldest first.
  private readonly arrivals = new Map<string, true>();
  private readonly capacity: number;
  private readonly same: (listed: T, incoming: T) => boolean;

  /** `same` tells whether a new record of a listed exchange reads the same as the listed row. */
  constructor(capacity = MAX_LISTED_SESSIONS, same: (listed: T, incoming: T) => boolean = () => false) {
    this.capacity = capacity;
    this.same = same;
  }

  /** The rows, newest first. A new array after every change, never mutated. */
  get rows(): T[] {
    if (!this.shownIsCurrent) {
      this.shown = this.items.slice();
      this.shownIsCurrent = true;
    }
    return this.shown;
  }

  /**
   * The selection rule of `pickSelectedId` over these rows: the current id if
   * it is listed, else the newest row's id, else none.
   */
  pickSelectedId(currentId: string | null): string | null {
    if (currentId && this.byId.has(currentId)) return currentId;
    return this.items.length > 0 ? this.items[0].id : null;
  }

  /** Replace everything with a list reply (oldest first, as the core sends it). */
  load(reply: readonly T[]): void {
    const newest = reply.length > this.capacity ? reply.slice(reply.length - this.capacity) : reply;
    const kept = newest.map((row) => {
      const listed = this.byId.get(row.id);
      return listed !== undefined && this.same(listed, row) ? listed : row;
    });
    this.arrivals.clear();
    for (const row of kept) this.arrivals.set(row.id, true);
    this.items = sortNewestFirst(kept);
    this.byId.clear();
    for (const row of this.items) this.byId.set(row.id, row);
    this.shownIsCurrent = false;
  }

  /**
   * Take the newest form of one exchange: its old row leaves the list, and the
   * new one enters it when it passes the filter (`listed`).
   */
  merge(row: T, listed: boolean): void {
    // An update that changes nothing the row shows, of a row that already
    // stands where the update would put it, leaves the list as it is.
    const held = this.byId.get(row.id);
    if (listed && held !== undefined && this.same(held, row) && this.items[insertionIndex(this.items, row)] === held) return;
    let changed = this.remove(row.id);

    if (!this.arrivals.has(row.id)) {
      this.arrivals.set(row.id, true);
      while (this.arrivals.size > this.capacity) {
        const oldest = this.arrivals.keys().next().value as string;
        this.arrivals.delete(oldest);
        if (this.remove(oldest)) changed = true;
      }
    }

    if (listed) {
      this.items.splice(insertionIndex(this.items, row), 0, row);
      this.byId.set(row.id, row);
      changed = true;
    }
    if (changed) this.shownIsCurrent = false;
  }

  clear(): void {
    this.arrivals.clear();
    this.byId.clear();
    this.items = [];
    this.shownIsCurrent = false;
  }

  private remove(id: string): boolean {
    const row = this.byId.get(id);
    if (row === undefined) return false;
    this.byId.delete(id);
    // Rows of one sort key stand together, the first of them where a row of
    // that key would be inserted: look there first.
    let index = insertionIndex(this.items, row);
    while (index < this.items.length && this.items[index] !== row) index += 1;
    if (index >= this.items.length) index = this.items.indexOf(row);
    if (index !== -1) this.items.splice(index, 1);
    return true;
  }
}
