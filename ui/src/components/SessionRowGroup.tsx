import { memo } from "react";
import type { CSSProperties } from "react";
import type { SessionSummary } from "../api/types";
import { SessionRow } from "./SessionRow";

export interface SessionRowGroupProps {
  rows: readonly SessionSummary[];
  /** The selected id when this group holds the selected row, else null. */
  selectedId: string | null;
  onSelect: (id: string) => void;
}

const ROW_HEIGHT = 30;

// One row group of the table. Its height while the browser skips it out of
// view is its row count times the row height, so the scroll range stays exact.
// It is set as the property itself: a custom property that changes with the
// row count would make the browser restyle every row of the group.
function SessionRowGroupView({ rows, selectedId, onSelect }: SessionRowGroupProps) {
  const style: CSSProperties = { containIntrinsicBlockSize: `${rows.length * ROW_HEIGHT}px` };
  return (
    <tbody style={style}>
      {rows.map((row) => (
        <SessionRow key={row.id} row={row} selected={row.id === selectedId} onSelect={onSelect} />
      ))}
    </tbody>
  );
}

function sameGroup(before: SessionRowGroupProps, after: SessionRowGroupProps): boolean {
  if (before.selectedId !== after.selectedId || before.onSelect !== after.onSelect) return false;
  const a = before.rows;
  const b = after.rows;
  if (a.length !== b.length) return false;
  for (let index = 0; index < a.length; index += 1) {
    if (a[index] !== b[index]) return false;
  }
  return true;
}

/** A run of consecutive rows that renders again only when one of its rows changed. */
export const SessionRowGroup = memo(SessionRowGroupView, sameGroup);
export default SessionRowGroup;
