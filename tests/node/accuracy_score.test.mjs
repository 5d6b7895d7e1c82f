// The accuracy scorer: frame mapping between the renderer's truth and the batch tool's records, and the
// faults it must count (wrong quarter turn, ink cut off by the crop, a loose crop, false boxes, wrong crops saved
// unflagged).
import test from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';

import { frameToPhoto, photoToFrame, turnedSize, turnDiff } from '../../benchmarks/accuracy/geometry.mjs';
import { scoreCase } from '../../benchmarks/accuracy/score.mjs';
import { accuracyCases, KIND_NAMES } from '../../benchmarks/accuracy/set.mjs';

// A 1000 × 800 photo turned by 90° + 2° in the renderer's frame, one block with a crown above its box line.
function truthOf(total = 92) {
  const [W, H] = turnedSize(1000, 800, total);
  return {
    w: 1000, h: 800, W, H, q: Math.round(total / 90) % 4, angle: total - 90 * Math.round(total / 90), total,
    parts: [{ x0: 0, y0: 0, x1: W, y1: H }],
    columns: [{
      box: { x0: 200, y0: 300, x1: 600, y1: 700 }, lines: 22, part: 0, partial: false,
      hull: [[200, 300], [600, 300], [600, 700], [200, 700], [400, 296]],
    }],
  };
}
// The batch tool's record of the same photo: its own frame from its turn, the box mapped into it.
function itemOf(t, q, angle, box, { lines = 22, ...extra } = {}) {
  const [W, H] = turnedSize(t.w, t.h, q * 90 + angle);
  const f = { w: t.w, h: t.h, W, H, deg: q * 90 + angle };
  const tf = { w: t.w, h: t.h, W: t.W, H: t.H, deg: t.total };
  const map = ([x, y]) => photoToFrame(frameToPhoto([x, y], tf), f);
  const [x0, y0] = map([box.x0, box.y0]), [x1, y1] = map([box.x1, box.y1]);
  return {
    file: 'a.png', W0: t.w, H0: t.h, W, H, q, angle, found: true, flag: false,
    cols: [{ box: { x0: Math.min(x0, x1), y0: Math.min(y0, y1), x1: Math.max(x0, x1), y1: Math.max(y0, y1) }, lines, warns: [] }],
    ...extra,
  };
}
const CASE = { blank: false };

test('frame mapping goes there and back, and turns compare modulo a full turn', () => {
  const f = { w: 1000, h: 800, W: 0, H: 0, deg: 271.3 };
  [f.W, f.H] = turnedSize(f.w, f.h, f.deg);
  const [x, y] = frameToPhoto(photoToFrame([123.5, 456.25], f), f);
  assert.ok(Math.abs(x - 123.5) < 1e-9 && Math.abs(y - 456.25) < 1e-9);
  assert.ok(Math.abs(turnDiff(359.9, 0.1) + 0.2) < 1e-9);
  assert.ok(Math.abs(turnDiff(-88, 272) - 0) < 1e-9);
});

