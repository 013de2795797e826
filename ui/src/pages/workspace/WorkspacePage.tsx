import { useCallback, useRef, useState } from "react";
import type { ChangeEvent } from "react";
import {
  clearSessions,
  errorText,
  exportSessions,
  getSettings,
  startCapture,
  stopCapture,
  type AppStatus,
  type SessionFilter,
} from "../../api";
import { DetailPanel } from "../../components/DetailPanel";
import { SessionTable } from "../../components/SessionTable";
import { SplitView } from "../../components/SplitView";
import { chooseExportPath } from "../../lib/workspace/exportPath";
import { clampListRatio, MAX_LIST_RATIO, MIN_LIST_RATIO, readListRatio } from "../../lib/workspace/splitRatio";
import { LIST_RATIO_KEY, readStoredText, writeStoredText } from "../../lib/workspace/storage";
import { useWorkspaceSessions } from "./useWorkspaceSessions";
import "./WorkspacePage.css";

export interface WorkspacePageProps {
  status: AppStatus;
  onStatusChange: (status: AppStatus) => void;
  autoRefresh: boolean;
  onAutoRefreshChange: (value: boolean) => void;
}

interface SelectOption {
  label: string;
  value: string;
}

interface FilterSelect {
  caption: string;
  ariaLabel: string;
  key: "method" | "statusGroup" | "scheme" | "type";
  options: SelectOption[];
}

const option = (label: string, value: string): SelectOption => ({ label, value });
const same = (value: string): SelectOption => option(value, value);
// The empty value matches every record.
const all = option("全部", "");

const filterSelects: readonly FilterSelect[] = [
  {
    caption: "Method",
    ariaLabel: "Method 过滤",
    key: "method",
    options: [all, ...["GET", "POST", "PUT", "PATCH", "DELETE"].map(same)],
  },
  {
    caption: "Status",
    ariaLabel: "状态过滤",
    key: "statusGroup",
    options: [all, option("2xx", "2"), option("3xx", "3"), option("4xx", "4"), option("5xx", "5")],
  },
  {
    caption: "Scheme",
    ariaLabel: "协议过滤",
    key: "scheme",
    options: [option("HTTP + HTTPS", ""), same("HTTP"), same("HTTPS")],
  },
  {
    caption: "Type",
    ariaLabel: "Type 过滤",
    key: "type",
    options: [
      all,
      option("JSON", "json"),
      option("HTML", "html"),
      option("Text", "text"),
      option("JavaScript", "javascript"),
      option("CSS", "css"),
      option("Image", "image/"),
      option("Unknown", "unknown"),
    ],
  },
];

export function WorkspacePage({ status, onStatusChange, autoRefresh, onAutoRefreshChange }: WorkspacePageProps) {
  const [notice, setNotice] = useState("");
  const [busy, setBusy] = useState(false);
  const [listRatio, setListRatio] = useState(() => readListRatio(readStoredText(LIST_RATIO_KEY)));
  const busyRef = useRef(false);

  const { filter, view, changeFilter, select, clearRows, listedIds } = useWorkspaceSessions(
    autoRefresh,
    setNotice,
  );

  const running = status.captureStatus === "running";

  const onToggleCapture = async () => {
    if (busyRef.current) return;
    busyRef.current = true;
    setBusy(true);
    setNotice("");
    try {
      onStatusChange(await (running ? stopCapture() : startCapture()));
    } catch (error) {
      setNotice(`操作失败：${errorText(error)}`);
    } finally {
      busyRef.current = false;
      setBusy(false);
    }
  };

  const onClear = async () => {
    try {
      onStatusChange(await clearSessions());
      clearRows();
    } catch (error) {
      setNotice(`清空失败：${errorText(error)}`);
    }
  };

  const onExport = async () => {
    try {
      const settings = await getSettings();
      const format = settings?.defaultExportFormat ?? "json";
      const path = await chooseExportPath(format);
      if (!path) {
        setNotice("已取消导出");
        return;
      }
      const written = await exportSessions(listedIds(), format, path);
      setNotice(`已导出到 ${written}`);
    } catch (error) {
      setNotice(`导出失败：${errorText(error)}`);
    }
  };

  const changeRatio = useCallback((ratio: number) => {
    setListRatio(ratio);
    writeStoredText(LIST_RATIO_KEY, String(ratio));
  }, []);

  const onSearch = (event: ChangeEvent<HTMLInputElement>) => changeFilter({ query: event.target.value });
  const onSelectFilter = (key: keyof SessionFilter) => (event: ChangeEvent<HTMLSelectElement>) =>
    changeFilter({ [key]: event.target.value });

  return (
    <section className="workspace-page tool-page">
      <div className="workspace-toolbar">
        <div className="workspace-title-group">
          <code>127.0.0.1:{status.port}</code>
          <span className={running ? "capture-dot running" : "capture-dot"} aria-hidden="true" />
          <span>{running ? "运行中" : "未运行"}</span>
          <button
            type="button"
            className={running ? "primary-button compact-button" : "secondary-button compact-button"}
            disabled={busy}
            onClick={() => void onToggleCapture()}
          >
            {busy ? "处理中..." : running ? "停止" : "启动"}
          </button>
        </div>
        <input
          className="workspace-search"
          value={filter.query}
          placeholder="搜索 host / path / status / content-type..."
          aria-label="搜索请求"
          onChange={onSearch}
        />
        <div className="workspace-actions">
          <button
            type="button"
            aria-pressed={autoRefresh}
            className={autoRefresh ? "primary-button compact-button" : "secondary-button compact-button"}
            onClick={() => onAutoRefreshChange(!autoRefresh)}
          >
            {autoRefresh ? "停止刷新" : "自动刷新"}
          </button>
          <button type="button" className="secondary-button compact-button" onClick={() => void onClear()}>
            清空
          </button>
          <button type="button" className="secondary-button compact-button" onClick={() => void onExport()}>
            导出
          </button>
        </div>
      </div>
      <div className="filter-strip">
        {filterSelects.map((entry) => (
          <label key={entry.key}>
            {entry.caption}
            <select aria-label={entry.ariaLabel} value={filter[entry.key] ?? ""} onChange={onSelectFilter(entry.key)}>
              {entry.options.map((option) => (
                <option key={option.value} value={option.value}>
                  {option.label}
                </option>
              ))}
            </select>
          </label>
        ))}
        <span className="filter-count">已捕获 {status.sessionCount} 条</span>
      </div>
      {notice ? <div className="notice info compact workspace-notice">{notice}</div> : null}
      <SplitView
        className="workspace-grid"
        startClassName="workspace-list-panel"
        dividerClassName="workspace-divider"
        ratio={listRatio}
        ratioProperty="--list-panel-ratio"
        clamp={clampListRatio}
        onRatioChange={changeRatio}
        label="调整列表和详情宽度"
        valueMin={Math.round(MIN_LIST_RATIO * 100)}
        valueMax={Math.round(MAX_LIST_RATIO * 100)}
        start={<SessionTable sessions={view.rows} selectedId={view.selectedId} onSelect={select} />}
        end={<DetailPanel session={view.detail} />}
      />
    </section>
  );
}

export default WorkspacePage;
