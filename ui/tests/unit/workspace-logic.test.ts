import { describe, expect, it } from "vitest";
import type { SessionSummary } from "../../src/api/types";
import { rowClassName, sameSummary, statusText, summaryFromDetail } from "../../src/lib/workspace/cells";
import {
  clampColumnWidth,
  defaultColumnWidths,
  parseStoredColumnWidths,
  serializeColumnWidths,
  totalColumnWidth,
} from "../../src/lib/workspace/columns";
import { exportDialogOptions, exportFileName } from "../../src/lib/workspace/exportPath";
import { defaultFilter, matchesFilter } from "../../src/lib/workspace/filter";
import { formatContentType, formatDuration, formatSize, formatTime } from "../../src/lib/workspace/format";
import { FrameBatcher } from "../../src/lib/frameBatcher";
import { LiveList, MAX_LISTED_SESSIONS } from "../../src/lib/workspace/liveList";
import { RowGrouper } from "../../src/lib/workspace/rowGroups";
import { paceRows, RowPacer } from "../../src/lib/workspace/rowPacing";
import {
  insertionIndex,
  pickSelectedId,
  sessionSortKey,
  sortNewestFirst,
} from "../../src/lib/workspace/sessionOrder";
import { clampListRatio, readListRatio } from "../../src/lib/workspace/splitRatio";
import { detail } from "./workspaceRecords";

function row(id: string, changes: Partial<SessionSummary> = {}): SessionSummary {
  return {
    id,
    method: "GET",
    status: 200,
    scheme: "HTTPS",
    host: "api.example.test",
    path: `/item/${id}`,
    contentType: "application/json",
    size: 10,
    durationMs: 5,
    startedAt: "10:00:00",
    decrypted: true,
    ...changes,
  };
}

