import type { SessionDetail } from "../api/types";
import "./SessionOverview.css";

/** The main fields of one exchange, as received. */
export function SessionOverview({ session }: { session: SessionDetail }) {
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

export default SessionOverview;
