// Status and progress lines of the footer: each keeps its message, so that a change of language shows it anew.
import { S } from './state.js';
import { textOf, msg } from './i18n.js';

const put = (id, text, cls) => {
  const el = typeof document !== 'undefined' && document.getElementById(id);
  if (!el) return;
  if (el.textContent !== text) el.textContent = text;
  if (cls !== undefined) el.className = cls;
};

// The status line: a message id with its parameters, or a list of messages shown joined by " · ".
export function setStatus(m, params = {}, err = false) {
  S.status = { m: typeof m === 'string' ? msg(m, params) : m, err };
  drawStatusLine();
}

// The progress line; no message clears it.
export function setProgress(id, params = {}) {
  S.progress = id ? msg(id, params) : null;
  drawProgressLine();
}

function drawStatusLine() {
  const st = S.status ?? { m: msg('page.status.ready'), err: false };
  put('status', textOf(st.m), st.err ? 'err' : '');
}

function drawProgressLine() {
  put('progress', S.progress ? textOf(S.progress) : '');
}

// Both lines drawn again, in the current language.
export function drawStatus() {
  drawStatusLine();
  drawProgressLine();
}
