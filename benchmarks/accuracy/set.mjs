// The labelled accuracy set: one rendering recipe per seed, every kind of document and photo the program meets.
// Seeds come in pairs of one kind: the even seed of a pair tunes, the odd one is held out.

export const SEEDS = 220;
export const FORMATS = ['jpg', 'png', 'tif', 'webp', 'bmp'];

// Small deterministic generator (mulberry32) so that a seed always gives the same recipe.
function rng(seed) {
  let a = (seed * 0x9e3779b1) >>> 0;
  const next = () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  return {
    next,
    range: (lo, hi) => lo + (hi - lo) * next(),
    int: (lo, hi) => lo + Math.floor((hi - lo + 1) * next()),
    pick: (xs) => xs[Math.floor(xs.length * next())],
  };
}

const fix2 = (x) => Math.round(x * 100) / 100;
const PHOTO = ['table', 'cloth'];
// The parshiyot of the tefillin photos, one per round of the kind: four rounds make a set, taken out of
// order as a scribe may photograph them.
const PHOTO_PARSHA = ['S', 'K', 'I', 'Y'];

// Each kind: document type and a recipe of velumo-fixture arguments from a generator.
// warns: what a checker must be told about the image ('partial', 'notext', 'dup').
const KINDS = [
  ['scroll photo', 'scroll', (r) => ({
    size: r.pick(['2400x1800', '2000x1500']),
    args: ['--columns', String(r.int(1, 3)), '--surround', r.pick(PHOTO), '--q', String(r.int(0, 3)),
      '--angle', String(fix2(r.range(-3, 3))), ...(r.next() < 0.5 ? ['--seam'] : []),
      '--curve', String(fix2(r.range(0, 0.4)))],
  })],
  ['scroll portrait, one large column', 'scroll', (r) => ({
    size: '1500x2000',
    args: ['--columns', '1', '--surround', r.pick(PHOTO), '--q', r.pick(['0', '2']),
      '--angle', String(fix2(r.range(-2, 2))), ...(r.next() < 0.5 ? ['--seam'] : [])],
  })],
  ['scroll turned by EXIF', 'scroll', (r) => ({
    size: '2000x1500', exif: r.pick([6, 8, 3]),
    args: ['--columns', String(r.int(1, 2)), '--surround', r.pick(PHOTO), '--q', r.pick(['0', '2']),
      '--angle', String(fix2(r.range(-2, 2)))],
  })],
  ['scroll with a bulge', 'scroll', (r) => ({
    size: '2400x1800',
    args: ['--columns', String(r.int(1, 2)), '--surround', r.pick(PHOTO), '--q', String(r.int(0, 3)),
      '--angle', String(fix2(r.range(-2.5, 2.5))), '--curve', String(fix2(r.range(0.6, 1.1)))],
  })],
  ['mezuza photo', 'mezuza', (r) => ({
    size: '1800x2400',
    args: ['--surround', r.pick(PHOTO), '--q', String(r.int(0, 3)), '--angle', String(fix2(r.range(-3, 3)))],
  })],
  ['mezuza photo at a large angle', 'mezuza', (r) => ({
    size: '2000x2000',
    args: ['--surround', r.pick(PHOTO), '--q', String(r.int(0, 3)),
      '--angle', String(fix2(r.pick([-1, 1]) * r.range(20, 44)))],
  })],
  ['mezuza sheet-fed scan', 'mezuza', (r) => ({
    size: r.pick(['1700x2200', '2200x1700']),
    args: ['--surround', 'none', '--q', String(r.int(0, 3)), '--angle', String(fix2(r.range(-1.5, 1.5)))],
  })],
  ['mezuzot on a dark lid', 'mezuza', (r) => ({
    size: '3000x2200',
    args: ['--parts', r.pick(['2x1', '3x1']), '--surround', 'scanner', '--q', r.pick(['0', '2']),
      '--angle', String(fix2(r.range(-1.5, 1.5)))],
  })],
  ['mezuzot on a white lid', 'mezuza', (r) => ({
    size: '3000x2200',
    args: ['--parts', r.pick(['2x1', '3x1']), '--surround', 'white', '--q', r.pick(['0', '2']),
      '--angle', String(fix2(r.range(-1.5, 1.5)))],
  })],
  // A head strip holds its parsha on four long lines (והיה אם שמוע: about 160 letter heights wide), so the
  // photos and scans of strips are wide enough for letters of about 15–20 pixels.
  ['tefillin photo', 'tefillin', (r, i) => ({
    size: '4000x1800',
    args: ['--lines', '4', '--parsha', PHOTO_PARSHA[Math.floor(i / 2) % PHOTO_PARSHA.length],
      '--surround', r.pick(PHOTO), '--q', String(r.int(0, 3)), '--angle', String(fix2(r.range(-3, 3)))],
  })],
  ['head tefillin scan, 2×2 grid', 'tefillin', (r) => ({
    size: '6400x2200',
    args: ['--lines', '4', '--parsha', 'set', '--parts', '2x2', '--surround', r.pick(['scanner', 'white']), '--q', r.pick(['0', '2']),
      '--angle', String(fix2(r.range(-1.5, 1.5)))],
  })],
  ['head tefillin scan, stack of strips', 'tefillin', (r) => {
    const tall = r.next() < 0.5;
    return {
      size: tall ? '3400x2800' : '3600x2400',
      args: ['--lines', '4', '--parsha', 'set', '--parts', '1x4', '--surround', r.pick(['scanner', 'white']),
        '--q', r.pick(['0', '2']), '--angle', String(fix2(r.range(-1.5, 1.5)))],
    };
  }],
  ['scroll, columns cut by the frame', 'scroll', (r) => ({
    size: '2400x1800',
    args: ['--edge-columns', '--surround', r.pick(PHOTO), '--q', r.pick(['0', '2']),
      '--angle', String(fix2(r.range(-2, 2)))],
  })],
  ['tiny letters or faded ink', null, (r, i) => i % 2
    ? { type: 'scroll', size: '2000x1500',
      args: ['--columns', '2', '--letter-h', String(r.int(8, 11)), '--surround', r.pick(PHOTO), '--q', String(r.int(0, 3)),
        '--angle', String(fix2(r.range(-2, 2)))] }
    : { type: 'mezuza', size: '1800x2400',
      args: ['--fade', String(fix2(r.range(0.5, 0.7))), '--surround', r.pick(PHOTO), '--q', String(r.int(0, 3)),
        '--angle', String(fix2(r.range(-2, 2)))] }],
  ['blank parchment or heavy stains', null, (r, i) => i % 2
    ? { type: 'mezuza', size: '1800x2400', blank: true,
      args: ['--blank', '--surround', r.pick(PHOTO), '--q', String(r.int(0, 3))] }
    : { type: 'scroll', size: '2000x1500',
      args: ['--columns', '1', '--stains', String(r.int(6, 9)), '--surround', r.pick(PHOTO), '--q', String(r.int(0, 3)),
        '--angle', String(fix2(r.range(-2, 2)))] }],
  ['darker page framed by white', null, (r, i) => ({
    type: i % 2 ? 'scroll' : 'mezuza',
    size: i % 2 ? '2400x1800' : '1800x2400',
    args: [...(i % 2 ? ['--columns', '2'] : []), '--surround', 'white', '--q', String(r.int(0, 3)),
      '--angle', String(fix2(r.range(-4, 4)))],
  })],
];

