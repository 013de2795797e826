import { useEffect, useState } from "react";
import { errorText, getMobileSetupInfo, type MobileSetupInfo } from "../../api";
import { CopyValueButton } from "../../components/CopyValueButton";
import { PageLoadState } from "../../components/PageLoadState";
import { renderCertificateQr } from "./certificateQr";
import { platformTabs, trustGuides, type MobilePlatform } from "./trustGuides";
import "./MobilePage.css";

export function MobilePage() {
  const [info, setInfo] = useState<MobileSetupInfo | null>(null);
  const [qrMarkup, setQrMarkup] = useState("");
  const [error, setError] = useState("");
  const [platform, setPlatform] = useState<MobilePlatform>("ios");

  useEffect(() => {
    let mounted = true;
    getMobileSetupInfo()
      .then(
        (record) => {
          if (!mounted) {
            return;
          }
          setInfo(record);
          return renderCertificateQr(record.certUrl).then(
            (markup) => {
              if (mounted) {
                setQrMarkup(markup);
              }
            },
            (failure) => {
              if (mounted) {
                setError(`生成证书二维码失败：${errorText(failure)}`);
              }
            },
          );
        },
        (failure) => {
          if (mounted) {
            setError(`加载移动端配置失败：${errorText(failure)}`);
          }
        },
      )
      .catch(() => {});
    return () => {
      mounted = false;
    };
  }, []);

  if (error !== "" || info === null) {
    return <PageLoadState failure={error !== "" ? error : null} loadingText="正在加载移动端配置..." />;
  }

  const guide = trustGuides[platform];
  const portText = String(info.port);

  return (
    <section className="page mobile-page">
      <div className="mobile-content">
        <div className="mobile-main">
          <p>按步骤配置手机 Wi‑Fi 代理，并安装 HTTPS 证书。部分 App 如果启用证书固定，可能仍无法解密 HTTPS。</p>
          <div className="mobile-step-list">
            <article className="mobile-step">
              <span>1</span>
              <div>
                <h2>确认同一 Wi‑Fi</h2>
                <p>电脑和手机需要连接到同一个局域网，并允许手机访问电脑代理端口。</p>
              </div>
            </article>
            <article className="mobile-step">
              <span>2</span>
              <div>
                <h2>填写 Wi‑Fi 代理</h2>
                <div className="copy-grid">
                  <code>服务器 {info.host}</code>
                  <CopyValueButton value={info.host} label="服务器地址" />
                  <code>端口 {portText}</code>
                  <CopyValueButton value={portText} label="端口" />
                </div>
              </div>
            </article>
            <article className="mobile-step mobile-step-warning">
              <span>3</span>
              <div>
                <h2>安装并信任 HTTPS 证书</h2>
                <p>访问证书下载地址，安装后按系统步骤开启完全信任。</p>
                <div className="platform-actions" role="tablist" aria-label="选择手机系统">
                  {platformTabs.map((tab) => (
                    <button
                      key={tab.key}
                      type="button"
                      role="tab"
                      aria-controls="mobile-platform-guide"
                      aria-selected={tab.key === platform}
                      className={tab.key === platform ? "primary-button compact-button" : "secondary-button compact-button"}
                      onClick={() => setPlatform(tab.key)}
                    >
                      {tab.label}
                    </button>
                  ))}
                </div>
                <div className="platform-guide" id="mobile-platform-guide" role="tabpanel">
                  <h3>{guide.title}</h3>
                  <ol>
                    {guide.steps.map((step) => (
                      <li key={step}>{step}</li>
                    ))}
                  </ol>
                  <p>{guide.note}</p>
                </div>
              </div>
            </article>
          </div>
        </div>
        <aside className="mobile-qr-panel">
          <h2>扫码安装 CA</h2>
          <div className="mobile-qr-box">
            {qrMarkup !== "" ? (
              // The markup comes from the QR generator alone; the record's texts are never inserted as markup.
              <div className="mobile-qr-code" dangerouslySetInnerHTML={{ __html: qrMarkup }} />
            ) : (
              <div className="mobile-qr-loading">正在生成二维码...</div>
            )}
            <code>{info.certUrl}</code>
          </div>
          <CopyValueButton value={info.certUrl} label="证书地址" />
        </aside>
      </div>
    </section>
  );
}

export default MobilePage;
