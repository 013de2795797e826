// The share of the workspace width given to the session list.

export const DEFAULT_LIST_RATIO = 0.64;
export const MIN_LIST_RATIO = 0.35;
export const MAX_LIST_RATIO = 0.78;
export const MIN_LIST_WIDTH = 360;
export const MIN_DETAIL_WIDTH = 300;

export function clampListRatio(ratio: number, width?: number): number {
  let lower = MIN_LIST_RATIO;
  let upper = MAX_LIST_RATIO;
  if (width !== undefined && Number.isFinite(width) && width > 0) {
    lower = Math.max(MIN_LIST_RATIO, Math.min(1, MIN_LIST_WIDTH / width));
    upper = Math.min(MAX_LIST_RATIO, Math.max(0, 1 - MIN_DETAIL_WIDTH / width));
    if (lower > upper) {
      // Too narrow for both minimum widths: pin the split where the two
      // minimums stand in proportion.
      lower = MIN_LIST_WIDTH / (MIN_LIST_WIDTH + MIN_DETAIL_WIDTH);
      upper = lower;
    }
  }
  return Math.min(Math.max(ratio, lower), upper);
}

export function readListRatio(stored: string | null): number {
  if (stored === null || stored === "") return DEFAULT_LIST_RATIO;
  const value = Number(stored);
  return Number.isFinite(value) ? clampListRatio(value) : DEFAULT_LIST_RATIO;
}
