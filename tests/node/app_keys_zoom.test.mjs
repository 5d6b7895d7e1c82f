// Keyboard table with its precedence rules, and the zoom factors and steps.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { keyCommand } from '../../app/keys.js';
import { stepFrom, zoomFactorOf } from '../../app/zoom.js';

const k = (key, mods = {}, ctx = {}) => {
  const r = keyCommand({ key, ctrlKey: false, metaKey: false, shiftKey: false, altKey: false, ...mods }, ctx);
  return r && (r.arg === undefined ? [r.cmd] : [r.cmd, r.arg]);
};

test('key table, Cyrillic keys included', () => {
  const table = [
    ['ArrowDown', ['next']], ['PageDown', ['next']], ['ArrowUp', ['prev']], ['PageUp', ['prev']],
    ['ArrowLeft', ['col', -1]], ['ArrowRight', ['col', 1]],
    ['[', ['angle', -0.1]], ['х', ['angle', -0.1]], [']', ['angle', 0.1]], ['ъ', ['angle', 0.1]],
    [' ', ['mode']], ['+', ['zoomStep', 1]], ['=', ['zoomStep', 1]], ['-', ['zoomStep', -1]],
    ['0', ['zoom', 'fit']], ['1', ['zoom', 1]], ['w', ['zoom', 'width']], ['W', ['zoom', 'width']], ['ц', ['zoom', 'width']],
    ['r', ['rotate', 1]], ['к', ['rotate', 1]], ['R', ['rotate', -1]], ['К', ['rotate', -1]],
    ['x', ['skip']], ['X', ['skip']], ['ч', ['skip']], ['n', ['nextWarn']], ['N', ['nextWarn']], ['т', ['nextWarn']],
    ['Delete', ['remove']],
    ['Х', null], ['Ц', null], ['q', null], ['Enter', null], ['Escape', null], ['constructor', null],
  ];
  for (const [key, want] of table) assert.deepEqual(k(key), want, key);
  assert.deepEqual(k('ArrowDown', { altKey: true }), ['move', 1]);
  assert.deepEqual(k('ArrowUp', { altKey: true }), ['move', -1]);
});

test('control keys', () => {
  for (const key of ['s', 'S', 'ы', 'Ы']) {
    assert.deepEqual(k(key, { ctrlKey: true }), ['save']);
    assert.deepEqual(k(key, { metaKey: true, shiftKey: true }), ['saveAll']);
  }
  assert.deepEqual(k('o', { ctrlKey: true }), ['open']);
  assert.deepEqual(k('щ', { ctrlKey: true }), ['open']);
  assert.equal(k('r', { ctrlKey: true }), null);
  assert.equal(k('ArrowDown', { ctrlKey: true }), null);
});

test('precedence: dialogs, fields and sliders', () => {
  assert.deepEqual(k('F1'), ['about']);
  assert.deepEqual(k('F1', {}, { aboutOpen: true }), ['about']);
  assert.deepEqual(k('F8'), ['scan']);
  assert.equal(k('F8', {}, { scanOpen: true }), null);
  assert.equal(k('s', { ctrlKey: true }, { scanOpen: true }), null);
  assert.equal(k('s', { ctrlKey: true }, { askOpen: true }), null);
  assert.deepEqual(k('Escape', {}, { aboutOpen: true }), ['aboutClose']);
  assert.deepEqual(k('Enter', {}, { aboutOpen: true }), ['aboutClose']);
  assert.equal(k('ArrowDown', {}, { aboutOpen: true }), null);
  assert.equal(k('0', {}, { target: 'input' }), null, 'digits go to the number field');
  assert.equal(k('s', { ctrlKey: true }, { target: 'select' }), null);
  assert.deepEqual(k('0', {}, { target: 'range' }), ['zoom', 'fit']);
  assert.equal(k('ArrowLeft', {}, { target: 'range' }), null);
  assert.deepEqual(k('ArrowDown', {}, { target: 'range' }), ['next']);
});

test('zoom steps', () => {
  assert.equal(stepFrom(0.37, 1), 0.5);
  assert.equal(stepFrom(1, -1), 0.8);
  assert.equal(stepFrom(6, 1), null);
  assert.equal(stepFrom(0.1, -1), null);
  assert.equal(stepFrom(0.9995, 1), 1.25, 'within 0.001 counts as the step itself');
  assert.equal(stepFrom(0.33, -1), 0.25);
});

test('zoom factors', () => {
  const inner = { width: 1040, height: 836 }; // usable 1000 × 800
  assert.equal(zoomFactorOf('width', { w: 200, h: 100 }, inner), 4, 'width never above 400 %');
  assert.equal(zoomFactorOf('fit', { w: 200, h: 100 }, inner), 5, 'fit may exceed it');
  assert.equal(zoomFactorOf('width', { w: 2000, h: 100 }, inner), 0.5);
  assert.equal(zoomFactorOf('fit', { w: 1000, h: 1600 }, inner), 0.5);
  assert.equal(zoomFactorOf(1.25, { w: 1, h: 1 }, inner), 1.25);
  assert.equal(zoomFactorOf('fit', null, inner), 1);
});
