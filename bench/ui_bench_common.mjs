// What the interface benchmarks share: their options, medians, and the alternate runs of a
// measured build and a baseline with the report of their medians.

import { loadavg } from "node:os";

/** A positive number given as `--name value` (or 0 where `zero` allows it), else `fallback`. */
export function option(name, fallback, { zero = false } = {}) {
  const index = process.argv.indexOf(`--${name}`);
  if (index === -1 || index + 1 >= process.argv.length) return fallback;
  const value = Number(process.argv[index + 1]);
  return Number.isFinite(value) && (value > 0 || (zero && value === 0)) ? value : fallback;
}

/** The text given as `--name value`, or null. */
export function textOption(name) {
  const index = process.argv.indexOf(`--${name}`);
  return index === -1 || index + 1 >= process.argv.length ? null : process.argv[index + 1];
}

export function median(values) {
  const sorted = values.filter(Number.isFinite).sort((a, b) => a - b);
  if (sorted.length === 0) return NaN;
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
}

/** The machine's load averages over 1, 5 and 15 minutes. */
export function loadText() {
  return loadavg()
    .map((value) => value.toFixed(1))
    .join(" ");
}

/**
 * Runs every build (`[name, target]`, "measured" and optionally "baseline") `rounds` times,
 * alternating which goes first so that neither always meets the machine in the same state.
 * `describe` gives the lines printed after each run. Returns the runs by build name.
 */
export async function runAlternately(builds, rounds, runOnce, describe) {
  const runs = Object.fromEntries(builds.map(([name]) => [name, []]));
  for (let round = 0; round < rounds; round += 1) {
    const order = round % 2 === 0 ? builds : [...builds].reverse();
    for (const [name, target] of order) {
      const run = await runOnce(name, target, round);
      runs[name].push(run);
      for (const line of [describe(`round ${round + 1} ${name}`, run)].flat()) console.log(line);
    }
  }
  return runs;
}

/** Prints the median of every figure (`[label, pick]`), beside the baseline's with the ratio when there is one. */
export function printMedians(figures, runs) {
  console.log(`\nmedians of ${runs.measured.length} run(s); load ${loadText()}`);
  for (const [label, pick] of figures) {
    const measured = median(runs.measured.map(pick));
    if (!runs.baseline) {
      console.log(`${label}: ${measured.toFixed(1)}`);
      continue;
    }
    const baseline = median(runs.baseline.map(pick));
    const ratio = baseline > 0 ? (measured / baseline).toFixed(2) : "n/a";
    console.log(`${label}: baseline ${baseline.toFixed(1)}, measured ${measured.toFixed(1)}, ratio ${ratio}`);
  }
}

/** Runs `main` (which returns the exit code), giving up after `timeoutMs`. */
export function runMain(name, timeoutMs, main) {
  const watchdog = setTimeout(() => {
    console.error(`${name}: gave up after ${timeoutMs / 1000} s`);
    process.exit(1);
  }, timeoutMs);
  watchdog.unref();
  main().then(
    (code) => {
      process.exitCode = code;
    },
    (error) => {
      console.error(`${name} failed:`, error);
      process.exitCode = 1;
    },
  );
}
