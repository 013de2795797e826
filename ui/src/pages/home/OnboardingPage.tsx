import { useEffect, useRef, useState } from "react";
import { errorText, type AppStatus } from "../../api";
import { SetupStep } from "./SetupStep";
import { certificateStatusText, proxyStatusText } from "./statusText";
import "./OnboardingPage.css";

export interface OnboardingPageProps {
  status: AppStatus;
  onOpenWorkspace: () => void;
  onToggleProxy: () => Promise<void>;
  onQuickStart: () => Promise<AppStatus>;
  onOpenCertificate: () => Promise<void>;
  onOpenMobile: () => void;
  onOpenSettings: () => void;
}

const readyDescription = "浏览器或移动设备可以把流量发送到此代理端口。";

function quickStartNotice(result: AppStatus, wasTrusted: boolean): string {
  const running = result.captureStatus === "running";
  const trusted = result.certificateStatus === "trusted";
  if (running && trusted) {
    return wasTrusted ? "代理已开启，HTTPS 已配置，已跳过重复证书配置。" : "代理已开启，HTTPS 已配置。";
  }
  if (running) {
    return result.lastError ?? "代理已开启，HTTPS 仍需按系统提示完成信任。";
  }
  return result.lastError ?? "一键开始已执行，请检查当前状态。";
}

export function OnboardingPage({
  status,
  onOpenWorkspace,
  onToggleProxy,
  onQuickStart,
  onOpenCertificate,
  onOpenMobile,
  onOpenSettings,
}: OnboardingPageProps) {
  const [toggleBusy, setToggleBusy] = useState(false);
  const [quickStartBusy, setQuickStartBusy] = useState(false);
  const [notice, setNotice] = useState("");
  // A handler may finish after the page was left; its result then belongs to
  // the root alone and must not touch this page's state.
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  const running = status.captureStatus === "running";
  const trusted = status.certificateStatus === "trusted";
  const inError = status.proxyStatus === "error";
  const meta = `127.0.0.1:${status.port}`;

  const toggle = async () => {
    setToggleBusy(true);
    setNotice("");
    try {
      await onToggleProxy();
    } catch (error) {
      if (mounted.current) {
        setNotice(`代理操作失败：${errorText(error)}`);
      }
    } finally {
      if (mounted.current) {
        setToggleBusy(false);
      }
    }
  };

  const quickStart = async () => {
    const wasTrusted = trusted;
    setQuickStartBusy(true);
    setNotice("");
    try {
      const result = await onQuickStart();
      if (mounted.current) {
        setNotice(quickStartNotice(result, wasTrusted));
      }
    } catch (error) {
      if (mounted.current) {
        setNotice(`一键开始失败：${errorText(error)}`);
      }
    } finally {
      if (mounted.current) {
        setQuickStartBusy(false);
      }
    }
  };

  const openCertificate = () => {
    // Not awaited and not reported on this page; the root keeps its status.
    onOpenCertificate().catch(() => {});
  };

  let proxyCard;
  if (inError) {
    proxyCard = (
      <SetupStep
        tone="error"
        title="本地代理异常"
        description={status.lastError ?? "代理启动失败，请检查端口或前往设置更换端口。"}
        meta={meta}
      />
    );
  } else if (running) {
    proxyCard = <SetupStep tone="ready" title="本地代理已就绪" description={readyDescription} meta={meta} />;
  } else {
    proxyCard = <SetupStep tone="warning" title="本地代理待启动" description={readyDescription} meta={meta} />;
  }

  const statusLine =
    "系统代理：" +
    proxyStatusText(status.proxyStatus) +
    " · CA：" +
    certificateStatusText(status.certificateStatus) +
    " · 已捕获 " +
    status.sessionCount +
    " 条";

  let toggleLabel = running ? "停止代理" : "开启代理";
  if (toggleBusy) {
    toggleLabel = "处理中...";
  }

  return (
    <section className="page onboarding-page">
      <header className="command-header">
        <div>
          <h1>准备开始抓包</h1>
          <p>开启代理、配置HTTPS、配置移动端(移动端抓包)。HTTPS 证书未完成时，也可以先捕获 HTTP 请求。</p>
        </div>
        <div className="command-header-actions">
          <button type="button" className="primary-button" onClick={onOpenWorkspace} disabled={inError || quickStartBusy}>
            开始抓包
          </button>
          <button
            type="button"
            className="secondary-button"
            onClick={quickStart}
            disabled={quickStartBusy || toggleBusy}
          >
            {quickStartBusy ? "启动中..." : "一键开始"}
          </button>
        </div>
      </header>
      <div className="command-status-grid">
        {proxyCard}
        {trusted ? (
          <SetupStep
            tone="ready"
            title="HTTPS 证书已信任"
            description="Nimbrel 可以解密受信任客户端的 HTTPS 请求内容。"
            badge="已完成"
          />
        ) : (
          <SetupStep
            tone="warning"
            title="HTTPS 证书未信任"
            description="信任本地 CA 后才能解密 HTTPS 请求内容。"
            badge="需要操作"
          />
        )}
        <SetupStep
          tone="info"
          title="移动端抓包"
          description="生成手机代理地址、CA 下载二维码和 iOS / Android 步骤。"
          badge="可选"
        />
      </div>
      {notice !== "" && <div className="notice info compact">{notice}</div>}
      <div className="command-action-bar">
        <button
          type="button"
          className={running ? "primary-button" : "secondary-button"}
          onClick={toggle}
          disabled={toggleBusy || quickStartBusy || inError}
        >
          {toggleLabel}
        </button>
        <button type="button" className="secondary-button" onClick={openCertificate} disabled={quickStartBusy}>
          配置 HTTPS
        </button>
        <button type="button" className="secondary-button" onClick={onOpenMobile}>
          移动端配置
        </button>
        <button type="button" className="secondary-button" onClick={onOpenSettings}>
          设置
        </button>
        <span>{statusLine}</span>
      </div>
    </section>
  );
}

export default OnboardingPage;
