import { useCallback, useState } from "react";
import { installCa, startCapture, stopCapture } from "./api";
import { SidebarNav, type SidebarEntry } from "./components/SidebarNav";
import { StatusBar } from "./components/StatusBar";
import { CaptureIcon, HomeIcon, PhoneIcon, SettingsIcon } from "./icons";
import { OnboardingPage } from "./pages/home/OnboardingPage";
import { MobilePage } from "./pages/mobile/MobilePage";
import { SettingsPage } from "./pages/settings/SettingsPage";
import { WorkspacePage } from "./pages/workspace/WorkspacePage";
import { useAppStatus } from "./useAppStatus";
import "./App.css";

export type PageKey = "onboarding" | "workspace" | "mobile" | "settings";

export const pages: readonly SidebarEntry<PageKey>[] = [
  { key: "onboarding", title: "首页", icon: HomeIcon },
  { key: "workspace", title: "抓包", icon: CaptureIcon },
  { key: "mobile", title: "移动端配置", icon: PhoneIcon },
  { key: "settings", title: "设置", icon: SettingsIcon },
];

export function App() {
  const [page, setPage] = useState<PageKey>("onboarding");
  const [autoRefresh, setAutoRefresh] = useState(true);
  const { status, statusRef, replaceStatus } = useAppStatus();

  const onToggleProxy = useCallback(async () => {
    const reply = statusRef.current.captureStatus === "running" ? await stopCapture() : await startCapture();
    replaceStatus(reply);
  }, [statusRef, replaceStatus]);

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
  }, [statusRef, replaceStatus]);

  const openWorkspace = useCallback(() => setPage("workspace"), []);
  const openMobile = useCallback(() => setPage("mobile"), []);
  const openSettings = useCallback(() => setPage("settings"), []);

  const current = pages.find((entry) => entry.key === page) ?? pages[0];
  const showStatusBar = page === "onboarding" || page === "workspace";

  return (
    <div className="app-frame">
      <SidebarNav entries={pages} current={page} onSelect={setPage} />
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
