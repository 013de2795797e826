import { memo } from "react";
import type { KeyboardEvent, ReactNode } from "react";
import type { SessionSummary } from "../api/types";
import { rowClassName, sameSummary, statusText } from "../lib/workspace/cells";
import { sessionTableColumns, type ColumnKey } from "../lib/workspace/columns";
import { formatContentType, formatDuration, formatSize, formatTime } from "../lib/workspace/format";

export function renderCell(row: SessionSummary, key: ColumnKey): ReactNode {
  switch (key) {
    case "method":
      return <span className={`method-pill method-${row.method.toLowerCase()}`}>{row.method}</span>;
    case "status":
      return statusText(row);
    case "host":
      return row.host;
    case "path":
      return row.path;
    case "type":
      return formatContentType(row.contentType);
    case "time":
      return formatTime(row.startedAt);
    case "duration":
      return formatDuration(row.durationMs);
    case "size":
      return formatSize(row.size);
  }
}

export interface SessionRowProps {
  row: SessionSummary;
  selected: boolean;
  onSelect: (id: string) => void;
}

function SessionRowView({ row, selected, onSelect }: SessionRowProps) {
  const className = [selected ? "selected" : "", rowClassName(row)].filter(Boolean).join(" ");
  const onKeyDown = (event: KeyboardEvent<HTMLTableRowElement>) => {
    if (event.target !== event.currentTarget) return;
    if (event.key === "Enter" || event.key === " ") {
      // Space would otherwise scroll the list.
      event.preventDefault();
      onSelect(row.id);
    }
  };
  return (
    <tr
      tabIndex={0}
      aria-selected={selected}
      className={className || undefined}
      onClick={() => onSelect(row.id)}
      onKeyDown={onKeyDown}
    >
      {sessionTableColumns.map((column) => (
        <td key={column.key} className={column.className} title={column.key === "type" ? row.contentType : undefined}>
          {renderCell(row, column.key)}
        </td>
      ))}
    </tr>
  );
}

// A live capture replaces the row list many times a second: compare what a
// row shows, so that only rows whose content or selection changed render again.
function sameRow(before: SessionRowProps, after: SessionRowProps): boolean {
  return before.selected === after.selected && before.onSelect === after.onSelect && sameSummary(before.row, after.row);
}

/** One row of the session table. */
export const SessionRow = memo(SessionRowView, sameRow);
export default SessionRow;
