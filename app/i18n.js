// Texts of the page by message id in the current language, and the fixed texts of the document filled by their ids.
import { S } from './state.js';
import { format } from './messages.js';

export { startLang } from './state.js';

// The language the language button switches to.
export const NEXT = { ru: 'he', he: 'en', en: 'ru' };

const ANGLE = /[+\-−]?\d+(?:\.\d+)?°/g;

// Signed angles keep their sign on the left inside right-to-left text.
export const isolateAngles = (text, lang) => (lang === 'he' ? String(text).replace(ANGLE, '\u2066$&\u2069') : String(text));

// The text of message `id` in the state's language.
export const t = (id, params = {}, s = S) => isolateAngles(format(s.lang, id, params), s.lang);

// A message to be formatted later, in whatever language is current then.
export const msg = (id, params = {}) => ({ id, params });

// A message or a list of them (empty places skipped) as one text, the pieces joined by " · ".
export const textOf = (m, s = S) =>
  (Array.isArray(m) ? m : [m])
    .filter(Boolean)
    .map((p) => t(p.id, p.params, s))
    .join(' · ');

// The attributes that name the message of an element's text, title and accessible label.
const FILLED = [
  ['data-msg', null],
  ['data-msg-title', 'title'],
  ['data-msg-aria', 'aria-label'],
];

// Fills every element of the document that names its message, and sets the document's language and direction.
export function fillTexts(doc = document, s = S) {
  for (const [attr, to] of FILLED) {
    for (const el of doc.querySelectorAll('[' + attr + ']')) {
      const v = t(el.getAttribute(attr), {}, s);
      if (!to) {
        if (el.textContent !== v) el.textContent = v;
      } else if (el.getAttribute(to) !== v) el.setAttribute(to, v);
    }
  }
  doc.documentElement.lang = s.lang;
  doc.documentElement.dir = s.lang === 'he' ? 'rtl' : 'ltr';
  doc.title = t('app.title', {}, s);
}
