import { useCallback, useEffect, useRef, useState, type ReactNode } from "react";
import {
  getAppStatus,
  holdSubscription,
  installCa,
  startCapture,
  startupTraceFromFrontend,
  stopCapture,
  subscribeStatusChanged,
  type AppStatus,
} from "./api";
import { StatusBar } from "./components/StatusBar";
import { liveFrame } from "./lib/liveFrame";
import { sameStatus } from "./lib/status";
import { CaptureIcon, HomeIcon, LogoIcon, PhoneIcon, SettingsIcon } from "./icons";
import { OnboardingPage } from "./pages/home/OnboardingPage";
import { MobilePage } from "./pages/mobile/MobilePage";
import { SettingsPage } from "./pages/settings/SettingsPage";
import { WorkspacePage } from "./pages/workspace/WorkspacePage";
import "./App.css";

export type PageKey = "onboarding" | "workspace" | "mobile" | "settings";

interface PageEntry {
  key: PageKey;
  title: string;
  icon: () => ReactNode;
}

export const pages: readonly PageEntry[] = [
  { key: "onboarding", title: "首页", icon: HomeIcon },
  { key: "workspace", title: "抓包", icon: CaptureIcon },
  { key: "mobile", title: "移动端配置", icon: PhoneIcon },
  { key: "settings", title: "设置", icon: SettingsIcon },
];

/** What the frame shows until the core's first status arrives; the core never sends "unknown". */
export const initialStatus: AppStatus = Object.freeze({
  captureStatus: "stopped",
  proxyStatus: "disabled",
  certificateStatus: "unknown",
  port: 8899,
  sessionCount: 0,
});

const ignore = () => {};

export function App() {
  const [page, setPage] = useState<PageKey>("onboarding");
  const [status, setStatus] = useState<AppStatus>(initialStatus);
  const [autoRefresh, setAutoRefresh] = useState(true);
  // The actions below decide on the record held when they are asked, which may
  // be newer than the one of the render that created them.
  const statusRef = useRef<AppStatus>(initialStatus);

  // The core sends a status event with every captured record, hundreds a
  // second during a busy capture: events are shown with the page's other live
  // data, the last one before the render winning, and one that changes nothing
  // shown is not rendered at all. They are held at once, though, so an action
  // asked meanwhile decides on the newest record.
  const shownRef = useRef<AppStatus>(initialStatus);
  const showEventRef = useRef<(() => void) | null>(null);

  const replaceStatus = useCallback((next: AppStatus) => {
    if (showEventRef.current) liveFrame.cancel(showEventRef.current);
    statusRef.current = next;
    shownRef.current = next;
    setStatus(next);
  }, []);

  useEffect(() => {
    let mounted = true;
    const showEvent = () => {
      if (!mounted) return;
      shownRef.current = statusRef.current;
      setStatus(statusRef.current);
    };
    showEventRef.current = showEvent;
    startupTraceFromFrontend("App effect start").catch(ignore);
    getAppStatus().then((reply) => {
      if (mounted) {
        replaceStatus(reply);
      }
    }, ignore);
    const release = holdSubscription(
      subscribeStatusChanged((next) => {
        if (!mounted) return;
        statusRef.current = next;
        if (sameStatus(next, shownRef.current)) liveFrame.cancel(showEvent);
        else liveFrame.request(showEvent);
      }),
    );
    return () => {
      mounted = false;
      liveFrame.cancel(showEvent);
      showEventRef.current = null;
      release();
    };
  }, [replaceStatus]);

  const onToggleProxy = useCallback(async () => {
    const reply = statusRef.current.captureStatus === "running" ? await stopCapture() : await startCapture();
    replaceStatus(reply);
  }, [replaceStatus]);

  const onOpenCertificate = useCallback(async () => {
    replaceStatus(await installCa());
  }, [replaceStatus]);

  const onQuickStart = useCallback(async () => {
    let inHand = statusRef.current;
    if (inHand.certificateStatus !== "trusted") {
      inHand = await installCa();
      replaceStatus(inHand);
    }
    if (inHand.captureStatus !== "running") {
      inHand = await startCapture();
      replaceStatus(inHand);
    }
    setPage("workspace");
    return inHand;
  }, [replaceStatus]);

  const openWorkspace = useCallback(() => setPage("workspace"), []);
  const openMobile = useCallback(() => setPage("mobile"), []);
  const openSettings = useCallback(() => setPage("settings"), []);

  const current = pages.find((entry) => entry.key === page) ?? pages[0];
  const showStatusBar = page === "onboarding" || page === "workspace";

  return (
    <div className="app-frame">
      <aside className="shell-sidebar">
        <div className="shell-brand">
          <LogoIcon />
        </div>
        <nav className="shell-nav">
          {pages.map((entry) => (
            <button
              key={entry.key}
              type="button"
              className={entry.key === page ? "shell-nav-button active" : "shell-nav-button"}
              aria-label={entry.title}
              title={entry.title}
              onClick={() => setPage(entry.key)}
            >
              {entry.icon()}
            </button>
          ))}
        </nav>
      </aside>
      <div className="shell-main">
        <header className="shell-topbar">
          <h1 className="page-title">{current.title}</h1>
        </header>
        <main className="content">
          {page === "onboarding" && (
            <OnboardingPage
              status={status}
              onOpenWorkspace={openWorkspace}
              onToggleProxy={onToggleProxy}
              onQuickStart={onQuickStart}
              onOpenCertificate={onOpenCertificate}
              onOpenMobile={openMobile}
              onOpenSettings={openSettings}
            />
          )}
          <div className="page" hidden={page !== "workspace"}>
            <WorkspacePage
              status={status}
              onStatusChange={replaceStatus}
              autoRefresh={autoRefresh}
              onAutoRefreshChange={setAutoRefresh}
            />
          </div>
          {page === "mobile" && <MobilePage />}
          {page === "settings" && <SettingsPage onStatusChange={replaceStatus} />}
        </main>
        {showStatusBar ? <StatusBar status={status} /> : <div className="status-bar empty" aria-hidden="true" />}
      </div>
    </div>
  );
}

export default App;
