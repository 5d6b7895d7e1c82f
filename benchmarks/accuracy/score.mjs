// Scores the batch tool's JSON records of the accuracy set against the renderer's truth.
import { boundsOf, corners, cropRect, frameToPhoto, iou, outside, outsideSide, photoToFrame, turnDiff } from './geometry.mjs';

export const MARGIN_PX = 3;         // the saved crop's margin around the letters
const MATCH_IOU = 0.5;              // a box is a block when it overlaps it at least this much (intersection over union)
const INK_TOLERANCE_PX = 0.5;       // hull corners lie on pixel corners; the turn's rounding may move them this much
const SKEW_OK_DEG = 0.1;
const QUARTER_OK_DEG = 45;          // a turn nearer than this to the truth has the right quarter
const SMALL_LETTER_PX = 15;         // the checks warn of letters lower than this (frame pixels)
const MAX_SCROLL_SKEW_DEG = 3;      // the checks warn of a scroll photo turned by more than this
const MEASURE_TOLERANCE_PX = 1;     // how far the measured letter height may stray from the truth's
const LOOSE_PITCHES = 0.75;         // a crop reaching further beyond the ink (past its margin) is loose, line pitches

// Warnings that are due where their condition holds in the truth: such a warning on a right result is
// no false alarm. Only warnings whose condition the truth states exactly belong here.
const DUE_WARNINGS = {
  'warn.small_letters': (truth) => truth.letterH < SMALL_LETTER_PX + MEASURE_TOLERANCE_PX,
  // A scroll photo turned by more than the checks allow (3°), as far as the skew can be measured.
  'warn.skew': (truth) => Math.abs(truth.total - 90 * Math.round(truth.total / 90)) > MAX_SCROLL_SKEW_DEG - SKEW_OK_DEG,
};

const truthFrame = (t) => ({ w: t.w, h: t.h, W: t.W, H: t.H, deg: t.total });
const itemFrame = (it) => ({ w: it.W0, h: it.H0, W: it.W, H: it.H, deg: it.q * 90 + it.angle });
const off = (it) => [it.offX ?? 0, it.offY ?? 0];
// The turn that makes a part upright: its own where the parts lie turned on the scan (strips on end).
const partTotal = (t, part) => t.partTotals?.[part] ?? t.total;

// Truth frame point → the item's frame, and back.
function toItem(p, t, it) {
  const [x, y] = frameToPhoto(p, truthFrame(t));
  const [ox, oy] = off(it);
  return photoToFrame([x - ox, y - oy], itemFrame(it));
}
function toTruth(p, t, it) {
  const [x, y] = frameToPhoto(p, itemFrame(it));
  const [ox, oy] = off(it);
  return photoToFrame([x + ox, y + oy], truthFrame(t));
}

