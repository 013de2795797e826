// Splits the rows of the capture list into consecutive groups that keep their
// identity from one render to the next.
//
// Each group becomes one row group of the table. The browser skips the layout
// and painting of a whole group while it is out of view, and the page skips
// rendering a group whose rows did not change, so that the cost of showing one
// new row does not grow with the length of the list. That only pays off when
// a row stays in its group: a row that changes group is built again. So a row
// keeps the group it was first placed in for as long as it is listed, and new
// rows join a neighbouring group until that group is full. Live rows arrive at
// the top and leave at the bottom, which moves no row between groups.

import type { KeyedRow } from "./rowPacing";

export interface RowGroup<T> {
  /** Stable for the group's life; never used again for another group. */
  key: string;
  rows: T[];
}

/** Rows per group at most: a few screens of rows. */
export const MAX_GROUP_ROWS = 40;

export class RowGrouper<T extends KeyedRow> {
  private assigned = new Map<string, string>();
  private nextKey = 0;
  private readonly maxRows: number;

  constructor(maxRows = MAX_GROUP_ROWS) {
    this.maxRows = Math.max(1, Math.floor(maxRows));
  }

  /** The key of the group that the last call placed the row with this id in. */
  groupOf(id: string): string | undefined {
    return this.assigned.get(id);
  }

  /**
   * The rows in groups, in list order: concatenated, the groups give back
   * `rows` exactly. Remembers each row's group for the next call.
   */
  group(rows: readonly T[]): RowGroup<T>[] {
    const previous = this.assigned;
    // For each earlier group, how many of its rows are still listed (and not
    // yet placed, during the walk below); for each position, the earlier group
    // of the first row at or below it that has one, and how many rows without
    // a group come before that row.
    const remaining = new Map<string, number>();
    const groupBelow: (string | undefined)[] = new Array(rows.length);
    const newBelow: number[] = new Array(rows.length);
    let below: string | undefined;
    let run = 0;
    for (let index = rows.length - 1; index >= 0; index -= 1) {
      const key = previous.get(rows[index].id);
      if (key !== undefined) {
        remaining.set(key, (remaining.get(key) ?? 0) + 1);
        below = key;
        run = 0;
      } else {
        run += 1;
      }
      groupBelow[index] = below;
      newBelow[index] = run;
    }

    const groups: RowGroup<T>[] = [];
    const sizes = new Map<string, number>(remaining);
    const opened = new Set<string>();
    const assigned = new Map<string, string>();

    for (let index = 0; index < rows.length; index += 1) {
      const row = rows[index];
      const own = previous.get(row.id);
      const current = groups.length > 0 ? groups[groups.length - 1] : null;
      let key: string;
      if (own !== undefined && (current?.key === own || !opened.has(own))) {
        key = own;
        remaining.set(own, (remaining.get(own) ?? 1) - 1);
      } else {
        // A new row, or one whose group is already behind (it moved). It
        // joins the group being filled while that group has room, or still
        // has rows of its own further down (a group is never split); else
        // the group below, if that one can take every new row up to its
        // own; else it starts a group.
        const next = groupBelow[index];
        if (current !== null && ((remaining.get(current.key) ?? 0) > 0 || (sizes.get(current.key) ?? 0) < this.maxRows)) {
          key = current.key;
        } else if (next !== undefined && !opened.has(next) && (sizes.get(next) ?? 0) + newBelow[index] <= this.maxRows) {
          key = next;
        } else {
          key = `g${this.nextKey++}`;
        }
        if (own !== undefined) {
          remaining.set(own, (remaining.get(own) ?? 1) - 1);
          sizes.set(own, (sizes.get(own) ?? 1) - 1);
        }
        sizes.set(key, (sizes.get(key) ?? 0) + 1);
      }
      if (current?.key === key) {
        current.rows.push(row);
      } else {
        groups.push({ key, rows: [row] });
        opened.add(key);
      }
      assigned.set(row.id, key);
    }
    this.assigned = assigned;
    return groups;
  }
}
