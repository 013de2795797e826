// The workspace's sessions as the page uses them: the steps of
// workspaceSessions.ts wired to React state, to the page's mount and to the
// session events.

import { useCallback, useEffect, useLayoutEffect, useState } from "react";
import { holdSubscription, subscribeSessionCreated, subscribeSessionUpdated, type SessionFilter } from "../../api";
import { liveFrame } from "../../lib/liveFrame";
import { defaultFilter } from "../../lib/workspace/filter";
import { WorkspaceSessions, type WorkspaceView } from "./workspaceSessions";

export type { WorkspaceView } from "./workspaceSessions";

export function useWorkspaceSessions(autoRefresh: boolean, setNotice: (text: string) => void) {
  const [filter, setFilterState] = useState<SessionFilter>(defaultFilter);
  const [view, setView] = useState<WorkspaceView>({ rows: [], selectedId: null, detail: null });
  const [sessions] = useState(() => new WorkspaceSessions(filter, setView, setNotice));
  useLayoutEffect(() => {
    sessions.noticeTo(setNotice);
  });

  useEffect(() => () => liveFrame.cancel(sessions.show), [sessions]);

  useEffect(() => {
    sessions.mount();
    return () => sessions.unmount();
  }, [sessions]);

  useEffect(() => {
    if (!autoRefresh) return undefined;
    const merge = (payload: unknown) => sessions.merge(payload);
    const endCreated = holdSubscription(subscribeSessionCreated(merge));
    const endUpdated = holdSubscription(subscribeSessionUpdated(merge));
    return () => {
      endCreated();
      endUpdated();
    };
  }, [autoRefresh, sessions]);

  const changeFilter = useCallback(
    (changes: Partial<SessionFilter>) => {
      setFilterState(sessions.changeFilter(changes));
      sessions.loadList();
    },
    [sessions],
  );
  const select = useCallback((id: string) => sessions.select(id), [sessions]);
  const clearRows = useCallback(() => sessions.clearRows(), [sessions]);
  const listedIds = useCallback(() => sessions.listedIds(), [sessions]);

  return { filter, view, changeFilter, select, clearRows, listedIds };
}
