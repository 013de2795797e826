import { memo, useState } from "react";
import type { SessionDetail } from "../api/types";
import { statusBadgeTone } from "../lib/workspace/detail";
import { formatDuration } from "../lib/workspace/format";
import { BodyView } from "./BodyView";
import { SessionHeaders } from "./SessionHeaders";
import { SessionOverview } from "./SessionOverview";
import { Tabs, type TabItem } from "./Tabs";
import "./DetailPanel.css";

export type DetailTab = "overview" | "headers" | "request" | "response" | "timing";

const detailTabs: readonly TabItem<DetailTab>[] = [
  { key: "overview", label: "Overview" },
  { key: "headers", label: "Headers" },
  { key: "request", label: "Request" },
  { key: "response", label: "Response" },
  { key: "timing", label: "Timing" },
];

function tabContent(tab: DetailTab, session: SessionDetail) {
  switch (tab) {
    case "overview":
      return <SessionOverview session={session} />;
    case "headers":
      return <SessionHeaders session={session} />;
    case "request":
      return <BodyView kind={session.requestBodyKind} body={session.requestBody} />;
    case "response":
      return <BodyView kind={session.responseBodyKind} body={session.responseBody} />;
    case "timing":
      return <p className="muted">总耗时：{formatDuration(session.durationMs)}</p>;
  }
}

/**
 * One captured exchange: badges, URL, notices and five tabs. The tab chosen
 * last stays chosen when another exchange is shown.
 */
function DetailPanelView({ session }: { session: SessionDetail | null }) {
  const [tab, setTab] = useState<DetailTab>("overview");

  if (!session) {
    return <aside className="detail-panel empty-state detail-empty-state">选择一条请求查看详情。</aside>;
  }

  const statusLabel = session.status === null || session.status === undefined ? "未解密" : String(session.status);

  return (
    <aside className="detail-panel">
      <div className="detail-header">
        <div className="detail-badges">
          <span className="status-badge status-badge-info">{session.method}</span>
          <span className={`status-badge ${statusBadgeTone(session.status)}`}>{statusLabel}</span>
          <span className="detail-duration">{formatDuration(session.durationMs)}</span>
        </div>
        <strong>{session.url}</strong>
      </div>
      {typeof session.error === "string" && session.error !== "" ? (
        <div className="notice error compact">请求捕获失败：{session.error}</div>
      ) : null}
      {session.decrypted === false ? (
        <div className="notice warning compact">该请求未解密，可能是 CA 未信任或目标 App 使用证书固定。</div>
      ) : null}
      <Tabs tabs={detailTabs} current={tab} onSelect={setTab} label="请求详情" />
      {tabContent(tab, session)}
    </aside>
  );
}

export const DetailPanel = memo(DetailPanelView);
export default DetailPanel;
