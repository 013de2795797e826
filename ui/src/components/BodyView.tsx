import type { BodyKind } from "../api/types";
import "./BodyView.css";

/** A body's preview as captured: nothing is reformatted or highlighted. */
export function BodyView({ kind, body }: { kind: BodyKind; body: string }) {
  if (kind === "empty") return <p className="muted">没有 Body。</p>;
  if (kind === "binary") return <p className="muted">二进制内容暂不预览。</p>;
  if (kind === "truncated") {
    return <pre className="body-preview">{`${body}\n\n内容已超过捕获大小限制。`}</pre>;
  }
  return <pre className="body-preview">{body}</pre>;
}

export default BodyView;
