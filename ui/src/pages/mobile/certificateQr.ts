import QRCode from "qrcode";

const svgOpening = "<svg ";

/**
 * The QR code of a certificate download address as SVG markup, named for
 * assistive technology. The generator picks the smallest symbol and mask.
 */
export async function renderCertificateQr(text: string): Promise<string> {
  const svg = await QRCode.toString(text, {
    type: "svg",
    errorCorrectionLevel: "M",
    margin: 2,
    width: 180,
    color: { dark: "#111827", light: "#ffffff" },
  });
  return svg.replace(svgOpening, '<svg role="img" aria-label="证书下载二维码" ');
}
