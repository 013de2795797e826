// Spreads the creation of many new rows over several frames.
//
// Building the elements of one row is cheap, building a thousand of them in one
// go is not: a list reply for a new search text, or the first load, would keep
// the main thread busy for a long stretch and freeze typing and scrolling. So a
// render adds at most a budget of rows that are not on screen yet, newest
// first, and the rest follow in the next frames. Rows already on screen always
// stay, in the list's order; rows that left the list leave at once. The budget
// follows how long a row took to build on this machine.

export interface KeyedRow {
  id: string;
}

export interface PacedRows<T> {
  /** The rows to render now, in list order: `rows` itself when nothing waits. */
  rows: readonly T[];
  /** How many of them are not on screen yet. */
  added: number;
  /** Whether rows were held back for a later frame. */
  pending: boolean;
}

/**
 * The rows of `rows` that are on screen already (`isShown`), plus up to
 * `budget` of the others, taken from the top of the list.
 */
export function paceRows<T extends KeyedRow>(
  rows: readonly T[],
  isShown: (id: string) => boolean,
  budget: number,
): PacedRows<T> {
  let added = 0;
  let kept: T[] | null = null;
  for (let index = 0; index < rows.length; index += 1) {
    const row = rows[index];
    if (isShown(row.id)) {
      kept?.push(row);
    } else if (added < budget) {
      added += 1;
      kept?.push(row);
    } else if (kept === null) {
      kept = rows.slice(0, index);
    }
  }
  return kept === null ? { rows, added, pending: false } : { rows: kept, added, pending: true };
}

/** Time of main-thread work a frame may spend building new rows. */
const FRAME_BUDGET_MS = 12;
/** Rows in the first render, before anything has been measured: about two screens. */
const FIRST_BUDGET = 60;
/** Never fewer than this per frame, however slow the machine, so a list always fills. */
const MIN_BUDGET = 25;
/** Measurements of only a few rows say more about the fixed cost of a render than about rows. */
const MIN_SAMPLE = 20;

export class RowPacer {
  private perRowMs: number | null = null;

  /** How many new rows the next render may add. */
  budget(): number {
    if (this.perRowMs === null) return FIRST_BUDGET;
    if (!(this.perRowMs > 0)) return Number.POSITIVE_INFINITY;
    return Math.max(MIN_BUDGET, Math.floor(FRAME_BUDGET_MS / this.perRowMs));
  }

  /** Takes the time a render spent adding `count` new rows. */
  record(count: number, elapsedMs: number): void {
    if (count < MIN_SAMPLE || !Number.isFinite(elapsedMs) || elapsedMs < 0) return;
    const sample = elapsedMs / count;
    // Follow the machine's load without jumping at one slow frame.
    this.perRowMs = this.perRowMs === null ? sample : this.perRowMs * 0.6 + sample * 0.4;
  }
}