test('a right answer scores full marks; each fault is counted where it belongs', () => {
  const t = truthOf();
  const cases = [
    ['right', itemOf(t, 1, 2, { x0: 200, y0: 296, x1: 600, y1: 700 }),
      { oriented: 1, inkKept: 1, tight: 1, found: 1, linesExact: 1, real: 1, falseAlarms: 0, wrongUnflagged: 0 }],
    ['two line pitches of parchment kept beside the text', itemOf(t, 1, 2, { x0: 200, y0: 296, x1: 640, y1: 700 }),
      { oriented: 1, inkKept: 1, found: 1, tight: 0 }],
    ['crown cut off', itemOf(t, 1, 2, { x0: 200, y0: 306, x1: 600, y1: 700 }), { oriented: 1, found: 1, inkKept: 0 }],
    ['skew off by 0.3°', itemOf(t, 1, 2.3, { x0: 198, y0: 290, x1: 602, y1: 702 }), { oriented: 1, found: 1 }],
    ['right but flagged', itemOf(t, 1, 2, { x0: 200, y0: 296, x1: 600, y1: 700 }, { flag: true }),
      { linesExact: 1, falseAlarms: 1 }],
    ['lines miscounted and flagged: not a false alarm', itemOf(t, 1, 2, { x0: 200, y0: 296, x1: 600, y1: 700 },
      { lines: 21, flag: true }), { found: 1, linesExact: 0, falseAlarms: 0, cleanItems: 0 }],
    ['upside down, saved without a flag', itemOf(t, 3, 2, { x0: 200, y0: 296, x1: 600, y1: 700 }),
      { oriented: 0, wrongUnflagged: 1 }],
    ['a box where no block is', itemOf(t, 1, 2, { x0: 700, y0: 50, x1: 900, y1: 150 }),
      { found: 0, real: 0, boxes: 1, wrongUnflagged: 1 }],
  ];
  for (const [name, item, want] of cases) {
    const s = scoreCase(CASE, t, [item]);
    for (const [k, v] of Object.entries(want)) assert.equal(s[k], v, `${name}: ${k}`);
    if (name === 'skew off by 0.3°') assert.ok(Math.abs(s.skews[0] - 0.3) < 1e-9, name);
  }
});

test('a part of a scan is mapped through its offset in the scan', () => {
  const t = truthOf(0);
  // The part is the scan's region from (150, 250), analysed upright.
  const item = {
    file: 'a.png', offX: 150, offY: 250, W0: 500, H0: 500, W: 500, H: 500, q: 0, angle: 0, found: true, flag: false,
    cols: [{ box: { x0: 50, y0: 46, x1: 450, y1: 450 }, lines: 22, warns: [] }],
  };
  const s = scoreCase(CASE, t, [item]);
  assert.deepEqual([s.found, s.inkKept, s.oriented], [1, 1, 1]);
  item.cols[0].box.y0 = 56;
  assert.equal(scoreCase(CASE, t, [item]).inkKept, 0);
});

test('the set is deterministic, holds every kind in both halves and more than 150 images', () => {
  const a = accuracyCases(), b = accuracyCases();
  assert.deepEqual(a, b);
  assert.ok(a.length >= 150);
  const kinds = (half) => new Set(a.filter((c) => c.half === half).map((c) => c.kind));
  assert.deepEqual(kinds('tuning'), kinds('held out'));
  assert.deepEqual(new Set(a.map((c) => c.format)), new Set(['jpg', 'png', 'tif', 'webp', 'bmp']));
  assert.deepEqual(new Set(a.map((c) => c.kind)), new Set(KIND_NAMES));
});

// Mends are tuned and compared on the earlier seeds' images: kinds added later take new seeds and leave
// those recipes (hence their images) exactly as they were.
test('the first 160 and 190 seeds keep their recipes', () => {
  const first = accuracyCases(160).map(({ seed, kind, size, args, format, exif }) => ({ seed, kind, size, args, format, exif }));
  const digest = createHash('sha256').update(JSON.stringify(first)).digest('hex');
  assert.equal(digest, '85cf5416b4d4deed76b86eba3102a98b0a45fc21ccfc93722bc9960d694c4680');
  assert.ok(accuracyCases().filter((c) => c.seed > 160).every((c) => !first.some((f) => f.kind === c.kind)));
  // Seeds 161–190 changed once on purpose: the hand sheet's sideways photos are stored tall since.
  const upTo190 = accuracyCases(190).map(({ seed, kind, size, args, format, exif }) => ({ seed, kind, size, args, format, exif }));
  assert.equal(createHash('sha256').update(JSON.stringify(upTo190)).digest('hex'),
    '5040c2a3b822e117363917009414dd2b26f35c5ec1ee500d866028e195515b76');
});

