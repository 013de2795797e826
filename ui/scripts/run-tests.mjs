// Runs ESLint over the interface and its tests, the unit tests (vitest, jsdom)
// and then the browser tests (node's test runner driving headless Chromium
// against ui/dist), and ends with one line "N passed, N failed" summed over
// all three, the lint run counting as one test. Exits non-zero on any failure.
// `--lint`, `--unit` or `--browser` runs one suite alone.

import { spawn } from "node:child_process";
import { existsSync } from "node:fs";
import { mkdtemp, readdir, readFile, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

const uiDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
const suiteLimitMs = 15 * 60 * 1000;

function run(command, args) {
  return new Promise((resolve) => {
    const child = spawn(command, args, { cwd: uiDir, stdio: "inherit", detached: process.platform !== "win32" });
    const timer = setTimeout(() => {
      console.error(`\n${path.basename(command)} ran longer than ${suiteLimitMs / 60000} minutes; stopping it`);
      try {
        process.kill(-child.pid, "SIGKILL");
      } catch {
        child.kill("SIGKILL");
      }
    }, suiteLimitMs);
    child.on("exit", (code, signal) => {
      clearTimeout(timer);
      resolve(code ?? (signal ? 1 : 0));
    });
    child.on("error", (error) => {
      clearTimeout(timer);
      console.error(error);
      resolve(1);
    });
  });
}

async function lintSuite() {
  const code = await run(process.execPath, [path.join(uiDir, "node_modules/eslint/bin/eslint.js"), "--max-warnings=0", "."]);
  return code === 0 ? { passed: 1, failed: 0 } : { passed: 0, failed: 1 };
}

async function unitSuite(workDir) {
  const report = path.join(workDir, "vitest.json");
  const code = await run(process.execPath, [
    path.join(uiDir, "node_modules/vitest/vitest.mjs"),
    "run",
    "--reporter=default",
    "--reporter=json",
    `--outputFile.json=${report}`,
  ]);
  let passed = 0;
  let failed;
  try {
    const result = JSON.parse(await readFile(report, "utf8"));
    passed = result.numPassedTests ?? 0;
    failed = result.numFailedTests ?? 0;
    // a suite that failed to load, or an unhandled error, fails no single test
    if ((code !== 0 || result.success === false) && failed === 0) {
      failed = 1;
    }
  } catch {
    failed = 1;
  }
  return { passed, failed };
}

async function browserSuite(workDir) {
  const browserDir = path.join(uiDir, "tests/browser");
  const files = (await readdir(browserDir)).filter((name) => (name.endsWith(".test.mjs") || name.endsWith(".spec.mjs"))).sort();
  if (files.length === 0) {
    return { passed: 0, failed: 0 };
  }
  if (!existsSync(path.join(uiDir, "dist/index.html"))) {
    console.error("ui/dist is missing: run `npm run build` before the browser tests");
    return { passed: 0, failed: files.length };
  }
  const tap = path.join(workDir, "browser.tap");
  const code = await run(process.execPath, [
    "--test",
    "--test-concurrency=1",
    "--test-timeout=120000",
    "--test-reporter=dot",
    "--test-reporter-destination=stdout",
    "--test-reporter=tap",
    `--test-reporter-destination=${tap}`,
    ...files.map((name) => path.join(browserDir, name)),
  ]);
  let passed = 0;
  let failed;
  try {
    const text = await readFile(tap, "utf8");
    const count = (label) => Number(new RegExp(`^# ${label} (\\d+)$`, "m").exec(text)?.[1] ?? 0);
    passed = count("pass");
    failed = count("fail") + count("cancelled");
    if (code !== 0 && failed === 0) {
      failed = 1;
    }
  } catch {
    failed = 1;
  }
  return { passed, failed };
}

const only = process.argv.slice(2);
const wanted = (suite) => only.length === 0 || only.includes(`--${suite}`);

const workDir = await mkdtemp(path.join(tmpdir(), "nimbrel-ui-tests-"));
const total = { passed: 0, failed: 0 };
try {
  for (const [name, suite] of [
    ["lint", lintSuite],
    ["unit", unitSuite],
    ["browser", browserSuite],
  ]) {
    if (!wanted(name)) {
      continue;
    }
    const result = await suite(workDir);
    console.log(`\n${name} tests: ${result.passed} passed, ${result.failed} failed\n`);
    total.passed += result.passed;
    total.failed += result.failed;
  }
} finally {
  await rm(workDir, { recursive: true, force: true });
}
console.log(`${total.passed} passed, ${total.failed} failed`);
process.exit(total.failed === 0 && total.passed > 0 ? 0 : 1);
