import { memo, useState } from "react";
import type { HeaderEntry, SessionDetail } from "../api/types";
import { formatDuration } from "../lib/workspace/format";
import "./DetailPanel.css";

export type DetailTab = "overview" | "headers" | "request" | "response" | "timing";

const detailTabs: readonly { key: DetailTab; label: string }[] = [
  { key: "overview", label: "Overview" },
  { key: "headers", label: "Headers" },
  { key: "request", label: "Request" },
  { key: "response", label: "Response" },
  { key: "timing", label: "Timing" },
];

export function statusBadgeTone(status: number | null): string {
  if (status === null || status === undefined) return "status-badge-info";
  if (status >= 400) return "status-badge-error";
  if (status >= 300) return "status-badge-info";
  return "status-badge-ready";
}

export function headersToText(headers: readonly HeaderEntry[]): string {
  return headers.map((header) => `${header.name}: ${header.value}`).join("\n");
}

export function copyHeaders(headers: readonly HeaderEntry[]): void {
  const clipboard = typeof navigator === "undefined" ? undefined : navigator.clipboard;
  if (!clipboard || typeof clipboard.writeText !== "function") return;
  try {
    // A refused clipboard write is not reported; it must not surface as an
    // unhandled rejection either.
    clipboard.writeText(headersToText(headers)).catch(() => undefined);
  } catch {
    // Some web views throw synchronously when the page lacks focus.
  }
}

export function HeaderList({ headers }: { headers: readonly HeaderEntry[] }) {
  if (headers.length === 0) return <p className="muted">没有 Header。</p>;
  return (
    <dl className="header-list">
      {headers.map((header, index) => (
        <div key={index}>
          <dt>{header.name}</dt>
          <dd>{header.value}</dd>
        </div>
      ))}
    </dl>
  );
}

export function BodyView({ kind, body }: { kind: string; body: string }) {
  if (kind === "empty") return <p className="muted">没有 Body。</p>;
  if (kind === "binary") return <p className="muted">二进制内容暂不预览。</p>;
  if (kind === "truncated") {
    return <pre className="body-preview">{`${body}\n\n内容已超过捕获大小限制。`}</pre>;
  }
  return <pre className="body-preview">{body}</pre>;
}

function HeadersTab({ session }: { session: SessionDetail }) {
  return (
    <div className="detail-scroll">
      <div className="detail-section-title">
        <h3>Request Headers</h3>
        <button
          type="button"
          className="copy-button"
          aria-label="复制请求 Headers"
          onClick={() => copyHeaders(session.requestHeaders)}
        >
          复制
        </button>
      </div>
      <HeaderList headers={session.requestHeaders} />
      <div className="detail-section-title">
        <h3>Response Headers</h3>
        <button
          type="button"
          className="copy-button"
          aria-label="复制响应 Headers"
          onClick={() => copyHeaders(session.responseHeaders)}
        >
          复制
        </button>
      </div>
      <HeaderList headers={session.responseHeaders} />
    </div>
  );
}

function OverviewTab({ session }: { session: SessionDetail }) {
  const items: [string, string][] = [
    ["URL", session.url],
    ["Remote", session.remoteAddress],
    ["Content-Type", session.contentType || "-"],
    ["Size", `${session.size} B`],
    ["Started", session.startedAt],
    ["Scheme", session.scheme],
  ];
  return (
    <dl className="overview-list">
      {items.map(([term, value]) => (
        <div key={term}>
          <dt>{term}</dt>
          <dd>{value}</dd>
        </div>
      ))}
    </dl>
  );
}

function TabContent({ tab, session }: { tab: DetailTab; session: SessionDetail }) {
  switch (tab) {
    case "overview":
      return <OverviewTab session={session} />;
    case "headers":
      return <HeadersTab session={session} />;
    case "request":
      return <BodyView kind={session.requestBodyKind} body={session.requestBody} />;
    case "response":
      return <BodyView kind={session.responseBodyKind} body={session.responseBody} />;
    case "timing":
      return <p className="muted">总耗时：{formatDuration(session.durationMs)}</p>;
  }
}

function DetailPanelView({ session }: { session: SessionDetail | null }) {
  const [tab, setTab] = useState<DetailTab>("overview");

  if (!session) {
    return <aside className="detail-panel empty-state detail-empty-state">选择一条请求查看详情。</aside>;
  }

  const statusLabel =
    session.status === null || session.status === undefined ? "未解密" : String(session.status);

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
        <div className="notice warning compact">
          该请求未解密，可能是 CA 未信任或目标 App 使用证书固定。
        </div>
      ) : null}
      <div className="tabs" role="tablist" aria-label="请求详情">
        {detailTabs.map((entry) => (
          <button
            key={entry.key}
            type="button"
            role="tab"
            aria-selected={tab === entry.key}
            className={tab === entry.key ? "active" : undefined}
            onClick={() => setTab(entry.key)}
          >
            {entry.label}
          </button>
        ))}
      </div>
      <TabContent tab={tab} session={session} />
    </aside>
  );
}

export const DetailPanel = memo(DetailPanelView);
export default DetailPanel;
