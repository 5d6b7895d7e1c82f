// Document logic on a labelled set: renders photos with known truth, runs velumo-crop on them, compares.
// Usage: node benchmarks/document_measure.mjs [BUILD_DIR]   (default: build)
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";

const build = resolve(process.argv[2] ?? "build");
const fixture = join(build, "velumo-fixture");
const crop = join(build, "cli", "velumo-crop");
const dir = mkdtempSync(join(tmpdir(), "velumo-docmeasure-"));
process.on("exit", () => rmSync(dir, { recursive: true, force: true }));
const surrounds = ["cloth", "table", "scanner"];
let serial = 0;

// Renders one photo; returns its path and the generator's truth.
function render(args, size = "2000x1500") {
  const file = join(dir, `p${String(++serial).padStart(3, "0")}.jpg`);
  execFileSync(fixture, ["--seed", String(100 + serial), "--size", size, ...args, file]);
  return { file, truth: JSON.parse(readFileSync(file.replace(/\.jpg$/, ".json"), "utf8")) };
}

// One velumo-crop invocation; returns its JSON lines (failed runs still print theirs).
function run(file, type = "auto") {
  let out;
  try {
    out = execFileSync(crop, ["--json", "--dry-run", "--jobs", "2", "--type", type, file], {
      encoding: "utf8",
      stdio: ["ignore", "pipe", "ignore"],
    });
  } catch (e) {
    out = e.stdout ?? "";
  }
  return out
    .split("\n")
    .filter((l) => l.trim())
    .map((l) => JSON.parse(l));
}

const warnsOf = (items) => items.flatMap((it) => (it.cols ?? []).flatMap((c) => c.warns ?? []));
const pct = (k, n) => (n ? `${((100 * k) / n).toFixed(0)}% (${k}/${n})` : "n/a");
const report = [];
const patterns = new Map(); // failure text -> count
const note = (text) => patterns.set(text, (patterns.get(text) ?? 0) + 1);

// 1. Type detection: single photos, --type auto, one invocation each.
const typeRuns = { scroll: [], mezuza: [], tefillin: [] };
for (let i = 0; i < 10; i++) {
  const q = i % 4 === 3 ? 2 : 0;
  const common = ["--surround", surrounds[i % 3], "--q", String(q), "--angle", String((i % 5) - 2)];
  const how = `on ${surrounds[i % 3]}${q ? " upside down" : ""}`;
  typeRuns.scroll.push({ how, ...render(["--type", "scroll", ...common]) });
  typeRuns.mezuza.push({ how, ...render(["--type", "mezuza", ...common]) });
  typeRuns.tefillin.push({ how, ...render(["--type", "tefillin", "--lines", "4", ...common]) });
}
let typeOk = 0,
  typeN = 0;
const typeBy = {};
for (const [want, photos] of Object.entries(typeRuns)) {
  let ok = 0;
  for (const p of photos) {
    const items = run(p.file);
    const got = items[0]?.type ?? "none";
    if (got === want) ok++;
    else note(`type: ${want} ${p.how} detected as ${got}`);
  }
  typeBy[want] = pct(ok, photos.length);
  typeOk += ok;
  typeN += photos.length;
}
report.push(`type detection: ${pct(typeOk, typeN)}  [${Object.entries(typeBy).map(([t, v]) => `${t} ${v}`).join(", ")}]`);

// 2. Parts per block scan: the type is given so that a wrong type does not hide the split.
const partScans = [];
for (let i = 0; i < 8; i++) {
  const mez = i % 2 === 0;
  const args = mez
    ? ["--type", "mezuza", "--parts", "3x1"]
    : ["--type", "tefillin", "--lines", "4", "--parts", "2x2"];
  args.push("--surround", surrounds[i % 3], "--q", i >= 4 ? "2" : "0");
  partScans.push({ type: mez ? "mezuza" : "tefillin", q: i >= 4 ? 2 : 0, surround: surrounds[i % 3], ...render(args, "2400x1800") });
}
let partsExact = 0,
  partsWant = 0,
  partsGot = 0;
