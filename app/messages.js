// Message catalogue: every text a user reads, by id, in Russian, Hebrew and English, with parameters.
//
// A template names its parameters in braces: "Saved {count} files to {folder}". A number that changes
// the words is written as a plural choice, "#" standing for the number:
//   "{n, plural, one {# column} few {# columns} many {# columns} other {# columns}}"
// The choice follows the language's plural rules (Russian one/few/many/other, Hebrew one/two/other,
// English one/other); a missing form falls back to "other".

export const LANGUAGES = ['ru', 'he', 'en'];

const catalogues = { ru: {}, he: {}, en: {} };

// Installs catalogues already read (tests, or a host that hands them over).
export function setCatalogues(byLang) {
  for (const l of LANGUAGES) catalogues[l] = { ...(byLang[l] || {}) };
}

// Reads the three catalogue files that sit beside this module.
export async function loadCatalogues(base = new URL('./messages/', import.meta.url)) {
  const read = async (l) => {
    const r = await fetch(new URL(`${l}.json`, base));
    if (!r.ok) throw new Error(`messages ${l}: ${r.status}`);
    return r.json();
  };
  const [ru, he, en] = await Promise.all(LANGUAGES.map(read));
  setCatalogues({ ru, he, en });
}

export function hasMessage(lang, id) {
  return Object.hasOwn(catalogues[lang] || {}, id);
}

export function messageIds(lang = 'en') {
  return Object.keys(catalogues[lang] || {});
}

const pluralRules = {};
function pluralOf(lang, n) {
  pluralRules[lang] ||= new Intl.PluralRules(lang);
  return pluralRules[lang].select(n);
}

// Splits "{a} text {b, plural, one {x} other {y}}" at its top-level braces.
function fill(lang, text, params) {
  let out = '';
  for (let i = 0; i < text.length; ) {
    const c = text[i];
    if (c !== '{') { out += c; i++; continue; }
    let depth = 0, j = i;
    for (; j < text.length; j++) {
      if (text[j] === '{') depth++;
      else if (text[j] === '}' && --depth === 0) break;
    }
    out += placeholder(lang, text.slice(i + 1, j), params);
    i = j + 1;
  }
  return out;
}

function placeholder(lang, body, params) {
  const comma = body.indexOf(',');
  const name = (comma < 0 ? body : body.slice(0, comma)).trim();
  const value = params[name];
  if (comma < 0) return value === undefined ? `{${name}}` : String(value);
  const rest = body.slice(comma + 1).trim();
  if (!rest.startsWith('plural,')) return `{${name}}`;
  const forms = {};
  for (const m of rest.slice('plural,'.length).matchAll(/(\w+)\s*\{((?:[^{}]|\{[^{}]*\})*)\}/g)) forms[m[1]] = m[2];
  const n = Number(value);
  const form = forms[pluralOf(lang, n)] ?? forms.other ?? '';
  return fill(lang, form.replaceAll('#', String(value)), params);
}

// The text of `id` in `lang` (English where the language lacks it, the id itself where none has it).
export function format(lang, id, params = {}) {
  const text = catalogues[lang]?.[id] ?? catalogues.en[id];
  return text === undefined ? id : fill(lang, text, params);
}
