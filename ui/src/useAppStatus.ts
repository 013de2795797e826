import { useCallback, useEffect, useRef, useState, type RefObject } from "react";
import { getAppStatus, holdSubscription, startupTraceFromFrontend, subscribeStatusChanged, type AppStatus } from "./api";
import { liveFrame } from "./lib/liveFrame";
import { sameStatus } from "./lib/status";

/** What the frame shows until the core's first status arrives; the core never sends "unknown". */
export const initialStatus: AppStatus = Object.freeze({
  captureStatus: "stopped",
  proxyStatus: "disabled",
  certificateStatus: "unknown",
  port: 8899,
  sessionCount: 0,
});

const ignore = () => {};

export interface AppStatusState {
  /** The record shown. */
  status: AppStatus;
  /**
   * The newest record held, for actions: they decide on the record held when
   * they are asked, which may be newer than the one of the render that created
   * them.
   */
  statusRef: RefObject<AppStatus>;
  /** Replaces the record with a command's reply and shows it now. */
  replaceStatus: (next: AppStatus) => void;
}

/**
 * The application's status: read once at mount and followed through the
 * status event for the frame's whole life. The record that arrives last, reply
 * or event, replaces the held one whole.
 */
export function useAppStatus(): AppStatusState {
  const [status, setStatus] = useState<AppStatus>(initialStatus);
  const statusRef = useRef<AppStatus>(initialStatus);

  // The core sends a status event with every captured record, hundreds a
  // second during a busy capture: events are shown with the page's other live
  // data, the last one before the render winning, and one that changes nothing
  // shown is not rendered at all. They are held at once, though, so an action
  // asked meanwhile decides on the newest record.
  const shownRef = useRef<AppStatus>(initialStatus);
  const showEventRef = useRef<(() => void) | null>(null);

  const replaceStatus = useCallback((next: AppStatus) => {
    if (showEventRef.current) liveFrame.cancel(showEventRef.current);
    statusRef.current = next;
    shownRef.current = next;
    setStatus(next);
  }, []);

  useEffect(() => {
    let mounted = true;
    const showEvent = () => {
      if (!mounted) return;
      shownRef.current = statusRef.current;
      setStatus(statusRef.current);
    };
    showEventRef.current = showEvent;
    startupTraceFromFrontend("App effect start").catch(ignore);
    getAppStatus().then((reply) => {
      if (mounted) {
        replaceStatus(reply);
      }
    }, ignore);
    const release = holdSubscription(
      subscribeStatusChanged((next) => {
        if (!mounted) return;
        statusRef.current = next;
        if (sameStatus(next, shownRef.current)) liveFrame.cancel(showEvent);
        else liveFrame.request(showEvent);
      }),
    );
    return () => {
      mounted = false;
      liveFrame.cancel(showEvent);
      showEventRef.current = null;
      release();
    };
  }, [replaceStatus]);

  return { status, statusRef, replaceStatus };
}
