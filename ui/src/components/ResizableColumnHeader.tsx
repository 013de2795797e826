import type { KeyboardEvent, PointerEvent } from "react";
import { usePointerDrag } from "./usePointerDrag";
import "./ResizableColumnHeader.css";

export interface ResizableColumn<K extends string> {
  key: K;
  label: string;
}

export interface ResizableColumnHeaderProps<K extends string> {
  columns: readonly ResizableColumn<K>[];
  widths: Readonly<Record<K, number>>;
  /** A column's width as the user drags or steps it. */
  onResize: (key: K, width: number) => void;
  /** A drag or a key step has ended: the widths shown are final. */
  onResizeEnd: () => void;
  /** How far one arrow key changes a width, in pixels. */
  keyStep?: number;
}

interface ColumnDrag<K> {
  key: K;
  startX: number;
  startWidth: number;
}

function warn(message: string, error: unknown) {
  console.warn(message, error);
}

/**
 * A table's header row whose cells each carry a resize handle at their right
 * edge: a pointer drags it, and with the focus on it the arrow keys step it.
 * A drag measures from where it started, so moving back undoes it.
 */
export function ResizableColumnHeader<K extends string>({
  columns,
  widths,
  onResize,
  onResizeEnd,
  keyStep = 10,
}: ResizableColumnHeaderProps<K>) {
  const dragHandlers = usePointerDrag<ColumnDrag<K>>({
    start(event: PointerEvent<HTMLElement>) {
      event.preventDefault();
      event.stopPropagation();
      const key = event.currentTarget.dataset.column as K;
      return { key, startX: event.clientX, startWidth: widths[key] };
    },
    move(event, drag) {
      onResize(drag.key, drag.startWidth + event.clientX - drag.startX);
    },
    end() {
      onResizeEnd();
    },
    captureFailed(phase, error) {
      warn(phase === "capture" ? "Pointer capture failed:" : "Pointer capture release failed:", error);
    },
  });

  const onKeyDown = (event: KeyboardEvent<HTMLElement>) => {
    if (event.key !== "ArrowLeft" && event.key !== "ArrowRight") return;
    event.preventDefault();
    event.stopPropagation();
    const key = event.currentTarget.dataset.column as K;
    onResize(key, widths[key] + (event.key === "ArrowLeft" ? -keyStep : keyStep));
    onResizeEnd();
  };

  return (
    <thead>
      <tr>
        {columns.map((column) => (
          <th key={column.key}>
            <span className="session-table-heading-label">{column.label}</span>
            <span
              className="column-resize-handle"
              role="separator"
              aria-orientation="vertical"
              aria-label={`调整 ${column.label} 列宽`}
              tabIndex={0}
              data-column={column.key}
              onKeyDown={onKeyDown}
              {...dragHandlers}
            />
          </th>
        ))}
      </tr>
    </thead>
  );
}

export default ResizableColumnHeader;
