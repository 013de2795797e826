// The list, selection and detail of the capture workspace.
//
// The mutable references below are the truth; React state is only a picture
// of them. Every load, merge and selection step reads and writes the
// references at once, so events handled before the next render build on each
// other, and a burst of live events costs one render (asked for with the page's
// other live data, see liveFrame.ts) instead of one per event.

import { startTransition, useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";
import {
  errorText,
  getSessionDetail,
  holdSubscription,
  listSessions,
  subscribeSessionCreated,
  subscribeSessionUpdated,
  type SessionDetail,
  type SessionFilter,
  type SessionSummary,
} from "../../api";
import { isSessionRow, sameSummary, summaryFromDetail } from "../../lib/workspace/cells";
import { defaultFilter, matchesFilter } from "../../lib/workspace/filter";
import { liveFrame } from "../../lib/liveFrame";
import { LiveList, MAX_LISTED_SESSIONS } from "../../lib/workspace/liveList";

export interface WorkspaceView {
  rows: SessionSummary[];
  selectedId: string | null;
  detail: SessionDetail | null;
}

interface PendingDetail {
  id: string;
  // A live record of the same exchange that arrived while the request was in
  // flight. It is at least as new as the reply, which may have been taken
  // from the store before the update.
  fresher: SessionDetail | null;
}

export function useWorkspaceSessions(autoRefresh: boolean, setNotice: (text: string) => void) {
  const [list] = useState(() => new LiveList<SessionSummary>(MAX_LISTED_SESSIONS, sameSummary));
  const [filter, setFilterState] = useState<SessionFilter>(defaultFilter);
  const [view, setView] = useState<WorkspaceView>({ rows: [], selectedId: null, detail: null });
  const filterRef = useRef<SessionFilter>(filter);
  const selectedRef = useRef<string | null>(null);
  const detailRef = useRef<SessionDetail | null>(null);
  const listRequestRef = useRef(0);
  const pendingDetailRef = useRef<PendingDetail | null>(null);
  const mountedRef = useRef(false);
  const setNoticeRef = useRef(setNotice);
  useLayoutEffect(() => {
    setNoticeRef.current = setNotice;
  });

  const showRefs = useCallback(() => {
    const rows = list.rows;
    const selectedId = selectedRef.current;
    const detail = detailRef.current;
    // Rendering a new list is one long stretch of work for up to a thousand
    // rows: as a transition, React spreads it over short tasks and the page
    // keeps answering input and drawing frames meanwhile.
    startTransition(() =>
      setView((shown) =>
        shown.rows === rows && shown.selectedId === selectedId && shown.detail === detail
          ? shown
          : { rows, selectedId, detail },
      ),
    );
  }, [list]);

  // Live merges are shown with the page's other live data, in an animation
  // frame, so that the frame's rendering measures what it cost.
  useEffect(() => () => liveFrame.cancel(showRefs), [showRefs]);

  /** Shows the references now: for answers to the user's own actions. */
  const publish = useCallback(() => {
    if (!mountedRef.current) return;
    liveFrame.cancel(showRefs);
    showRefs();
  }, [showRefs]);

  const schedulePublish = useCallback(() => liveFrame.request(showRefs), [showRefs]);

  const loadDetail = useCallback(
    (id: string) => {
      const pending: PendingDetail = { id, fresher: null };
      pendingDetailRef.current = pending;
      getSessionDetail(id).then(
        (reply) => {
          // A reply for a selection that has moved on must not replace the
          // detail of the row selected now.
          if (pendingDetailRef.current !== pending) return;
          pendingDetailRef.current = null;
          detailRef.current = pending.fresher ?? reply;
          publish();
        },
        (error: unknown) => {
          if (pendingDetailRef.current !== pending) return;
          pendingDetailRef.current = null;
          detailRef.current = null;
          setNoticeRef.current(`加载请求详情失败：${errorText(error)}`);
          publish();
        },
      );
    },
    [publish],
  );

  const applySelection = useCallback(
    (id: string | null) => {
      if (id === selectedRef.current) return;
      selectedRef.current = id;
      if (id === null) {
        pendingDetailRef.current = null;
        detailRef.current = null;
      } else {
        loadDetail(id);
      }
    },
    [loadDetail],
  );

  const loadList = useCallback(() => {
    const request = ++listRequestRef.current;
    listSessions(filterRef.current).then(
      (reply) => {
        if (request !== listRequestRef.current || !mountedRef.current) return;
        list.load(Array.isArray(reply) ? reply.filter(isSessionRow) : []);
        applySelection(list.pickSelectedId(selectedRef.current));
        publish();
      },
      (error: unknown) => {
        if (request !== listRequestRef.current || !mountedRef.current) return;
        setNoticeRef.current(`加载请求列表失败：${errorText(error)}`);
      },
    );
  }, [applySelection, list, publish]);

  const mergeSession = useCallback(
    (payload: unknown) => {
      if (!mountedRef.current || !isSessionRow(payload)) return;
      const record = payload as SessionDetail;
      const row = summaryFromDetail(record);
      list.merge(row, matchesFilter(row, filterRef.current));
      if (detailRef.current && detailRef.current.id === record.id) detailRef.current = record;
      const pending = pendingDetailRef.current;
      if (pending && pending.id === record.id) pending.fresher = record;
      applySelection(list.pickSelectedId(selectedRef.current));
      schedulePublish();
    },
    [applySelection, list, schedulePublish],
  );

  useEffect(() => {
    mountedRef.current = true;
    loadList();
    return () => {
      mountedRef.current = false;
    };
  }, [loadList]);

  useEffect(() => {
    if (!autoRefresh) return undefined;
    const endCreated = holdSubscription(subscribeSessionCreated(mergeSession));
    const endUpdated = holdSubscription(subscribeSessionUpdated(mergeSession));
    return () => {
      endCreated();
      endUpdated();
    };
  }, [autoRefresh, mergeSession]);

  const changeFilter = useCallback(
    (changes: Partial<SessionFilter>) => {
      const next = { ...filterRef.current, ...changes };
      filterRef.current = next;
      setFilterState(next);
      loadList();
    },
    [loadList],
  );

  const select = useCallback(
    (id: string) => {
      applySelection(id);
      publish();
    },
    [applySelection, publish],
  );

  const clearRows = useCallback(() => {
    list.clear();
    applySelection(null);
    publish();
  }, [applySelection, list, publish]);

  /** The ids of the rows listed now, newest first, as shown. */
  const listedIds = useCallback(() => list.rows.map((row) => row.id), [list]);

  return { filter, view, changeFilter, select, clearRows, listedIds };
}
