// Saves screenshots of every page of the built interface for a visual check:
//   node scripts/screenshot.mjs [output-dir] [width] [height]
// Nothing here is part of the tests, and the pictures are not kept in the tree.

import { mkdir } from "node:fs/promises";
import path from "node:path";
import { launchBrowser, openNav, openPage, serveDist } from "../tests/browser/harness.mjs";

const outDir = path.resolve(process.argv[2] ?? "/tmp/nimbrel-ui-shots");
const width = Number(process.argv[3] ?? 1100);
const height = Number(process.argv[4] ?? 720);
await mkdir(outDir, { recursive: true });

const server = await serveDist();
const browser = await launchBrowser();
try {
  const { page, problems } = await openPage(browser.context, { viewport: { width, height } });
  await page.goto(server.url);
  await page.locator("footer.status-bar", { hasText: "已捕获 3 条" }).waitFor();
  const shots = [
    ["home", "首页", ".onboarding-page"],
    ["workspace", "抓包", ".session-table tbody tr"],
    ["mobile", "移动端配置", ".mobile-qr-code svg"],
    ["settings", "设置", ".settings-page"],
  ];
  for (const [name, title, ready] of shots) {
    await openNav(page, title);
    await page.locator(ready).first().waitFor();
    const file = path.join(outDir, `${name}-${width}x${height}.png`);
    await page.screenshot({ path: file });
    console.log(file);
  }
  await openNav(page, "设置");
  await page.getByRole("button", { name: "HTTPS 证书" }).click();
  await page.getByRole("button", { name: "生成 CA" }).click();
  const certFile = path.join(outDir, `settings-certificate-${width}x${height}.png`);
  await page.screenshot({ path: certFile });
  console.log(certFile);
  if (problems().length) {
    console.error("console problems:", problems());
    process.exitCode = 1;
  }
} finally {
  await browser.close();
  await server.close();
}