// Kinds added after the first 160 seeds, which keep their kinds and recipes: these take the seeds from 161
// on, in the same pairs and rounds.
const FIRST_SEEDS = 160;
const LATER_KINDS = [
  // The camera tilted up or down: rows stay level, the columns' sides lean. The truth holds the blocks as
  // the slanted photo shows them.
  ['scroll photo at a slant', 'scroll', (r) => ({
    size: r.pick(['2400x1800', '2000x1500']),
    args: ['--columns', String(r.int(1, 3)), '--surround', r.pick(PHOTO), '--q', String(r.int(0, 3)),
      '--angle', String(fix2(r.range(-2, 2))), '--keystone', String(fix2(1 + r.pick([-1, 1]) * r.range(0.08, 0.2)))],
  })],
  // Taken too close: the first or last lines lie beyond the photo's side, every block is cut.
  ['scroll, text cut by the top or bottom', 'scroll', (r) => ({
    size: r.pick(['2400x1800', '1800x2400']),
    args: ['--columns', String(r.int(1, 2)), '--cut', r.pick(['top', 'bottom']), '--surround', r.pick(PHOTO),
      '--q', String(r.int(0, 3)), '--angle', String(fix2(r.range(-2, 2)))],
  })],
  // The hand tefillin: the four parshiyot on one sheet, one a column of seven lines, read from the right.
  // They are run as a batch of their own, as a scribe does, apart from the head strips.
  // The long sheet fills the camera's frame however the camera is held: a photo taken sideways is stored
  // tall, so that its letters are as large as those of a photo taken level.
  ['hand tefillin, four parshiyot on one sheet', 'tefillin', (r) => {
    const surround = r.pick(PHOTO);
    const q = r.int(0, 3);
    return {
      size: q % 2 ? '2000x6000' : '6000x2000', batch: 'hand',
      args: ['--lines', '7', '--columns', '4', '--parsha', 'hand', '--surround', surround,
        '--q', String(q), '--angle', String(fix2(r.range(-2, 2)))],
    };
  }],
];