const partsLine = [];
for (const s of partScans) {
  const items = run(s.file, s.type);
  const want = s.truth.parts.length;
  const got = items.length === 1 && items[0].parts == null ? 1 : items.length;
  partsWant += want;
  partsGot += Math.min(got, want);
  if (got === want) partsExact++;
  else note(`parts: ${s.type} ${want} on ${s.surround}${s.q ? " upside down" : ""} -> ${got}`);
  partsLine.push(`${got}/${want}`);
}
report.push(`parts per scan: exact on ${pct(partsExact, partScans.length)}; parts found ${pct(partsGot, partsWant)}  [${partsLine.join(" ")}]`);

// 3. Parsha after ordering: only if the renderer labels parshiyot in its truth.
const sample = typeRuns.tefillin[0].truth;
const labelled = "parsha" in sample || (sample.columns ?? []).some((c) => "parsha" in c);
report.push(
  labelled
    ? "parsha after ordering: truth has labels but this script does not compare them yet"
    : "parsha after ordering: not measurable (the renderer writes random letters and no parsha label in its truth)",
);

// 4. False alarms: clean photos of the right type (no damage), type given.
const clean = [];
for (let i = 0; i < 10; i++) {
  const type = ["scroll", "mezuza", "tefillin"][i % 3];
  const args = ["--type", type, "--surround", surrounds[i % 3], "--stains", "1"];
  if (type === "tefillin") args.push("--lines", "4");
  clean.push({ type, ...render(args) });
}
let alarms = 0;
const alarmBy = {};
for (const p of clean) {
  const items = run(p.file, p.type);
  const flagged = items.some((it) => it.flag);
  alarmBy[p.type] = alarmBy[p.type] ?? [0, 0];
  alarmBy[p.type][1]++;
  if (flagged) {
    alarms++;
    alarmBy[p.type][0]++;
    for (const w of new Set(warnsOf(items))) note(`false alarm on clean ${p.type}: ${w}`);
  }
}
report.push(
  `false alarms (clean flagged): ${pct(alarms, clean.length)}  [${Object.entries(alarmBy).map(([t, [k, n]]) => `${t} ${k}/${n}`).join(", ")}]`,
);

// 5. Misses: damaged photos that must be flagged.
const damages = [
  ["edge columns", "scroll", ["--edge-columns"]],
  ["scroll of 41 lines", "scroll", ["--lines", "41"]],
  ["mezuza of 21 lines", "mezuza", ["--lines", "21"]],
  ["mezuza of 23 lines", "mezuza", ["--lines", "23"]],
  ["scroll of 43 lines", "scroll", ["--lines", "43"]],
];
const damaged = [];
for (let i = 0; i < 10; i++) {
  const [what, type, extra] = damages[i % damages.length];
  damaged.push({ what, type, ...render(["--type", type, "--surround", surrounds[i % 3], ...extra]) });
}
// An edge piece found as partial is left out of the save list and warned on without flagging the
// item: count it as caught, but keep the flag-only figure too.
let misses = 0,
  unflagged = 0;
const missBy = {};
for (const p of damaged) {
  const items = run(p.file, p.type);
  const wantPartial = p.truth.columns.filter((c) => c.partial).length;
  const gotPartial = items.flatMap((it) => it.cols ?? []).filter((c) => c.partial && c.exclude).length;
  const flagged = items.some((it) => it.flag) || (wantPartial > 0 && gotPartial >= wantPartial);
  if (!items.some((it) => it.flag)) unflagged++;
  missBy[p.what] = missBy[p.what] ?? [0, 0];
  missBy[p.what][1]++;
  if (!flagged) {
    misses++;
    missBy[p.what][0]++;
    note(`miss: ${p.what} not flagged`);
  }
}
report.push(
  `misses (damage neither flagged nor left out): ${pct(misses, damaged.length)}; item flag not set: ${pct(unflagged, damaged.length)}  [${Object.entries(missBy).map(([t, [k, n]]) => `${t} ${k}/${n}`).join(", ")}]`,
);

console.log(report.join("\n"));
if (patterns.size) {
  console.log("failure patterns:");
  for (const [text, n] of [...patterns].sort((a, b) => b[1] - a[1])) console.log(`  ${n}× ${text}`);
}
