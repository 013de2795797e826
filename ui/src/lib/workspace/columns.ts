// Columns of the capture list and their user-chosen widths.

export type ColumnKey = "method" | "status" | "host" | "path" | "type" | "time" | "duration" | "size";

export interface SessionTableColumn {
  key: ColumnKey;
  label: string;
  defaultWidth: number;
  minWidth: number;
  className?: string;
}

export const sessionTableColumns: readonly SessionTableColumn[] = [
  { key: "method", label: "Method", defaultWidth: 88, minWidth: 72 },
  { key: "status", label: "Status", defaultWidth: 88, minWidth: 72, className: "status-cell" },
  { key: "host", label: "Host", defaultWidth: 170, minWidth: 120, className: "host-cell" },
  { key: "path", label: "Path", defaultWidth: 340, minWidth: 180, className: "path-cell" },
  { key: "type", label: "Type", defaultWidth: 130, minWidth: 96, className: "type-cell" },
  { key: "time", label: "Time", defaultWidth: 104, minWidth: 86 },
  { key: "duration", label: "Duration", defaultWidth: 104, minWidth: 86 },
  { key: "size", label: "Size", defaultWidth: 86, minWidth: 72 },
];

export type ColumnWidths = Record<ColumnKey, number>;

const columnByKey = new Map(sessionTableColumns.map((column) => [column.key, column]));

export function defaultColumnWidths(): ColumnWidths {
  const widths = {} as ColumnWidths;
  for (const column of sessionTableColumns) widths[column.key] = column.defaultWidth;
  return widths;
}

export function clampColumnWidth(key: ColumnKey, width: number): number {
  const minWidth = columnByKey.get(key)?.minWidth ?? 0;
  return Math.round(Math.max(width, minWidth));
}

export function parseStoredColumnWidths(text: string | null): ColumnWidths {
  const widths = defaultColumnWidths();
  if (!text) return widths;
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    return widths;
  }
  if (parsed === null || typeof parsed !== "object") return widths;
  const stored = parsed as Record<string, unknown>;
  for (const column of sessionTableColumns) {
    // Only own members count: a stored "constructor" or "__proto__" must not
    // reach the prototype chain.
    if (!Object.prototype.hasOwnProperty.call(stored, column.key)) continue;
    const value = stored[column.key];
    if (typeof value === "number" && Number.isFinite(value)) {
      widths[column.key] = clampColumnWidth(column.key, value);
    }
  }
  return widths;
}

export function serializeColumnWidths(widths: ColumnWidths): string {
  const ordered: Record<string, number> = {};
  for (const column of sessionTableColumns) ordered[column.key] = widths[column.key];
  return JSON.stringify(ordered);
}

export function totalColumnWidth(widths: ColumnWidths): number {
  let total = 0;
  for (const column of sessionTableColumns) total += widths[column.key];
  return total;
}

/**
 * The widths as custom properties for the style sheet's row layout: for each
 * column, `--session-col-<key>` holds its width in pixels as a plain number.
 */
export function columnWidthProperties(widths: ColumnWidths): Record<string, string> {
  const properties: Record<string, string> = {};
  for (const column of sessionTableColumns) properties[`--session-col-${column.key}`] = String(widths[column.key]);
  return properties;
}
