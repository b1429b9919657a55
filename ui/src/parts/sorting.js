// The sorting and windowing arithmetic of the window's tables, apart from drawing them.

// Unknown values last; numbers by value; text by the reader's collation, numbers inside it in order.
export function compareValues(a, b) {
  if (a == null || a === '') return b == null || b === '' ? 0 : 1;
  if (b == null || b === '') return -1;
  return typeof a === 'number' && typeof b === 'number' ? a - b : String(a).localeCompare(String(b), undefined, { numeric: true });
}

// `rows` ordered by `value(row)`, turned round unless `up`; unknown values last either way, ties in
// the order given.
export function sortRows(rows, value, up) {
  const list = rows.map((row, i) => ({ row, i, v: value(row) }));
  list.sort((a, b) => {
    const unknown = (a.v == null || a.v === '') - (b.v == null || b.v === '');
    if (unknown) return unknown;
    return compareValues(a.v, b.v) * (up ? 1 : -1) || a.i - b.i;
  });
  return list.map((x) => x.row);
}

// The order after a click on the heading `by`: a new column sorts up, the same one turns round and,
// with `unsort`, a third click gives the order given back ({ by: null }).
export function nextSort(sort, by, unsort = false) {
  if (sort.by !== by) return { by, up: true };
  if (unsort && !sort.up) return { by: null, up: true };
  return { by, up: !sort.up };
}

// The rows to draw of `total` for a box scrolled to `scrollTop`, `shown` rows of `rowPx` high,
// with `overscan` rows either side: [first, last).
export function inView(total, scrollTop, rowPx, shown, overscan) {
  const first = Math.max(0, Math.min(total, Math.floor(scrollTop / rowPx) - overscan));
  const last = Math.min(total, Math.ceil((scrollTop + shown * rowPx) / rowPx) + overscan);
  return [first, Math.max(first, last)];
}
