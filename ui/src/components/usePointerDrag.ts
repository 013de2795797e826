import { useCallback, useLayoutEffect, useRef } from "react";
import type { PointerEvent } from "react";

export interface PointerDrag<T> {
  /**
   * A pointer went down on an element with these handlers: the drag's own
   * record, or null to leave this pointer alone.
   */
  start(event: PointerEvent<HTMLElement>): T | null;
  /** The pointer moved while the drag runs. */
  move(event: PointerEvent<HTMLElement>, drag: T): void;
  /** The pointer went up or was cancelled; the drag has ended. */
  end?(event: PointerEvent<HTMLElement>, drag: T): void;
  /** Capturing or releasing the pointer failed; the drag goes on without capture. */
  captureFailed?(phase: "capture" | "release", error: unknown): void;
}

export interface PointerDragHandlers {
  onPointerDown(event: PointerEvent<HTMLElement>): void;
  onPointerMove(event: PointerEvent<HTMLElement>): void;
  onPointerUp(event: PointerEvent<HTMLElement>): void;
  onPointerCancel(event: PointerEvent<HTMLElement>): void;
}

/**
 * Pointer handlers for dragging, to spread on one or more elements: the element
 * that gets the pointer-down captures the pointer, so the drag follows it
 * outside the element, and at most one drag runs at a time. The handlers stay
 * the same for the component's life, and starting or ending a drag causes no
 * render of its own.
 */
export function usePointerDrag<T>(drag: PointerDrag<T>): PointerDragHandlers {
  const dragRef = useRef(drag);
  const activeRef = useRef<T | null>(null);
  useLayoutEffect(() => {
    dragRef.current = drag;
  });

  const onPointerDown = useCallback((event: PointerEvent<HTMLElement>) => {
    const started = dragRef.current.start(event);
    if (started === null) return;
    const element = event.currentTarget;
    try {
      if (!element.hasPointerCapture(event.pointerId)) element.setPointerCapture(event.pointerId);
    } catch (error) {
      dragRef.current.captureFailed?.("capture", error);
    }
    activeRef.current = started;
  }, []);

  const onPointerMove = useCallback((event: PointerEvent<HTMLElement>) => {
    const active = activeRef.current;
    if (active !== null) dragRef.current.move(event, active);
  }, []);

  const onPointerEnd = useCallback((event: PointerEvent<HTMLElement>) => {
    const active = activeRef.current;
    if (active === null) return;
    const element = event.currentTarget;
    try {
      if (element.hasPointerCapture(event.pointerId)) element.releasePointerCapture(event.pointerId);
    } catch (error) {
      dragRef.current.captureFailed?.("release", error);
    }
    activeRef.current = null;
    dragRef.current.end?.(event, active);
  }, []);

  return { onPointerDown, onPointerMove, onPointerUp: onPointerEnd, onPointerCancel: onPointerEnd };
}
