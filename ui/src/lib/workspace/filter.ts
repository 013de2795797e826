// The page's own filter predicate. It is applied only to rows that arrive as
// live events; rows listed by the core were already filtered there.

export interface FilterFields {
  query: string;
  method: string;
  statusGroup: string;
  scheme: string;
  type?: string;
}

export interface FilterableRow {
  method: string;
  host: string;
  path: string;
  status: number | null;
  contentType: string;
  scheme: string;
}

export function defaultFilter() {
  return { query: "", method: "", statusGroup: "", scheme: "", type: "" };
}

export function matchesFilter(row: FilterableRow, filter: FilterFields): boolean {
  const query = filter.query.trim().toLowerCase();
  const statusText = row.status === null || row.status === undefined ? "" : String(row.status);
  if (query) {
    const haystack = [row.method, row.host, row.path, statusText, row.contentType]
      .join(" ")
      .toLowerCase();
    if (!haystack.includes(query)) return false;
  }
  if (filter.method && row.method !== filter.method) return false;
  if (filter.scheme && row.scheme !== filter.scheme) return false;
  if (filter.statusGroup) {
    if (statusText === "" || !statusText.startsWith(filter.statusGroup)) return false;
  }
  const type = filter.type ?? "";
  if (type && !row.contentType.toLowerCase().includes(type)) return false;
  return true;
}