// Kinds added after the first 190 seeds, which keep theirs: these take the seeds from 191 on.
const LATER_SEEDS = 190;
const ROW_KINDS = [
  // Head strips laid on end side by side on the scanner lid, as four fit on it: each turned a quarter one
  // way or the other and a little skewed, so that every parchment needs its own turn.
  ['head tefillin scan, row of strips on end', 'tefillin', (r) => {
    const turns = Array.from({ length: 4 }, () => fix2(r.pick([-90, 90]) + r.range(-1.5, 1.5)));
    return {
      size: r.pick(['2600x3600', '2400x3400']),
      args: ['--lines', '4', '--parsha', 'set', '--parts', '4x1', '--surround', r.pick(['scanner', 'white']),
        '--q', r.pick(['0', '2']), '--part-turns', turns.join(',')],
    };
  }],
];

// Kinds added after the first 200 seeds: these take the seeds from 201 on.
const BLANK_SEEDS = 200;
const BLANK_KINDS = [
  // A sheet without writing, as a scribe photographs one by mistake amid a batch of any kind: stains, grain
  // and a wavy edge, on a table, a cloth, white paper or filling the frame.
  ['blank photo', null, (r) => {
    const type = r.pick(['mezuza', 'scroll', 'tefillin']);
    return {
      type, blank: true, size: r.pick(['1800x2400', '2400x1800', '2000x1500', '4000x1800']),
      args: ['--blank', '--stains', String(r.int(0, 9)), '--surround', r.pick(['table', 'cloth', 'white', 'none']),
        '--q', String(r.int(0, 3)), '--angle', String(fix2(r.range(-4, 4)))],
    };
  }],
];

// Each list of kinds with the first pair of seeds it takes; a list's kinds take turns until the next.
const KIND_LISTS = [[0, KINDS], [FIRST_SEEDS / 2, LATER_KINDS], [LATER_SEEDS / 2, ROW_KINDS],
  [BLANK_SEEDS / 2, BLANK_KINDS]];

// The kind of a pair of seeds and how many times it came before.
function kindOf(pair) {
  const [start, kinds] = KIND_LISTS.findLast(([first]) => pair >= first);
  const i = pair - start;
  return [kinds[i % kinds.length], Math.floor(i / kinds.length)];
}

// Recipes of seeds 1..n. A pair of seeds (2k+1, 2k+2) shares a kind, so each half holds every kind.
export function accuracyCases(n = SEEDS) {
  const out = [];
  for (let seed = 1; seed <= n; seed++) {
    const pair = Math.floor((seed - 1) / 2);
    const [[kind, type0, recipe], round] = kindOf(pair);
    const r = rng(seed);
    const c = recipe(r, round * 2 + (seed - 1) % 2);
    const type = c.type ?? type0;
    const args = ['--type', type, ...c.args];
    const format = FORMATS[(seed * 3 + pair) % FORMATS.length];
    out.push({
      seed, kind, type, half: seed % 2 ? 'held out' : 'tuning', size: c.size, args,
      format: c.exif ? 'jpg' : format, exif: c.exif ?? 0, blank: !!c.blank, batch: c.batch ?? 'main',
      dup: kind === 'scroll photo' && round === 0,  // a byte copy follows it in the batch
      photoSet: kind === 'tefillin photo' ? Math.floor(round / PHOTO_PARSHA.length) : null,  // its set of four
    });
  }
  return out;
}

export const KIND_NAMES = KIND_LISTS.flatMap(([, kinds]) => kinds).map((k) => k[0]);