// One rendered image (a case) with the records of its items: its contribution to every measure.
export function scoreCase(c, truth, items) {
  const s = {
    units: 0, oriented: 0, skews: [], full: 0, found: 0, inkKept: 0, tight: 0, linesExact: 0, boxes: 0, real: 0,
    scans: 0, splitRight: 0, cleanItems: 0, falseAlarms: 0, flaggedDue: 0, wrongUnflagged: 0,
    strips: 0, stripsRight: 0, cutFound: 0, cutAsWhole: 0, notes: [],
  };
  const tot = (it) => it.q * 90 + it.angle;
  const analysed = items.filter((it) => it.q != null && it.W0);
  // Every engine box, with its crop in its own frame and that crop's bounds in the truth frame.
  const boxes = [];
  for (const it of analysed) {
    if (!it.found) continue;
    for (const col of it.cols ?? []) {
      const crop = cropRect(col.box, it.W, it.H, MARGIN_PX);
      boxes.push({ it, col, crop, inTruth: boundsOf(corners(crop).map((p) => toTruth(p, truth, it))) });
    }
  }
  // Greedy matching of blocks and boxes by overlap.
  const pairs = [];
  truth.columns.forEach((b, bi) => boxes.forEach((x, xi) => {
    const o = iou(b.box, x.inTruth);
    if (o >= MATCH_IOU) pairs.push({ o, bi, xi });
  }));
  pairs.sort((a, b) => b.o - a.o);
  const boxOf = new Map(), blockOf = new Map();
  for (const p of pairs) {
    if (boxOf.has(p.bi) || blockOf.has(p.xi)) continue;
    boxOf.set(p.bi, boxes[p.xi]);
    blockOf.set(p.xi, truth.columns[p.bi]);
  }

  // Orientation and skew: the image, or each parchment of a scan; a blank sheet has no orientation.
  if (!c.blank) {
    const nParts = truth.parts.length;
    for (let part = 0; part < nParts; part++) {
      s.units++;
      let it = null;
      truth.columns.forEach((b, bi) => { if (!it && b.part === part && boxOf.has(bi)) it = boxOf.get(bi).it; });
      if (!it && nParts === 1) it = analysed[0] ?? null;
      if (!it) { s.notes.push(`part ${part + 1}: not found`); continue; }
      const want = partTotal(truth, part);
      const d = turnDiff(tot(it), want);
      if (Math.abs(d) < QUARTER_OK_DEG) {
        s.oriented++;
        s.skews.push(Math.abs(d));
        if (Math.abs(d) > SKEW_OK_DEG + 1e-9) s.notes.push(`skew off by ${d.toFixed(2)}°`);
      } else {
        s.notes.push(`${nParts > 1 ? `part ${part + 1}: ` : ''}turned ${tot(it).toFixed(1)}° for ${want}°`);
      }
    }
  }

  // Full blocks: found, no ink outside the saved crop, line count. A block cut by the photo's side must be
  // left out or marked as cut, never saved as a whole column.
  truth.columns.forEach((b, bi) => {
    if (b.partial) {
      const x = boxOf.get(bi);
      if (!x) return;
      s.cutFound++;
      if (!x.col.exclude && !x.col.partial && !x.col.cut) {
        s.cutAsWhole++;
        s.notes.push('cut block saved as if whole');
      }
      return;
    }
    s.full++;
    const x = boxOf.get(bi);
    if (!x) { s.notes.push('block not found'); return; }
    s.found++;
    const hull = b.hull.map((p) => toItem(p, truth, x.it));
    const out = outside(hull, x.crop);
    if (out <= INK_TOLERANCE_PX) s.inkKept++;
    else s.notes.push(`ink ${out.toFixed(1)} px outside the crop (${outsideSide(hull, x.crop)})`);
    // Tight: no side of the crop reaches more than LOOSE_PITCHES line pitches beyond the ink's box.
    const pitch = (b.box.y1 - b.box.y0) / Math.max(1, b.lines), ib = x.inTruth;
    const sides = { left: b.box.x0 - ib.x0, right: ib.x1 - b.box.x1, top: b.box.y0 - ib.y0, bottom: ib.y1 - b.box.y1 };
    const [side, most] = Object.entries(sides).reduce((m, e) => (e[1] > m[1] ? e : m));
    const beyond = most - MARGIN_PX;
    if (beyond <= LOOSE_PITCHES * pitch) s.tight++;
    else s.notes.push(`crop ${beyond.toFixed(0)} px beyond the text (${side}; a line pitch is ${pitch.toFixed(0)} px)`);
    if (x.col.lines === b.lines) s.linesExact++;
    else s.notes.push(`${x.col.lines ?? 'no'} lines for ${b.lines}`);
  });

  // Parshiyot: each full strip's parsha as the batch tool gives it after ordering.
  truth.columns.forEach((b, bi) => {
    if (b.partial || !b.parsha) return;
    s.strips++;
    const p = boxOf.get(bi)?.it.parsha;
    if (p?.k === b.parsha) s.stripsRight++;
    else s.notes.push(`parsha ${p ? p.k + (p.sure ? '' : '?') : 'none'} for ${b.parsha}`);
  });
  s.boxes = boxes.length;
  s.real = boxes.filter((x, xi) => blockOf.has(xi) || truth.columns.some((b) => iou(b.box, x.inTruth) >= MATCH_IOU)).length;
  if (s.real < s.boxes) s.notes.push(`${s.boxes - s.real} false boxes`);

  if (truth.parts.length > 1) {
    s.scans++;
    const perPart = truth.parts.map((_, part) => new Set(
      truth.columns.flatMap((b, bi) => (b.part === part && boxOf.has(bi) ? [boxOf.get(bi).it] : []))));
    const right = items.length === truth.parts.length && perPart.every((set) => set.size === 1) &&
      new Set(perPart.map((set) => [...set][0])).size === items.length;
    if (right) s.splitRight++;
    else s.notes.push(`split into ${items.length} for ${truth.parts.length}`);
  }

  // Flags: due where the image holds a cut column or no text; a saved wrong crop must carry one, a right
  // result of a clean image must not.
  const due = c.blank || truth.columns.some((b) => b.partial);
  // The turns an item may rightly have: its part's, found by its matched blocks; any part's when none matched.
  const totalsOf = (it) => {
    const bi = [...boxOf.keys()].find((k) => boxOf.get(k).it === it);
    if (bi != null) return [partTotal(truth, truth.columns[bi].part)];
    return truth.partTotals ?? [truth.total];
  };
  for (const it of items) {
    const flagged = !!it.flag || !it.found;
    const analysedOk = it.found && it.q != null;
    const wrongTurn = analysedOk && !c.blank && totalsOf(it).every((t) => Math.abs(turnDiff(tot(it), t)) >= QUARTER_OK_DEG);
    const saved = boxes.filter((x) => x.it === it && !x.col.exclude);
    const wrongBox = saved.some((x) => !truth.columns.some((b) => iou(b.box, x.inTruth) >= MATCH_IOU));
    const wrongLines = saved.some((x) => blockOf.has(boxes.indexOf(x)) && x.col.lines !== blockOf.get(boxes.indexOf(x)).lines);
    // A strip saved under another parsha's name and place is a wrong result too.
    const wrongParsha = saved.some((x) => blockOf.get(boxes.indexOf(x))?.parsha && it.parsha?.k !== blockOf.get(boxes.indexOf(x)).parsha);
    if (!due && analysedOk && !wrongTurn && !wrongBox && !wrongLines && !wrongParsha) {
      s.cleanItems++;
      const warnings = (it.cols ?? []).flatMap((x) => x.warnings ?? []);
      const text = warnings.map((w) => w.text).join('; ');
      if (it.flag && warnings.length && warnings.every((w) => DUE_WARNINGS[w.code]?.(truth))) {
        s.flaggedDue++;
        s.notes.push(`flagged as due: ${text}`);
      } else if (it.flag) {
        s.falseAlarms++;
        s.notes.push(`flagged: ${text}`);
      }
    }
    if (!analysedOk) continue;
    if ((c.blank || wrongTurn || wrongBox || wrongParsha) && !flagged) {
      s.wrongUnflagged++;
      s.notes.push('wrong crop saved without a flag');
    }
  }
  return s;
}

// Sum of case scores.
export function total(scores) {
  const t = { cases: scores.length, skews: [] };
  for (const s of scores)
    for (const [k, v] of Object.entries(s)) {
      if (k === 'notes') continue;
      if (k === 'skews') t.skews.push(...v);
      else t[k] = (t[k] ?? 0) + v;
    }
  return t;
}

export const pct = (k, n) => (n ? `${((100 * k) / n).toFixed(1)} % (${k}/${n})` : '—');
