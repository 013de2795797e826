// Row order and selection of the capture list. The core only ever sends a
// two-digit time of day, so the key is in practice the second of the local day;
// anything else falls back to the platform's date parser.

export interface OrderedRow {
  id: string;
  startedAt: string;
}

const TIME_OF_DAY = /^(\d{1,2}):(\d{2}):(\d{2})$/;

export function sessionSortKey(startedAt: string): number {
  const match = TIME_OF_DAY.exec(startedAt.trim());
  if (match) {
    return Number(match[1]) * 3600 + Number(match[2]) * 60 + Number(match[3]);
  }
  const parsed = new Date(startedAt).getTime();
  return Number.isFinite(parsed) ? parsed : Number.NEGATIVE_INFINITY;
}

// Keys are computed once per record object: a live capture re-sorts and
// re-inserts rows many times a second, and parsing dates each time adds up.
const keyCache = new WeakMap<object, number>();

export function rowSortKey(row: OrderedRow): number {
  let key = keyCache.get(row);
  if (key === undefined) {
    key = sessionSortKey(row.startedAt);
    keyCache.set(row, key);
  }
  return key;
}

/** A copy of `rows` ordered by key, greatest first; equal keys keep their input order. */
export function sortNewestFirst<T extends OrderedRow>(rows: readonly T[]): T[] {
  const decorated = rows.map((row, index) => ({ row, index, key: rowSortKey(row) }));
  decorated.sort((a, b) => {
    if (a.key !== b.key) {
      // Negative infinity compares correctly with `<` and `>`; a subtraction
      // would give NaN for two of them.
      return a.key > b.key ? -1 : 1;
    }
    return a.index - b.index;
  });
  return decorated.map((entry) => entry.row);
}

/**
 * Where `row` lands when it is put in front of an already sorted list and the
 * list is sorted again: before every row with a key lower than or equal to its own.
 */
export function insertionIndex(sorted: readonly OrderedRow[], row: OrderedRow): number {
  const key = rowSortKey(row);
  let low = 0;
  let high = sorted.length;
  while (low < high) {
    const mid = (low + high) >>> 1;
    if (rowSortKey(sorted[mid]) > key) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  return low;
}

export function pickSelectedId(
  sorted: readonly OrderedRow[],
  currentId: string | null,
): string | null {
  if (currentId && sorted.some((row) => row.id === currentId)) {
    return currentId;
  }
  return sorted.length > 0 ? sorted[0].id : null;
}
