import type { HeaderEntry } from "../api/types";
import "./HeaderList.css";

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

export default HeaderList;
