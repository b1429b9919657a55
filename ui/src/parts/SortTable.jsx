// One sortable table for the window's lists: a header button per column (click again to turn the
// order round, unknown values last), and, once a list is long, only the rows in view drawn, with
// spacers for the rest, so thousands of rows scroll as fast as ten.
import { useLayoutEffect, useMemo, useRef, useState } from 'preact/hooks';
import { inView, nextSort, sortRows } from './sorting.js';

// `rows` sorted by the chosen column (`first` to start with; null keeps the order given until a
// heading is clicked), ties kept in the order given. With `unsort`, a third click on a heading
// gives the order given back.
export function useSorted(rows, columns, first, { unsort = false } = {}) {
  const [sort, setSort] = useState(first ?? { by: null, up: true });
  const column = sort.by == null ? null : columns.find((c) => c.id === sort.by) ?? columns[0];
  const sorted = useMemo(() => (column ? sortRows(rows, column.value, sort.up) : rows), [rows, sort, column]);
  const onSort = (by) => setSort(nextSort(sort, by, unsort));
  return { sorted, sort, onSort };
}

// A heading: a sort button, or for a column with `fixed` set, its label alone.
export function SortHeader({ column, sort, onSort }) {
  const className = [column.num ? 'num' : '', column.head ?? ''].join(' ').trim() || undefined;
  if (column.fixed) return <th class={className}><span class="heading">{column.label}</span></th>;
  const on = sort.by === column.id;
  return (
    <th class={className} aria-sort={on ? (sort.up ? 'ascending' : 'descending') : 'none'}>
      <button type="button" class="sort" data-sort={column.id} onClick={() => onSort(column.id)}>
        {column.label}{on ? (sort.up ? ' ▲' : ' ▼') : ''}
      </button>
    </th>
  );
}

// The table: `lead` header cells before the column headings, `row(item, index)` draws a <tr>,
// about `rowPx` high (the height a drawn row really has is measured and used). At `windowFrom` rows
// or more, the body scrolls in a box `shown` rows high (`box` gives its id, class and ref) and
// draws only what is in view (and `overscan` rows either side).
// Room under the rows for a sideways scroll bar, which would otherwise lie over the last row.
const sideways = 18;

export function SortTable({
  id, class: className, columns, sorting, lead = null, row, rowPx = 28, shown = 18, windowFrom = 200, overscan = 8, box = {},
}) {
  const { sorted, sort, onSort } = sorting;
  const [scrollTop, setScrollTop] = useState(0);
  const [measured, setMeasured] = useState(null);
  const table = useRef(null);
  const windowed = sorted.length >= windowFrom;
  const px = measured ?? rowPx;
  useLayoutEffect(() => {
    if (!windowed) return;
    const drawn = table.current?.querySelector('tbody > tr:not(.spacer)');
    if (drawn && drawn.offsetHeight > 0 && drawn.offsetHeight !== px) setMeasured(drawn.offsetHeight);
  });
  const [first, last] = windowed ? inView(sorted.length, scrollTop, px, shown, overscan) : [0, sorted.length];
  const span = columns.length + (Array.isArray(lead) ? lead.length : lead ? 1 : 0);
  const classes = [className, windowed ? 'windowed' : ''].filter(Boolean).join(' ');
  const body = (
    <table class={classes} id={id} data-rows={sorted.length} ref={table}>
      <thead><tr>{lead}{columns.map((c) => <SortHeader key={c.id} column={c} sort={sort} onSort={onSort} />)}</tr></thead>
      <tbody>
        {first > 0 && <tr aria-hidden="true" class="spacer" style={`height: ${first * px}px`}><td colSpan={span} /></tr>}
        {sorted.slice(first, last).map((item, i) => row(item, first + i))}
        {last < sorted.length && <tr aria-hidden="true" class="spacer" style={`height: ${(sorted.length - last) * px}px`}><td colSpan={span} /></tr>}
      </tbody>
    </table>
  );
  if (!windowed) return body;
  return (
    <div class={['table-window', box.class].filter(Boolean).join(' ')} id={box.id} ref={box.ref}
      style={`height: ${(Math.min(sorted.length, shown) + 1) * px + sideways}px`} onScroll={(e) => setScrollTop(e.currentTarget.scrollTop)}>
      {body}
    </div>
  );
}
