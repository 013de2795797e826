// Time from process start to the "main page load finished" trace line, over several runs.
// Needs a display:  xvfb-run -a -s "-screen 0 1280x800x24" node bench/shell_startup.mjs [runs]
// The program is build/nimbrel-capture unless NIMBREL_CAPTURE_BINARY names another.

import { spawn } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";

const program = process.env.NIMBREL_CAPTURE_BINARY ?? resolve(import.meta.dirname, "../build/nimbrel-capture");
const runs = Number(process.argv[2] ?? 5);

function once() {
  return new Promise((resolveRun, reject) => {
    const root = mkdtempSync(join(tmpdir(), "nimbrel-startup-"));
    const env = {
      ...process.env,
      TMPDIR: root,
      NIMBREL_REGISTRY_FILE: join(root, "registry.json"),
      XDG_DATA_HOME: join(root, "data"),
      XDG_CACHE_HOME: join(root, "cache"),
      GSETTINGS_BACKEND: "memory",
      NO_AT_BRIDGE: "1",
    };
    const started = Date.now();
    const child = spawn(program, [], { env, stdio: ["ignore", "pipe", "inherit"] });
    let output = "";
    const timer = setTimeout(() => {
      child.kill("SIGKILL");
      reject(new Error("no \"main page load finished\" within 60 s"));
    }, 60000);
    child.stdout.setEncoding("utf8");
    child.stdout.on("data", (text) => {
      output += text;
      const finished = output.match(/^\[nimbrel-startup\] (\d+) main page load finished$/m);
      if (!finished) return;
      clearTimeout(timer);
      const stages = Object.fromEntries(
        [...output.matchAll(/^\[nimbrel-startup\] (\d+) (.*)$/gm)].map((m) => [m[2], Number(m[1]) - started]),
      );
      child.kill("SIGKILL");
      child.once("exit", () => {
        rmSync(root, { recursive: true, force: true });
        resolveRun(stages);
      });
    });
    child.on("error", reject);
  });
}

const results = [];
for (let i = 0; i < runs; i++) {
  const stages = await once();
  results.push(stages);
  console.log(
    `run ${i + 1}: ` +
      Object.entries(stages)
        .map(([stage, ms]) => `${stage} +${ms} ms`)
        .join(", "),
  );
}
const finished = results.map((r) => r["main page load finished"]).sort((a, b) => a - b);
console.log(`median time to "main page load finished": ${finished[Math.floor(finished.length / 2)]} ms over ${runs} runs`);
