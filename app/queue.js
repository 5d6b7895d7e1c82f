// Work queue: one task at a time, tasks of an older list generation skipped; the intake task of one item.
import { S } from './state.js';
import { hooks } from './doc.js';
import { engine } from './engine.js';
import { urlOf, updateListItem } from './list.js';
import { show } from './viewer.js';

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

const failText = (e) => (e && e.load ? 'не удалось открыть' : 'ошибка обработки');

function fail(it, e) {
  console.error('analysis failed:', it.name, e);
  it.error = true;
  it.ready = true;
  it.errMsg = failText(e);
}

// Opens and analyses a newly added item (or the parts it splits into); answers the items it produced.
export async function runItemTask(it, g) {
  try {
    if (!it.url) it.url = urlOf(it);
    if ((S.docType === 'mezuza' || S.docType === 'tefillin') && !it.partOf && hooks.scanParts) {
      if (it._parts === undefined) it._parts = await hooks.scanParts(it);
      if (it._parts && it._parts.length && S.gen === g) {
        const parts = hooks.replaceWithParts(it, it._parts);
        for (const p of parts) {
          try {
            await engine.analyse(p);
          } catch (e) {
            fail(p, e);
            p.errMsg = 'ошибка обработки';
          }
          updateListItem(p);
          if (S.items[S.cur] === p) show();
        }
        if (hooks.orderParts) await hooks.orderParts(parts);
        return parts;
      }
    }
    await engine.analyse(it);
  } catch (e) {
    fail(it, e);
  }
  return [it];
}
