// The list, selection and detail of the capture workspace, as named steps on
// one record.
//
// The record is the truth; React state is only a picture of it. Every load,
// merge and selection step reads and writes the record at once, so events
// handled before the next render build on each other, and a burst of live
// events costs one render (asked for with the page's other live data, see
// liveFrame.ts) instead of one per event.

import { startTransition, type Dispatch, type SetStateAction } from "react";
import {
  errorText,
  getSessionDetail,
  listSessions,
  type SessionDetail,
  type SessionFilter,
  type SessionSummary,
} from "../../api";
import { liveFrame } from "../../lib/liveFrame";
import { isSessionRow, sameSummary, summaryFromDetail } from "../../lib/workspace/cells";
import { matchesFilter } from "../../lib/workspace/filter";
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

export class WorkspaceSessions {
  private readonly list = new LiveList<SessionSummary>(MAX_LISTED_SESSIONS, sameSummary);
  private selectedId: string | null = null;
  private detail: SessionDetail | null = null;
  private pendingDetail: PendingDetail | null = null;
  /** The number of the newest list request: only its reply is shown. */
  private listRequest = 0;
  /** False while the page is not mounted: replies and events then show nothing. */
  private mounted = false;

  constructor(
    private filter: SessionFilter,
    private readonly setView: Dispatch<SetStateAction<WorkspaceView>>,
    private setNotice: (text: string) => void,
  ) {}

  /** The page's notice setter of its latest render. */
  noticeTo(setNotice: (text: string) => void) {
    this.setNotice = setNotice;
  }

  /** The page is mounted: the list is loaded. */
  mount() {
    this.mounted = true;
    this.loadList();
  }

  unmount() {
    this.mounted = false;
  }

  /** Hands the record to React; one function for the page's life, so that liveFrame can hold and cancel it. */
  readonly show = () => {
    const rows = this.list.rows;
    const selectedId = this.selectedId;
    const detail = this.detail;
    // Rendering a new list is one long stretch of work for up to a thousand
    // rows: as a transition, React spreads it over short tasks and the page
    // keeps answering input and drawing frames meanwhile.
    startTransition(() =>
      this.setView((shown) =>
        shown.rows === rows && shown.selectedId === selectedId && shown.detail === detail
          ? shown
          : { rows, selectedId, detail },
      ),
    );
  };

  /** Shows the record now: for answers to the user's own actions. */
  private publish() {
    if (!this.mounted) return;
    liveFrame.cancel(this.show);
    this.show();
  }

  // Live merges are shown with the page's other live data, in an animation
  // frame, so that the frame's rendering measures what it cost.
  private schedulePublish() {
    liveFrame.request(this.show);
  }

  private loadDetail(id: string) {
    const pending: PendingDetail = { id, fresher: null };
    this.pendingDetail = pending;
    getSessionDetail(id).then(
      (reply) => {
        // A reply for a selection that has moved on must not replace the
        // detail of the row selected now.
        if (this.pendingDetail !== pending) return;
        this.pendingDetail = null;
        this.detail = pending.fresher ?? reply;
        this.publish();
      },
      (error: unknown) => {
        if (this.pendingDetail !== pending) return;
        this.pendingDetail = null;
        this.detail = null;
        this.setNotice(`加载请求详情失败：${errorText(error)}`);
        this.publish();
      },
    );
  }

  private applySelection(id: string | null) {
    if (id === this.selectedId) return;
    this.selectedId = id;
    if (id === null) {
      this.pendingDetail = null;
      this.detail = null;
    } else {
      this.loadDetail(id);
    }
  }

  /** Asks for the list under the current filter; a reply to an older request is dropped. */
  loadList() {
    const request = ++this.listRequest;
    listSessions(this.filter).then(
      (reply) => {
        if (request !== this.listRequest || !this.mounted) return;
        this.list.load(Array.isArray(reply) ? reply.filter(isSessionRow) : []);
        this.applySelection(this.list.pickSelectedId(this.selectedId));
        this.publish();
      },
      (error: unknown) => {
        if (request !== this.listRequest || !this.mounted) return;
        this.setNotice(`加载请求列表失败：${errorText(error)}`);
      },
    );
  }

  /** Merges one live session event into the list, the selection and the detail. */
  merge(payload: unknown) {
    if (!this.mounted || !isSessionRow(payload)) return;
    const record = payload as SessionDetail;
    const row = summaryFromDetail(record);
    this.list.merge(row, matchesFilter(row, this.filter));
    if (this.detail && this.detail.id === record.id) this.detail = record;
    const pending = this.pendingDetail;
    if (pending && pending.id === record.id) pending.fresher = record;
    this.applySelection(this.list.pickSelectedId(this.selectedId));
    this.schedulePublish();
  }

  /** Applies filter changes; returns the new filter. The list is not loaded again here. */
  changeFilter(changes: Partial<SessionFilter>): SessionFilter {
    this.filter = { ...this.filter, ...changes };
    return this.filter;
  }

  /** The user selected the row `id`. */
  select(id: string) {
    this.applySelection(id);
    this.publish();
  }

  /** The core's store was cleared: so is the list, and the selection with it. */
  clearRows() {
    this.list.clear();
    this.applySelection(null);
    this.publish();
  }

  /** The ids of the rows listed now, newest first, as shown. */
  listedIds(): string[] {
    return this.list.rows.map((row) => row.id);
  }
}
