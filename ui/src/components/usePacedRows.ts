import { useLayoutEffect, useState } from "react";
import { flushSync } from "react-dom";
import { browserScheduler } from "../lib/frameBatcher";
import type { KeyedRow } from "../lib/workspace/rowPacing";
import { paceRows, RowPacer } from "../lib/workspace/rowPacing";

const scheduler = browserScheduler();

/**
 * The rows to render now: every row already on screen (`isShown`), and as many
 * new ones as this machine builds within a frame; the others follow in the
 * next frames.
 */
export function usePacedRows<T extends KeyedRow>(rows: readonly T[], isShown: (id: string) => boolean): readonly T[] {
  const [pacer] = useState(() => new RowPacer());
  const [, setFrame] = useState(0);
  const started = scheduler.now();
  const paced = paceRows(rows, isShown, pacer.budget());

  useLayoutEffect(() => {
    // What new rows cost is mostly the browser's: style, layout and paint of
    // the frame that first draws them. So the time counts until that frame is
    // done.
    const added = paced.added;
    if (added > 0) scheduler.frame(() => scheduler.afterRender(() => pacer.record(added, scheduler.now() - started)));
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
  }, [pacer, paced, started]);

  return paced.rows;
}
