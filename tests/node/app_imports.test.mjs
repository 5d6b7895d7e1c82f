// The page's modules import each other without a circle: every import path of app/*.js is followed.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync, readFileSync } from 'node:fs';

const APP = new URL('../../app/', import.meta.url);

// Static imports and re-exports of one module's text, as file names relative to app/.
export function importsOf(text) {
  const out = [];
  const re = /(?:^|[\s;])(?:import|export)\s*(?:[\w*{}\s,$]*?\s*from\s*)?['"]\.\/([\w.-]+\.js)['"]/g;
  for (const m of text.matchAll(re)) out.push(m[1]);
  return out;
}

// The first circle of a graph {name: [names]} as a path that ends where it starts, or null.
export function circleOf(graph) {
  const state = new Map(); // 1: on the current path, 2: done
  const path = [];
  const visit = (n) => {
    state.set(n, 1);
    path.push(n);
    for (const m of graph[n] || []) {
      if (state.get(m) === 1) return [...path.slice(path.indexOf(m)), m];
      if (!state.has(m)) {
        const c = visit(m);
        if (c) return c;
      }
    }
    path.pop();
    state.set(n, 2);
    return null;
  };
  for (const n of Object.keys(graph)) {
    if (state.has(n)) continue;
    const c = visit(n);
    if (c) return c;
  }
  return null;
}

test('the import reader and the circle finder', () => {
  const text = [
    "import { a } from './a.js';",
    'import * as b from "./b.js";',
    "import './c.js';",
    "export { d } from './d.js';",
    "import x from 'node:fs';",
    "const s = 'import from ./e.js';",
  ].join('\n');
  assert.deepEqual(importsOf(text), ['a.js', 'b.js', 'c.js', 'd.js']);
  assert.deepEqual(circleOf({ a: ['b'], b: ['c'], c: ['a'] }), ['a', 'b', 'c', 'a']);
  assert.deepEqual(circleOf({ a: ['a'] }), ['a', 'a']);
  assert.equal(circleOf({ a: ['b', 'c'], b: ['c'], c: [] }), null);
});

test('app/ has no import circle', () => {
  const graph = {};
  for (const f of readdirSync(APP).filter((n) => n.endsWith('.js'))) graph[f] = importsOf(readFileSync(new URL(f, APP), 'utf8'));
  for (const [f, deps] of Object.entries(graph)) for (const d of deps) assert.ok(d in graph, `${f} imports a missing ${d}`);
  const c = circleOf(graph);
  assert.equal(c, null, c ? 'import circle: ' + c.join(' → ') : '');
});

// Assignments to the state's fields in a module's text: `S.name = …`, `S.name += …`, `S.name++`.
export function stateWrites(text) {
  const out = [];
  for (const m of text.matchAll(/\bS\.(\w+)(?:\.\w+)*\s*(?:[-+*/]?=(?!=)|\+\+|--)/g)) out.push(m[1]);
  return out;
}

test('the views change the state through the commands only (the viewer keeps its own record of what it shows)', () => {
  assert.deepEqual(stateWrites('S.a = 1; S.b.c += 2; S.d++; if (S.e === 1 || S.f == 2) x = S.g;'), ['a', 'b', 'd']);
  const own = { 'viewer.js': ['view', 'drawn'], 'list.js': [], 'panel.js': [] };
  for (const [f, allowed] of Object.entries(own)) {
    const wrote = stateWrites(readFileSync(new URL(f, APP), 'utf8')).filter((k) => !allowed.includes(k));
    assert.deepEqual(wrote, [], `${f} writes the state itself`);
  }
});
