import type { SessionDetail } from "../api/types";
import { copyHeaders } from "../lib/workspace/detail";
import { HeaderList } from "./HeaderList";
import "./SessionHeaders.css";

/** The request and response headers of one exchange, each with a copy button. */
export function SessionHeaders({ session }: { session: SessionDetail }) {
  const sections = [
    { title: "Request Headers", copyLabel: "复制请求 Headers", headers: session.requestHeaders },
    { title: "Response Headers", copyLabel: "复制响应 Headers", headers: session.responseHeaders },
  ];
  return (
    <div className="detail-scroll">
      {sections.map((section) => [
        <div className="detail-section-title" key={`${section.title} title`}>
          <h3>{section.title}</h3>
          <button type="button" className="copy-button" aria-label={section.copyLabel} onClick={() => copyHeaders(section.headers)}>
            复制
          </button>
        </div>,
        <HeaderList headers={section.headers} key={`${section.title} list`} />,
      ])}
    </div>
  );
}

export default SessionHeaders;
