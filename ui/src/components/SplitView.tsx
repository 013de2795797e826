import { useRef } from "react";
import type { CSSProperties, KeyboardEvent, PointerEvent, ReactNode } from "react";
import { usePointerDrag } from "./usePointerDrag";
import "./SplitView.css";

export interface SplitViewProps {
  /** The first pane's share of the width, 0 to 1. */
  ratio: number;
  /** Bounds a ratio asked for by the user in a split of the given width. */
  clamp: (ratio: number, width: number) => number;
  /** Called with each new ratio of a drag or a key press. */
  onRatioChange: (ratio: number) => void;
  /** The custom property on the root that carries the ratio to the style sheets. */
  ratioProperty?: `--${string}`;
  /** The divider's accessible name, and the range of its value in percent. */
  label: string;
  valueMin: number;
  valueMax: number;
  /** How far one arrow key moves the divider, as a share of the width. */
  keyStep?: number;
  className?: string;
  startClassName?: string;
  dividerClassName?: string;
  endClassName?: string;
  start: ReactNode;
  end: ReactNode;
}

const join = (...names: (string | undefined)[]) => names.filter(Boolean).join(" ");

/**
 * Two panes side by side with a divider between them that a pointer drags and
 * the arrow keys move. The first pane takes `ratio` of the width, the second
 * the rest; each keeps the minimum width its style sheet gives it
 * (`--split-start-min`, `--split-end-min`), the first giving way when the two
 * do not fit.
 */
export function SplitView({
  ratio,
  clamp,
  onRatioChange,
  ratioProperty = "--split-ratio",
  label,
  valueMin,
  valueMax,
  keyStep = 0.02,
  className,
  startClassName,
  dividerClassName,
  endClassName,
  start,
  end,
}: SplitViewProps) {
  const rootRef = useRef<HTMLDivElement | null>(null);

  const applyPointerX = (clientX: number) => {
    const box = rootRef.current?.getBoundingClientRect();
    // A split that has no width (a hidden page) gives no ratio.
    if (!box || !(box.width > 0)) return;
    const next = clamp((clientX - box.left) / box.width, box.width);
    if (Number.isFinite(next)) onRatioChange(next);
  };

  const dragHandlers = usePointerDrag<true>({
    start(event: PointerEvent<HTMLElement>) {
      event.preventDefault();
      applyPointerX(event.clientX);
      return true;
    },
    move(event: PointerEvent<HTMLElement>) {
      applyPointerX(event.clientX);
    },
  });

  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    if (event.key !== "ArrowLeft" && event.key !== "ArrowRight") return;
    event.preventDefault();
    const width = rootRef.current?.getBoundingClientRect().width ?? 0;
    const next = clamp(ratio + (event.key === "ArrowLeft" ? -keyStep : keyStep), width);
    if (Number.isFinite(next)) onRatioChange(next);
  };

  const style = { [ratioProperty]: ratio } as CSSProperties;

  return (
    <div className={join("split-view", className)} ref={rootRef} style={style}>
      <div className={join("split-view-start", startClassName)}>{start}</div>
      <div
        className={join("split-view-divider", dividerClassName)}
        role="separator"
        aria-label={label}
        aria-orientation="vertical"
        aria-valuemin={valueMin}
        aria-valuemax={valueMax}
        aria-valuenow={Math.round(ratio * 100)}
        tabIndex={0}
        onKeyDown={onKeyDown}
        {...dragHandlers}
      />
      <div className={join("split-view-end", endClassName)}>{end}</div>
    </div>
  );
}

export default SplitView;
