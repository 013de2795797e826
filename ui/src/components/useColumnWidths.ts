import { useCallback, useRef, useState } from "react";
import {
  clampColumnWidth,
  parseStoredColumnWidths,
  serializeColumnWidths,
  type ColumnKey,
  type ColumnWidths,
} from "../lib/workspace/columns";
import { COLUMN_WIDTHS_KEY, readStoredText, writeStoredText } from "../lib/workspace/storage";

export interface ColumnWidthState {
  widths: ColumnWidths;
  /** Sets one column's width, held to its minimum; nothing is stored. */
  resize: (key: ColumnKey, width: number) => void;
  /** Stores the widths as shown now. */
  store: () => void;
}

/** The session table's column widths: read from storage once, stored on request. */
export function useColumnWidths(): ColumnWidthState {
  const [widths, setWidths] = useState<ColumnWidths>(() => parseStoredColumnWidths(readStoredText(COLUMN_WIDTHS_KEY)));
  // The widths last set, for handlers that run before the next render.
  const latest = useRef(widths);

  const resize = useCallback((key: ColumnKey, width: number) => {
    const next = { ...latest.current, [key]: clampColumnWidth(key, width) };
    latest.current = next;
    setWidths(next);
  }, []);

  const store = useCallback(() => writeStoredText(COLUMN_WIDTHS_KEY, serializeColumnWidths(latest.current)), []);

  return { widths, resize, store };
}
