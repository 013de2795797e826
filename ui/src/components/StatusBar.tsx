import type { AppStatus } from "../api";
import "./StatusBar.css";

export interface StatusBarProps {
  status: AppStatus;
}

function item(label: string, good: boolean, goodText: string, otherText: string, otherClass: string) {
  return (
    <span className={good ? "good" : otherClass}>
      {label}
      {good ? goodText : otherText}
    </span>
  );
}

export function StatusBar({ status }: StatusBarProps) {
  return (
    <footer className="status-bar" aria-live="polite">
      {item("代理：", status.captureStatus === "running", "运行中", "未运行", "muted-dot")}
      {item("系统代理：", status.proxyStatus === "enabled", "已开启", "未开启", "warn")}
      {item("CA：", status.certificateStatus === "trusted", "已信任", "未信任", "warn")}
      <span>
        {"已捕获 "}
        {status.sessionCount}
        {" 条"}
      </span>
      <span>
        {"端口 "}
        {status.port}
      </span>
    </footer>
  );
}
