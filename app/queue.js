// Work queue: one task at a time, tasks of an older list generation skipped; the intake task of one item.
import { S } from './state.js';
import { engine } from './engine.js';
import { urlOf } from './source.js';
import { checkAll } from './checks.js';
import { scanParts, replaceWithParts, orderParts } from './doctype.js';

// Chains a task behind every earlier one; answers the new tail, which settles when the task ran or was skipped.
export function enqueue(task) {
  const g = S.gen;
  const tail = S.queue.then(async () => {
    if (S.gen !== g) return;
    try {
      await task();
    } catch (e) {
      console.error('queued task failed', e);
    }
  });
  S.queue = tail;
  return tail;
}

// Waits until the queue holds no task, also those queued while waiting.
export async function queueEmpty() {
  let q;
  do {
    q = S.queue;
    await q;
  } while (q !== S.queue);
}

// The message of a failure shown in the item's list line.
const failId = (e) => (e && e.load ? 'page.item.open_failed' : 'page.item.failed');

// Marks an item whose photo could not be opened or analysed.
export function failed(it, e) {
  console.error('analysis failed:', it.name, e);
  it.error = true;
  it.ready = true;
  it.errId = failId(e);
}

// One analysis in the current type, then the checks of the whole list: nothing reads the item's flags,
// duplicates or parsha before the checks of its latest analysis have been applied.
export async function analyseChecked(it, keepCol) {
  await engine.analyse(it, keepCol, S.docType);
  await checkAll();
}

// Opens and analyses a newly added item (or the parts it splits into); answers the items it produced.
export async function runItemTask(it, g) {
  try {
    if (!it.url) it.url = urlOf(it);
    if ((S.docType === 'mezuza' || S.docType === 'tefillin') && !it.partOf) {
      if (it._parts === undefined) it._parts = await scanParts(it);
      if (it._parts && it._parts.length && S.gen === g) {
        const parts = replaceWithParts(it, it._parts);
        for (const p of parts) {
          try {
            await analyseChecked(p);
          } catch (e) {
            failed(p, e);
            p.errId = 'page.item.failed';
            await checkAll();
          }
        }
        await orderParts(parts);
        return parts;
      }
    }
    await analyseChecked(it);
  } catch (e) {
    failed(it, e);
    await checkAll();
  }
  return [it];
}
