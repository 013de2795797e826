import { memo, useCallback, useLayoutEffect, useMemo, useRef, useState } from "react";
import { flushSync } from "react-dom";
import type { CSSProperties, KeyboardEvent, PointerEvent, ReactNode } from "react";
import type { SessionSummary } from "../api/types";
import {
  clampColumnWidth,
  columnWidthProperties,
  parseStoredColumnWidths,
  serializeColumnWidths,
  sessionTableColumns,
  totalColumnWidth,
  type ColumnKey,
  type ColumnWidths,
} from "../lib/workspace/columns";
import { formatContentType, formatDuration, formatSize, formatTime } from "../lib/workspace/format";
import { RowGrouper } from "../lib/workspace/rowGroups";
import { paceRows, RowPacer } from "../lib/workspace/rowPacing";
import { rowClassName, statusText } from "../lib/workspace/cells";
import { COLUMN_WIDTHS_KEY, readStoredText, writeStoredText } from "../lib/workspace/storage";
import "./SessionTable.css";

export interface SessionTableProps {
  sessions: SessionSummary[];
  selectedId: string | null;
  onSelect: (id: string) => void;
}

interface ActiveResize {
  key: ColumnKey;
  startX: number;
  startWidth: number;
  handleElement: HTMLElement;
  pointerId: number;
}

const KEYBOARD_STEP = 10;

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

interface SessionRowProps {
  row: SessionSummary;
  selected: boolean;
  onSelect: (id: string) => void;
}

function SessionRowView({ row, selected, onSelect }: SessionRowProps) {
  const look = rowClassName(row);
  const className = [selected ? "selected" : "", look].filter(Boolean).join(" ");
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
        <td
          key={column.key}
          className={column.className}
          title={column.key === "type" ? row.contentType : undefined}
        >
          {renderCell(row, column.key)}
        </td>
      ))}
    </tr>
  );
}

// A live capture replaces the row list many times a second and a reload hands
// over fresh objects for unchanged exchanges: compare what a row shows, so that
// only rows whose content or selection changed render again.
function sameRow(before: SessionRowProps, after: SessionRowProps): boolean {
  if (before.selected !== after.selected || before.onSelect !== after.onSelect) return false;
  const a = before.row;
  const b = after.row;
  return (
    a === b ||
    (a.id === b.id &&
      a.method === b.method &&
      a.status === b.status &&
      a.scheme === b.scheme &&
      a.host === b.host &&
      a.path === b.path &&
      a.contentType === b.contentType &&
      a.size === b.size &&
      a.durationMs === b.durationMs &&
      a.startedAt === b.startedAt &&
      a.decrypted === b.decrypted)
  );
}

const SessionRow = memo(SessionRowView, sameRow);

interface SessionRowGroupProps {
  rows: SessionSummary[];
  /** The selected id when this group holds the selected row, else null. */
  selectedId: string | null;
  onSelect: (id: string) => void;
}