describe("sort keys", () => {
  it.each([
    ["10:24:12", 10 * 3600 + 24 * 60 + 12],
    [" 7:05:09 ", 7 * 3600 + 5 * 60 + 9],
    ["99:99:99", 99 * 3600 + 99 * 60 + 99],
    ["00:00:00", 0],
    ["2024-01-01T00:00:10Z", Date.parse("2024-01-01T00:00:10Z")],
    ["10:24", Number.NEGATIVE_INFINITY],
    ["", Number.NEGATIVE_INFINITY],
    ["not a time", Number.NEGATIVE_INFINITY],
  ])("%j gives %d", (text, key) => {
    expect(sessionSortKey(text)).toBe(key);
  });

  it("sorts newest first, keeps equal keys in input order and unreadable times last", () => {
    const rows = [
      row("a", { startedAt: "bad" }),
      row("b", { startedAt: "10:00:00" }),
      row("c", { startedAt: "11:00:00" }),
      row("d", { startedAt: "10:00:00" }),
      row("e", { startedAt: "" }),
      row("f", { startedAt: "00:00:01" }),
    ];
    expect(sortNewestFirst(rows).map((r) => r.id)).toEqual(["c", "b", "d", "f", "a", "e"]);
    expect(rows.map((r) => r.id)).toEqual(["a", "b", "c", "d", "e", "f"]);
  });

  it("places a row where putting it in front and sorting again would", () => {
    // Deterministic pseudo-random lists against the straightforward definition.
    let seed = 7;
    const next = () => (seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648;
    const times = ["09:00:00", "10:00:00", "10:00:00", "11:30:00", "bad", "23:59:59"];
    for (let round = 0; round < 200; round += 1) {
      const list = sortNewestFirst(
        Array.from({ length: Math.floor(next() * 12) }, (_, i) =>
          row(`r${i}`, { startedAt: times[Math.floor(next() * times.length)] }),
        ),
      );
      const incoming = row("new", { startedAt: times[Math.floor(next() * times.length)] });
      const expected = sortNewestFirst([incoming, ...list]).map((r) => r.id);
      const placed = list.slice();
      placed.splice(insertionIndex(list, incoming), 0, incoming);
      expect(placed.map((r) => r.id)).toEqual(expected);
    }
  });

  it.each([
    [["a", "b"], "b", "b"],
    [["a", "b"], "gone", "a"],
    [["a", "b"], null, "a"],
    [["a", "b"], "", "a"],
    [[], "a", null],
    [[], null, null],
  ])("selection in %j with %j is %j", (ids, current, expected) => {
    expect(pickSelectedId(ids.map((id) => row(id)), current)).toBe(expected);
  });
});

describe("filter matching", () => {
  const base = row("1", { method: "POST", host: "Shop.Example", path: "/Cart", status: 201, contentType: "Application/JSON" });
  it.each([
    [{}, true],
    [{ query: "   " }, true],
    [{ query: "  shop.example " }, true],
    [{ query: "post shop" }, true],
    [{ query: "201 application/json" }, true],
    [{ query: "/cart 201" }, true],
    [{ query: "missing" }, false],
    [{ method: "POST" }, true],
    [{ method: "post" }, false],
    [{ scheme: "HTTPS" }, true],
    [{ scheme: "HTTP" }, false],
    [{ statusGroup: "2" }, true],
    [{ statusGroup: "20" }, true],
    [{ statusGroup: "4" }, false],
    [{ type: "json" }, true],
    [{ type: "JSON" }, false],
    [{ type: "image/" }, false],
  ])("%j matches: %s", (changes, expected) => {
    expect(matchesFilter(base, { ...defaultFilter(), ...changes })).toBe(expected);
  });

  it("never matches a status group against a pending row, and unknown only by text", () => {
    const pending = row("2", { status: null, contentType: "" });
    expect(matchesFilter(pending, { ...defaultFilter(), statusGroup: "2" })).toBe(false);
    expect(matchesFilter(pending, { ...defaultFilter(), type: "unknown" })).toBe(false);
    expect(matchesFilter(pending, { ...defaultFilter(), query: "get" })).toBe(true);
    expect(matchesFilter(row("3", { contentType: "unknown" }), { ...defaultFilter(), type: "unknown" })).toBe(true);
  });

  it("reads a filter without a type as no type restriction", () => {
    expect(matchesFilter(base, { query: "", method: "", statusGroup: "", scheme: "" })).toBe(true);
  });
});

describe("formatting", () => {
  it.each([
    [0, "0 B"],
    [1023, "1023 B"],
    [1024, "1.0 KB"],
    [1536, "1.5 KB"],
    [5 * 1024 * 1024, "5120.0 KB"],
  ])("size %d is %s", (bytes, text) => expect(formatSize(bytes)).toBe(text));

  it.each([
    ["", "-"],
    ["application/json; charset=utf-8", "json"],
    ["text/html", "html"],
    ["image/png", "image/png"],
    ["Application/JSON", "Application/JSON"],
    ["application/text/plain", "plain"],
    ["x;application/json", "x"],
  ])("content type %j is %j", (text, shown) => expect(formatContentType(text)).toBe(shown));

  it("shows a time of day as sent and a full date as a local time", () => {
    expect(formatTime("10:24:12")).toBe("10:24:12");
    expect(formatTime("soon")).toBe("soon");
    const local = new Date(2024, 0, 2, 3, 4, 5);
    expect(formatTime(local.toISOString())).toBe(
      local.toLocaleTimeString(undefined, { hour: "2-digit", minute: "2-digit", second: "2-digit" }),
    );
  });

  it("writes durations without a space", () => {
    expect(formatDuration(null)).toBe("-");
    expect(formatDuration(0)).toBe("0ms");
    expect(formatDuration(126)).toBe("126ms");
  });

  it.each([
    [{ status: 404, decrypted: true, scheme: "HTTPS" }, "error-row", "404"],
    [{ status: 302, decrypted: true, scheme: "HTTPS" }, "", "302"],
    [{ status: null, decrypted: false, scheme: "HTTPS" }, "warning-row", "未解密"],
    [{ status: null, decrypted: true, scheme: "HTTPS" }, "", "-"],
    [{ status: 500, decrypted: false, scheme: "HTTPS" }, "error-row", "500"],
    [{ status: 200, decrypted: false, scheme: "HTTP" }, "", "200"],
  ])("row %j has class %j and status %j", (look, className, text) => {
    expect(rowClassName(look)).toBe(className);
    expect(statusText(look)).toBe(text);
  });

  it("reduces a record to exactly the eleven list fields", () => {
    const record = detail("x", { error: "boom" });
    expect(Object.keys(summaryFromDetail(record))).toEqual([
      "id", "method", "status", "scheme", "host", "path", "contentType", "size", "durationMs", "startedAt", "decrypted",
    ]);
  });
});

describe("split ratio", () => {
  it.each([
    [0.5, undefined, 0.5],
    [0.1, undefined, 0.35],
    [0.9, undefined, 0.78],
    [0.1, 1000, 0.36],
    [0.9, 1000, 0.7],
    [0.1, 600, 360 / 660],
    [0.9, 600, 360 / 660],
    [0.5, 0, 0.5],
    [0.5, Number.NaN, 0.5],
    [0.9, Number.POSITIVE_INFINITY, 0.78],
  ])("clamp(%d, %s) is %d", (ratio, width, expected) => {
    expect(clampListRatio(ratio, width)).toBeCloseTo(expected, 10);
  });

  it.each([
    [null, 0.64],
    ["", 0.64],
    ["0.5", 0.5],
    ["0.9", 0.78],
    ["0.2", 0.35],
    ["wide", 0.64],
    ["Infinity", 0.64],
  ])("stored %j reads as %d", (stored, expected) => {
    expect(readListRatio(stored)).toBe(expected);
  });
});

describe("column widths", () => {
  it("defaults to the eight columns adding up to 1110", () => {
    const widths = defaultColumnWidths();
    expect(widths).toEqual({ method: 88, status: 88, host: 170, path: 340, type: 130, time: 104, duration: 104, size: 86 });
    expect(totalColumnWidth(widths)).toBe(1110);
  });

  it.each(["", "not json", "null", "12", '"text"', "[1,2,3]", "true"])("stored %j yields the defaults", (text) => {
    expect(parseStoredColumnWidths(text)).toEqual(defaultColumnWidths());
  });

  it("reads each stored member on its own", () => {
    const widths = parseStoredColumnWidths(
      JSON.stringify({ path: 100, host: 200.6, type: "150", size: Number.POSITIVE_INFINITY, extra: 5, method: 72.5 }),
    );
    expect(widths.path).toBe(180);
    expect(widths.host).toBe(201);
    expect(widths.type).toBe(130);
    expect(widths.size).toBe(86);
    expect(widths.method).toBe(73);
    expect(Object.keys(JSON.parse(serializeColumnWidths(widths)))).toEqual([
      "method", "status", "host", "path", "type", "time", "duration", "size",
    ]);
  });

  it("ignores inherited members", () => {
    expect(parseStoredColumnWidths('{"__proto__":{"path":500}}')).toEqual(defaultColumnWidths());
  });

  it("clamps to the minimum and rounds halves up", () => {
    expect(clampColumnWidth("path", 290)).toBe(290);
    expect(clampColumnWidth("path", -160)).toBe(180);
    expect(clampColumnWidth("size", 86.5)).toBe(87);
  });
});

describe("export naming", () => {
  it("names the file and filter after the format", () => {
    expect(exportFileName("har")).toBe("nimbrel-capture.har");
    expect(exportDialogOptions("har")).toEqual({
      defaultPath: "nimbrel-capture.har",
      filters: [{ name: "HAR 文件", extensions: ["har"] }],
    });
    expect(exportDialogOptions("json").filters).toEqual([{ name: "JSON 文件", extensions: ["json"] }]);
    expect(exportDialogOptions("xml").filters[0].name).toBe("JSON 文件");
  });
});

describe("live list", () => {
  it("replaces a row in place of its time and removes one that stops matching", () => {
    const list = new LiveList<SessionSummary>();
    list.load([row("a", { startedAt: "10:00:00" }), row("b", { startedAt: "10:00:05" })]);
    expect(list.rows.map((r) => r.id)).toEqual(["b", "a"]);
    list.merge(row("c", { startedAt: "10:00:00" }), true);
    expect(list.rows.map((r) => r.id)).toEqual(["b", "c", "a"]);
    const before = list.rows;
    list.merge(row("b", { startedAt: "10:00:05", status: 500 }), false);
    expect(list.rows.map((r) => r.id)).toEqual(["c", "a"]);
    expect(before.map((r) => r.id)).toEqual(["b", "c", "a"]);
  });

  it("keeps no more rows than the core holds, dropping the oldest arrivals", () => {
    const list = new LiveList<SessionSummary>(MAX_LISTED_SESSIONS);
    // Arrivals out of clock order: the arrival decides what leaves, not the time shown.
    const times = ["12:00:00", "08:00:00", "10:00:00"];
    for (let i = 0; i < MAX_LISTED_SESSIONS + 25; i += 1) {
      list.merge(row(`s${i}`, { startedAt: times[i % 3] }), true);
    }
    expect(list.rows).toHaveLength(MAX_LISTED_SESSIONS);
    const ids = new Set(list.rows.map((r) => r.id));
    expect(ids.has("s24")).toBe(false);
    expect(ids.has("s25")).toBe(true);
    expect(ids.has(`s${MAX_LISTED_SESSIONS + 24}`)).toBe(true);
  });

  it("counts arrivals that the filter hides, and lets an update keep its place", () => {
    const list = new LiveList<SessionSummary>(3);
    list.load([row("old1"), row("old2")]);
    list.merge(row("hidden"), false);
    list.merge(row("old1", { status: 204 }), true);
    expect(list.rows.map((r) => r.id).sort()).toEqual(["old1", "old2"]);
    list.merge(row("new"), true);
    // Four exchanges arrived; the oldest (old1, updated but first to arrive) is gone.
    expect(list.rows.map((r) => r.id).sort()).toEqual(["new", "old2"]);
  });

  it("gives the same rows as copying, filtering and sorting the list for every event", () => {
    // The list is changed in place; compare it with the plain way of doing it.
    const capacity = 40;
    const list = new LiveList<SessionSummary>(capacity, sameSummary);
    let expected: SessionSummary[] = [];
    const arrivals: string[] = [];
    let seed = 7;
    const random = (n: number) => {
      seed = (seed * 1103515245 + 12345) % 2147483648;
      return seed % n;
    };
    const snapshots: [SessionSummary[], string[]][] = [];
    for (let step = 0; step < 3000; step += 1) {
      const id = `r${random(70)}`;
      const next = row(id, { startedAt: `10:00:0${random(4)}`, status: random(5) === 0 ? 500 : 200 });
      const listed = random(4) !== 0;
      list.merge(next, listed);
      let rows = expected.filter((candidate) => candidate.id !== id);
      if (!arrivals.includes(id)) {
        arrivals.push(id);
        while (arrivals.length > capacity) {
          const oldest = arrivals.shift();
          rows = rows.filter((candidate) => candidate.id !== oldest);
        }
      }
      expected = listed ? sortNewestFirst([next, ...rows]) : rows;
      expect(list.rows.map((r) => r.id)).toEqual(expected.map((r) => r.id));
      expect(list.pickSelectedId(id)).toBe(pickSelectedId(expected, id));
      expect(list.pickSelectedId(null)).toBe(pickSelectedId(expected, null));
      if (step % 500 === 0) snapshots.push([list.rows, list.rows.map((r) => r.id)]);
    }
    // A list handed out earlier never changes afterwards.
    for (const [rows, ids] of snapshots) expect(rows.map((r) => r.id)).toEqual(ids);
  });

  it("keeps the listed object of a row that reads the same, and moves it as a changed one would", () => {
    const list = new LiveList<SessionSummary>(MAX_LISTED_SESSIONS, sameSummary);
    list.load([row("a"), row("b", { startedAt: "10:00:05" }), row("c")]);
    const [b, a] = list.rows;
    // A reply with fresh objects: unchanged rows keep theirs, a changed one takes the new.
    const changed = row("c", { status: 404 });
    list.load([row("a"), row("b", { startedAt: "10:00:05" }), changed]);
    expect(list.rows.map((r) => r.id)).toEqual(["b", "a", "c"]);
    expect(list.rows[0]).toBe(b);
    expect(list.rows[1]).toBe(a);
    expect(list.rows[2]).toBe(changed);
    // An update that reads the same and would stand where the row is: nothing changes.
    const before = list.rows;
    list.merge(row("b", { startedAt: "10:00:05" }), true);
    list.merge(row("a"), true);
    expect(list.rows).toBe(before);
    // One that reads the same but would move above its second's other rows still moves.
    list.merge(row("c", { status: 404 }), true);
    expect(list.rows.map((r) => r.id)).toEqual(["b", "c", "a"]);
  });

  it("caps an oversized reply to its newest arrivals and forgets everything on clear", () => {
    const list = new LiveList<SessionSummary>(2);
    list.load([row("a"), row("b"), row("c")]);
    expect(list.rows.map((r) => r.id)).toEqual(["b", "c"]);
    list.clear();
    expect(list.rows).toEqual([]);
    list.merge(row("d"), true);
    list.merge(row("e"), true);
    expect(list.rows.map((r) => r.id)).toEqual(["e", "d"]);
  });
});

describe("frame batcher", () => {
  function fakeScheduler() {
    let clock = 0;
    const frames: (() => void)[] = [];
    const renders: (() => void)[] = [];
    return {
      scheduler: {
        now: () => clock,
        frame: (callback: () => void) => frames.push(callback),
        afterRender: (callback: () => void) => renders.push(callback),
      },
      advance(ms: number) {
        clock += ms;
      },
      runFrame() {
        const due = frames.splice(0);
        due.forEach((callback) => callback());
        return due.length;
      },
      finishRender() {
        renders.splice(0).forEach((callback) => callback());
      },
    };
  }

  it("folds many requests into one flush per frame", () => {
    const fake = fakeScheduler();
    let flushes = 0;
    const flush = () => (flushes += 1);
    const batcher = new FrameBatcher(fake.scheduler);
    for (let i = 0; i < 50; i += 1) batcher.request(flush);
    expect(fake.runFrame()).toBe(1);
    expect(flushes).toBe(1);
    fake.finishRender();
    expect(fake.runFrame()).toBe(0);
  });

  it("waits after a flush for as long as its rendering took", () => {
    const fake = fakeScheduler();
    let flushes = 0;
    const flush = () => (flushes += 1);
    const batcher = new FrameBatcher(fake.scheduler);
    batcher.request(flush);
    fake.runFrame();
    fake.advance(120);
    batcher.request(flush);
    fake.runFrame();
    expect(flushes).toBe(1);
    fake.finishRender();
    fake.advance(60);
    fake.runFrame();
    expect(flushes).toBe(1);
    fake.advance(70);
    fake.runFrame();
    expect(flushes).toBe(2);
  });

  it("drops a cancelled flush and flushes again when asked", () => {
    const fake = fakeScheduler();
    let flushes = 0;
    const flush = () => (flushes += 1);
    const batcher = new FrameBatcher(fake.scheduler);
    batcher.request(flush);
    batcher.cancel(flush);
    fake.runFrame();
    expect(flushes).toBe(0);
    batcher.request(flush);
    fake.runFrame();
    expect(flushes).toBe(1);
  });

  it("keeps the interval between flushes however cheap they are, and shows an update after a quiet spell at once", () => {
    const fake = fakeScheduler();
    let flushes = 0;
    const flush = () => (flushes += 1);
    const batcher = new FrameBatcher(fake.scheduler, { minIntervalMs: 100 });
    batcher.request(flush);
    fake.runFrame();
    fake.finishRender();
    for (let elapsed = 16; elapsed < 100; elapsed += 16) {
      fake.advance(16);
      batcher.request(flush);
      fake.runFrame();
    }
    expect(flushes).toBe(1);
    fake.advance(16);
    fake.runFrame();
    expect(flushes).toBe(2);
    fake.finishRender();
    fake.advance(5000);
    batcher.request(flush);
    fake.runFrame();
    expect(flushes).toBe(3);
  });

  it("runs the flushes of several parts in one commit, in the order first asked", () => {
    const fake = fakeScheduler();
    const log: string[] = [];
    const batcher = new FrameBatcher(fake.scheduler, {
      commit: (flushes) => {
        log.push("commit");
        flushes();
        log.push("end");
      },
    });
    const status = () => log.push("status");
    const list = () => log.push("list");
    batcher.request(list);
    batcher.request(status);
    batcher.request(list);
    fake.runFrame();
    expect(log).toEqual(["commit", "list", "status", "end"]);
    fake.finishRender();
    batcher.request(list);
    batcher.request(status);
    batcher.cancel(list);
    fake.runFrame();
    expect(log.slice(4)).toEqual(["commit", "status", "end"]);
  });
});

describe("row pacing", () => {
  const ids = (rows: readonly { id: string }[]) => rows.map((r) => r.id);

  it("keeps the rows on screen and adds new ones from the top, up to the budget", () => {
    const rows = ["n1", "a", "n2", "b", "n3", "n4"].map((id) => ({ id }));
    const shown = new Set(["a", "b"]);
    const paced = paceRows(rows, (id) => shown.has(id), 2);
    expect(ids(paced.rows)).toEqual(["n1", "a", "n2", "b"]);
    expect(paced).toMatchObject({ added: 2, pending: true });
    const all = paceRows(rows, (id) => shown.has(id), 4);
    expect(all.rows).toBe(rows);
    expect(all).toMatchObject({ added: 4, pending: false });
  });

  it("starts with a screenful, follows the measured cost per row and never goes below its floor", () => {
    const pacer = new RowPacer();
    expect(pacer.budget()).toBe(60);
    pacer.record(5, 500);
    expect(pacer.budget()).toBe(60);
    pacer.record(100, 12);
    expect(pacer.budget()).toBe(100);
    pacer.record(100, 100_000);
    expect(pacer.budget()).toBe(25);
  });
});

describe("row groups", () => {
  type Row = { id: string };
  const seq = (prefix: string, count: number) => Array.from({ length: count }, (_, i) => ({ id: `${prefix}${i}` }));

  function check(groups: { key: string; rows: Row[] }[], rows: readonly Row[], max: number) {
    expect(groups.flatMap((group) => group.rows)).toEqual(rows);
    expect(new Set(groups.map((group) => group.key)).size).toBe(groups.length);
    for (const group of groups) {
      expect(group.rows.length).toBeGreaterThan(0);
      expect(group.rows.length).toBeLessThanOrEqual(max);
    }
  }

  it("moves no row to another group while rows arrive at the top and leave at the bottom", () => {
    const grouper = new RowGrouper<Row>(8);
    const placed = new Map<string, string>();
    let rows: Row[] = seq("old", 50);
    let next = 0;
    for (let step = 0; step < 200; step += 1) {
      const arriving = seq(`n${next}-`, 1 + (step % 5));
      next += 1;
      rows = [...arriving, ...rows].slice(0, 60);
      const groups = grouper.group(rows);
      check(groups, rows, 8);
      for (const group of groups) {
        for (const r of group.rows) {
          expect(placed.get(r.id) ?? group.key).toBe(group.key);
          placed.set(r.id, group.key);
        }
      }
    }
  });

  it("keeps groups whole and keys unique when rows move, leave and come back", () => {
    const grouper = new RowGrouper<Row>(6);
    const pool = seq("r", 40);
    let seed = 3;
    const random = (n: number) => {
      seed = (seed * 1103515245 + 12345) % 2147483648;
      return seed % n;
    };
    let rows: Row[] = pool.slice(0, 20);
    for (let step = 0; step < 300; step += 1) {
      const choice = random(4);
      if (choice === 0) {
        // one row moves elsewhere
        const from = random(rows.length);
        const [moved] = rows.splice(from, 1);
        rows.splice(random(rows.length + 1), 0, moved);
      } else if (choice === 1) {
        // a filter keeps some rows
        rows = rows.filter(() => random(3) !== 0);
      } else {
        // rows come back, or new ones arrive, anywhere
        const missing = pool.filter((r) => !rows.includes(r));
        for (let k = random(6); k > 0 && missing.length > 0; k -= 1) {
          rows.splice(random(rows.length + 1), 0, missing.splice(random(missing.length), 1)[0]);
        }
      }
      const groups = grouper.group(rows);
      expect(groups.flatMap((group) => group.rows)).toEqual(rows);
      expect(new Set(groups.map((group) => group.key)).size).toBe(groups.length);
      expect(groups.every((group) => group.rows.length > 0)).toBe(true);
      for (const r of rows) expect(grouper.groupOf(r.id)).toBe(groups.find((g) => g.rows.includes(r))!.key);
    }
    expect(grouper.group([])).toEqual([]);
    expect(grouper.groupOf("r1")).toBeUndefined();
  });
});
