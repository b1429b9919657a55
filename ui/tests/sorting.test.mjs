// The window's tables: the order a click on a heading gives and the rows drawn for a scroll.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { inView, nextSort, sortRows } from '../src/parts/sorting.js';

test('rows sort by value with unknown values last both ways and ties kept in order', () => {
  const rows = [
    { n: 'Take 10', v: 3 }, { n: 'take 2', v: null }, { n: 'Take 1', v: 3 }, { n: '', v: 1 }, { n: 'Take 9', v: '' },
  ];
  const names = (list) => list.map((r) => r.n);
  assert.deepEqual(names(sortRows(rows, (r) => r.v, true)), ['', 'Take 10', 'Take 1', 'take 2', 'Take 9']);
  assert.deepEqual(names(sortRows(rows, (r) => r.v, false)), ['Take 10', 'Take 1', '', 'take 2', 'Take 9']);
  // Numbers inside names in their order, and a name left empty after the rest.
  assert.deepEqual(names(sortRows(rows, (r) => r.n, true)), ['Take 1', 'take 2', 'Take 9', 'Take 10', '']);
  assert.deepEqual(names(sortRows(rows, (r) => r.n, false)), ['Take 10', 'Take 9', 'take 2', 'Take 1', '']);
});

test('a heading sorts up, then down, and with unsort gives the order given back', () => {
  const cases = [
    [{ by: null, up: true }, 'size', false, { by: 'size', up: true }],
    [{ by: 'size', up: true }, 'size', false, { by: 'size', up: false }],
    [{ by: 'size', up: false }, 'size', false, { by: 'size', up: true }],
    [{ by: 'size', up: false }, 'size', true, { by: null, up: true }],
    [{ by: 'size', up: false }, 'name', true, { by: 'name', up: true }],
  ];
  for (const [sort, by, unsort, next] of cases) assert.deepEqual(nextSort(sort, by, unsort), next, JSON.stringify([sort, by, unsort]));
});

test('only the rows in view and a margin either side are drawn, within the list', () => {
  const cases = [
    // total, scrollTop, rowPx, shown, overscan → [first, last)
    [20000, 0, 30, 18, 8, [0, 26]],
    [20000, 30 * 1000, 30, 18, 8, [992, 1026]],
    [20000, 30 * 20000, 30, 18, 8, [19992, 20000]],
    [10, 0, 30, 18, 8, [0, 10]],
    [0, 500, 30, 18, 8, [0, 0]],
    // A list shortened under a box scrolled far down draws its end, never a span past it.
    [50, 30 * 5000, 30, 18, 8, [50, 50]],
  ];
  for (const [total, top, px, shown, over, want] of cases) assert.deepEqual(inView(total, top, px, shown, over), want, `${total} at ${top}`);
});
