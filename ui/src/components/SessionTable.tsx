import { memo, useCallback, useMemo, useState } from "react";
import type { CSSProperties } from "react";
import type { SessionSummary } from "../api/types";
import { columnWidthProperties, sessionTableColumns, totalColumnWidth } from "../lib/workspace/columns";
import { RowGrouper } from "../lib/workspace/rowGroups";
import { ResizableColumnHeader } from "./ResizableColumnHeader";
import { SessionRowGroup } from "./SessionRowGroup";
import { useColumnWidths } from "./useColumnWidths";
import { usePacedRows } from "./usePacedRows";
import "./SessionTable.css";

export interface SessionTableProps {
  sessions: SessionSummary[];
  selectedId: string | null;
  onSelect: (id: string) => void;
}

/**
 * The captured exchanges, one row each, in the order given. Every row is
 * rendered, a long list over a few frames, in row groups of their own (one
 * tbody each) that the browser skips while out of view.
 */
function SessionTableView({ sessions, selectedId, onSelect }: SessionTableProps) {
  const [grouper] = useState(() => new RowGrouper<SessionSummary>());
  // The grouper knows the rows of the last render: those are on screen.
  const isShown = useCallback((id: string) => grouper.groupOf(id) !== undefined, [grouper]);
  const rows = usePacedRows(sessions, isShown);
  const groups = useMemo(() => grouper.group(rows), [grouper, rows]);
  const selectedGroup = selectedId === null ? undefined : grouper.groupOf(selectedId);
  const { widths, resize, store } = useColumnWidths();

  const tableStyle = {
    width: `${totalColumnWidth(widths)}px`,
    ...columnWidthProperties(widths),
  } as CSSProperties;

  return (
    <div className="session-table-wrap">
      <table className="session-table" style={tableStyle}>
        <colgroup>
          {sessionTableColumns.map((column) => (
            <col key={column.key} style={{ width: `${widths[column.key]}px` }} />
          ))}
        </colgroup>
        <ResizableColumnHeader columns={sessionTableColumns} widths={widths} onResize={resize} onResizeEnd={store} />
        {groups.length === 0 ? (
          <tbody />
        ) : (
          groups.map((group) => (
            <SessionRowGroup
              key={group.key}
              rows={group.rows}
              selectedId={group.key === selectedGroup ? selectedId : null}
              onSelect={onSelect}
            />
          ))
        )}
      </table>
      {sessions.length === 0 ? (
        <div className="empty-state table-empty-state">没有匹配的请求，尝试调整关键词或过滤条件。</div>
      ) : null}
    </div>
  );
}

export const SessionTable = memo(SessionTableView);
export default SessionTable;