test('parts laid on end are each judged by their own turn', () => {
  // Two strips on an upright scan, the right one turned 90° to stand upright, the left one 270°.
  const t = truthOf(0);
  const box1 = { x0: 650, y0: 100, x1: 750, y1: 700 }, box2 = { x0: 250, y0: 100, x1: 350, y1: 700 };
  const hullOf = (b) => [[b.x0, b.y0], [b.x1, b.y0], [b.x1, b.y1], [b.x0, b.y1]];
  t.parts = [{ x0: 600, y0: 50, x1: 800, y1: 750 }, { x0: 200, y0: 50, x1: 400, y1: 750 }];
  t.partTotals = [90, 270];
  t.columns = [
    { box: box1, lines: 4, part: 0, partial: false, hull: hullOf(box1) },
    { box: box2, lines: 4, part: 1, partial: false, hull: hullOf(box2) },
  ];
  const items = (q2) => [itemOf(t, 1, 0, box1, { lines: 4 }), itemOf(t, q2, 0, box2, { lines: 4 })];
  const right = scoreCase(CASE, t, items(3));
  assert.deepEqual([right.units, right.oriented, right.wrongUnflagged, right.splitRight], [2, 2, 0, 1]);
  const wrong = scoreCase(CASE, t, items(1));
  assert.deepEqual([wrong.oriented, wrong.wrongUnflagged], [1, 1]);
});

test('a block cut by the frame must be left out or marked cut, never saved as a whole column', () => {
  const t = truthOf();
  t.columns[0].partial = true;
  const box = { x0: 200, y0: 296, x1: 600, y1: 700 };
  const withCol = (col) => {
    const it = itemOf(t, 1, 2, box);
    Object.assign(it.cols[0], col);
    return it;
  };
  const cases = [
    ['saved as whole', withCol({}), { cutFound: 1, cutAsWhole: 1, full: 0 }],
    ['marked cut at the top or bottom', withCol({ cut: true }), { cutFound: 1, cutAsWhole: 0 }],
    ['marked partial at a side', withCol({ partial: true }), { cutFound: 1, cutAsWhole: 0 }],
    ['left out', withCol({ exclude: true }), { cutFound: 1, cutAsWhole: 0 }],
  ];
  for (const [name, item, want] of cases) {
    const s = scoreCase(CASE, t, [item]);
    for (const [k, v] of Object.entries(want)) assert.equal(s[k], v, `${name}: ${k}`);
  }
  // A whole block saved as a whole column is no such fault.
  assert.equal(scoreCase(CASE, truthOf(), [itemOf(truthOf(), 1, 2, box)]).cutAsWhole, 0);
});

test('a warning the truth makes due is counted apart; a strip under another parsha is a wrong result', () => {
  const small = { code: 'warn.small_letters', text: 'very small letters' };
  const strip = (letterH, parsha) => {
    const t = truthOf();
    t.letterH = letterH;
    t.columns[0].parsha = parsha;
    return t;
  };
  const right = (extra) => itemOf(strip(20), 1, 2, { x0: 200, y0: 296, x1: 600, y1: 700 }, extra);
  const flaggedSmall = (parsha) => right({ flag: true, parsha, cols: [{ ...right().cols[0], warnings: [small] }] });
  const cases = [
    ['small letters due (14 px)', strip(14, null), flaggedSmall(null), { flaggedDue: 1, falseAlarms: 0, cleanItems: 1 }],
    ['small letters at 15.5 px: within the measurement', strip(15.5, null), flaggedSmall(null), { flaggedDue: 1, falseAlarms: 0 }],
    ['small letters on 20 px letters', strip(20, null), flaggedSmall(null), { flaggedDue: 0, falseAlarms: 1 }],
    ['parsha right', strip(20, 'I'), right({ parsha: { k: 'I', sure: true } }), { strips: 1, stripsRight: 1, cleanItems: 1 }],
    ['parsha wrong, sure, unflagged', strip(20, 'I'), right({ parsha: { k: 'K', sure: true } }),
      { strips: 1, stripsRight: 0, cleanItems: 0, wrongUnflagged: 1 }],
    ['no parsha given', strip(20, 'S'), right({ parsha: null, flag: true }), { strips: 1, stripsRight: 0, falseAlarms: 0 }],
  ];
  for (const [name, t, item, want] of cases) {
    const s = scoreCase(CASE, t, [item]);
    for (const [k, v] of Object.entries(want)) assert.equal(s[k], v, `${name}: ${k}`);
  }
});
