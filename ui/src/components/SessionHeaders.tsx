import type { SessionDetail } from "../api/types";
import { copyHeaders } from "../lib/workspace/detail";
import { HeaderList } from "./HeaderList";
import "./SessionHeaders.css";

/** The request and response headers of one exchange, each with a copy button. */
export function SessionHeaders({ session }: { session: SessionDetail }) {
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

export default SessionHeaders;
