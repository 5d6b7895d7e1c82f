// Installs the document logic and the saving flow into the workspace's hooks.
import { hooks } from './doc.js';
import { checkAll } from './checks.js';
import { setDocType, detectType, scanParts, replaceWithParts, orderParts, reanalyseAll } from './doctype.js';
import { sortParshiyot, moveItem } from './order.js';
import { saveCurrentAsk, saveAllAsk } from './naming.js';

Object.assign(hooks, {
  checkAll,
  setDocType,
  detectType,
  scanParts,
  replaceWithParts,
  orderParts,
  reanalyseAll,
  sortParshiyot,
  moveItem,
  saveCurrentAsk,
  saveAllAsk,
});
