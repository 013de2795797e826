// Text forms of the values shown in the capture list and detail panel.

export function formatSize(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  return `${(bytes / 1024).toFixed(1)} KB`;
}

export function formatContentType(contentType: string): string {
  if (!contentType) return "-";
  const semicolon = contentType.indexOf(";");
  const mediaType = semicolon === -1 ? contentType : contentType.slice(0, semicolon);
  return mediaType.replace("application/", "").replace("text/", "");
}

export function formatTime(startedAt: string): string {
  const parsed = new Date(startedAt);
  if (Number.isNaN(parsed.getTime())) return startedAt;
  return parsed.toLocaleTimeString(undefined, {
    hour: "2-digit",
    minute: "2-digit",
    second: "2-digit",
  });
}

export function formatDuration(durationMs: number | null): string {
  return durationMs === null || durationMs === undefined ? "-" : `${durationMs}ms`;
}

