// Where saved files go: the engine's folder and name rules, asked through its calls (the page keeps no copy).
import { engine } from './engine.js';
import { dukFolderOf } from './doccalls.js';

const call = async (name, args) => (await engine.call(name, args)).result;
const hostHas = (name) => !!(globalThis.window && window.api && typeof window[name] === 'function');

// The DUK subfolder of the type under the DUK root the host offers, or ''.
export async function dukBase(docType) {
  if (!hostHas('goDukRoot')) return '';
  let root = '';
  try {
    root = (await window.api.dukRoot()) || '';
  } catch {
    root = '';
  }
  return root ? call('dukBase', { root, docType }) : '';
}

// The DUK record's prefix for the type ('' for none).
export async function dukPrefix(docType) {
  const f = await dukFolderOf(docType);
  return f ? f.prefix : '';
}

// The folder of a save choice {duk, dukMode, base, record, outDir, firstDir}: the DUK folder, else the output
// folder, else "crop" beside the first photo; null when none applies (the host's default folder then).
export const targetFolder = (choice) => call('targetFolder', choice);

// The DUK folder of a choice, or null when DUK is not chosen or has no record.
export const dukSaveDir = (choice) => call('dukSaveDir', choice);

// The base of the tefillin pair subfolders; '' where the host's default folder is meant.
export const groupBase = (saveDir, outDir, firstDir) => call('groupBase', { saveDir: saveDir || '', outDir: outDir || '', firstDir: firstDir || '' });

// The subfolder of pair g (from 0) when the host numbers the first one s0.
export const groupFolder = (base, s0, g) => call('groupFolder', { base, s0, g });

// A file name without its last extension.
export const baseName = (name) => call('baseName', { name: name || '' });