// One row group of the table. Its height when the browser skips it out of
// view is its row count times the row height, so the scroll range stays exact.
function SessionRowGroupView({ rows, selectedId, onSelect }: SessionRowGroupProps) {
  const style = { "--session-group-rows": rows.length } as CSSProperties;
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

const SessionRowGroup = memo(SessionRowGroupView, sameGroup);

const now = () => (typeof performance !== "undefined" ? performance.now() : Date.now());

/**
 * The rows to render now: every row already on screen (`isShown`), and as
 * many new ones as fit in a frame; the others follow in the next frames.
 */
function usePacedRows(sessions: SessionSummary[], isShown: (id: string) => boolean): readonly SessionSummary[] {
  const pacerRef = useRef<RowPacer | null>(null);
  if (pacerRef.current === null) pacerRef.current = new RowPacer();
  const [, setFrame] = useState(0);
  const started = now();
  const paced = paceRows(sessions, isShown, pacerRef.current.budget());

  useLayoutEffect(() => {
    pacerRef.current!.record(paced.added, now() - started);
    if (!paced.pending) return undefined;
    const next = () => flushSync(() => setFrame((frame) => frame + 1));
    if (typeof requestAnimationFrame !== "function") {
      const timer = setTimeout(next, 16);
      return () => clearTimeout(timer);
    }
    // The next part is built at the start of the next frame, so that frame
    // draws it.
    const handle = requestAnimationFrame(next);
    return () => cancelAnimationFrame(handle);
    // Only a render that changed the rows shown has anything to record or
    // to follow up.
  }, [paced.rows]);

  return paced.rows;
}

function warn(message: string, error: unknown) {
  console.warn(message, error);
}

function SessionTableView({ sessions, selectedId, onSelect }: SessionTableProps) {
  // Every row is rendered, a long list over a few frames, in row groups of
  // their own (one tbody each) that the browser skips while out of view.
  const grouperRef = useRef<RowGrouper<SessionSummary> | null>(null);
  if (grouperRef.current === null) grouperRef.current = new RowGrouper<SessionSummary>();
  const grouper = grouperRef.current;
  // The grouper knows the rows of the last render: those are on screen.
  const isShown = useCallback((id: string) => grouperRef.current!.groupOf(id) !== undefined, []);
  const rows = usePacedRows(sessions, isShown);
  const groups = useMemo(() => grouper.group(rows), [grouper, rows]);
  const selectedGroup = selectedId === null ? undefined : grouper.groupOf(selectedId);
  const [widths, setWidths] = useState<ColumnWidths>(() =>
    parseStoredColumnWidths(readStoredText(COLUMN_WIDTHS_KEY)),
  );
  // Mirror of the widths last set, and the drag in progress: both outside the
  // rendered state so the handlers below are made once for the table's life.
  const widthsRef = useRef(widths);
  const resizeRef = useRef<ActiveResize | null>(null);

  const applyWidth = useCallback((key: ColumnKey, width: number) => {
    const next = { ...widthsRef.current, [key]: clampColumnWidth(key, width) };
    widthsRef.current = next;
    setWidths(next);
  }, []);

  const storeWidths = useCallback(() => {
    writeStoredText(COLUMN_WIDTHS_KEY, serializeColumnWidths(widthsRef.current));
  }, []);

  const onPointerDown = useCallback((event: PointerEvent<HTMLElement>) => {
    event.preventDefault();
    event.stopPropagation();
    const handle = event.currentTarget;
    const key = handle.dataset.column as ColumnKey;
    try {
      if (!handle.hasPointerCapture(event.pointerId)) handle.setPointerCapture(event.pointerId);
    } catch (error) {
      warn("Pointer capture failed:", error);
    }
    resizeRef.current = {
      key,
      startX: event.clientX,
      startWidth: widthsRef.current[key],
      handleElement: handle,
      pointerId: event.pointerId,
    };
  }, []);

  const onPointerMove = useCallback(
    (event: PointerEvent<HTMLElement>) => {
      const resize = resizeRef.current;
      if (!resize) return;
      applyWidth(resize.key, resize.startWidth + event.clientX - resize.startX);
    },
    [applyWidth],
  );

  const onPointerEnd = useCallback(
    (event: PointerEvent<HTMLElement>) => {
      const resize = resizeRef.current;
      if (!resize) return;
      const handle = event.currentTarget;
      try {
        if (handle.hasPointerCapture(event.pointerId)) handle.releasePointerCapture(event.pointerId);
      } catch (error) {
        warn("Pointer capture release failed:", error);
      }
      storeWidths();
      resizeRef.current = null;
    },
    [storeWidths],
  );

  const onHandleKeyDown = useCallback(
    (event: KeyboardEvent<HTMLElement>) => {
      if (event.key !== "ArrowLeft" && event.key !== "ArrowRight") return;
      event.preventDefault();
      event.stopPropagation();
      const key = event.currentTarget.dataset.column as ColumnKey;
      const step = event.key === "ArrowLeft" ? -KEYBOARD_STEP : KEYBOARD_STEP;
      applyWidth(key, widthsRef.current[key] + step);
      storeWidths();
    },
    [applyWidth, storeWidths],
  );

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
        <thead>
          <tr>
            {sessionTableColumns.map((column) => (
              <th key={column.key}>
                <span className="session-table-heading-label">{column.label}</span>
                <span
                  className="column-resize-handle"
                  role="separator"
                  aria-orientation="vertical"
                  aria-label={`调整 ${column.label} 列宽`}
                  tabIndex={0}
                  data-column={column.key}
                  onPointerDown={onPointerDown}
                  onPointerMove={onPointerMove}
                  onPointerUp={onPointerEnd}
                  onPointerCancel={onPointerEnd}
                  onKeyDown={onHandleKeyDown}
                />
              </th>
            ))}
          </tr>
        </thead>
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
