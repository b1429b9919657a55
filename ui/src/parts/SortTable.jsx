// One sortable table for the window's lists: a header button per column (click again to turn the
// order round, unknown values last), and, once a list is long, only the rows in view drawn, with
// spacers for the rest, so thousands of rows scroll as fast as ten.
import { useMemo, useState } from 'preact/hooks';

// Unknown values last; numbers by value; text by the reader's collation, numbers inside it in order.
export function compareValues(a, b) {
  if (a == null || a === '') return b == null || b === '' ? 0 : 1;
  if (b == null || b === '') return -1;
  return typeof a === 'number' && typeof b === 'number' ? a - b : String(a).localeCompare(String(b), undefined, { numeric: true });
}

// `rows` sorted by the chosen column (`first` to start with), ties kept in the order given.
export function useSorted(rows, columns, first) {
  const [sort, setSort] = useState(first);
  const column = columns.find((c) => c.id === sort.by) ?? columns[0];
  const sorted = useMemo(() => {
    const list = rows.map((row, i) => ({ row, i, v: column.value(row) }));
    list.sort((a, b) => {
      const unknown = (a.v == null || a.v === '') - (b.v == null || b.v === '');
      if (unknown) return unknown;
      return compareValues(a.v, b.v) * (sort.up ? 1 : -1) || a.i - b.i;
    });
    return list.map((x) => x.row);
  }, [rows, sort, column]);
  const onSort = (by) => setSort({ by, up: sort.by === by ? !sort.up : true });
  return { sorted, sort, onSort };
}

export function SortHeader({ column, sort, onSort }) {
  const on = sort.by === column.id;
  return (
    <th class={column.num ? 'num' : undefined} aria-sort={on ? (sort.up ? 'ascending' : 'descending') : 'none'}>
      <button type="button" class="sort" data-sort={column.id} onClick={() => onSort(column.id)}>
        {column.label}{on ? (sort.up ? ' ▲' : ' ▼') : ''}
      </button>
    </th>
  );
}

// The table: `lead` header cells before the sortable ones, `row(item, index)` draws a <tr> of
// `rowPx` height. At `windowFrom` rows or more, the body scrolls in a box `shown` rows high and
// draws only what is in view (and `overscan` rows either side).
export function SortTable({ id, class: className, columns, sorting, lead = null, row, rowPx = 28, shown = 18, windowFrom = 200, overscan = 8 }) {
  const { sorted, sort, onSort } = sorting;
  const [scrollTop, setScrollTop] = useState(0);
  const windowed = sorted.length >= windowFrom;
  const first = windowed ? Math.max(0, Math.floor(scrollTop / rowPx) - overscan) : 0;
  const last = windowed ? Math.min(sorted.length, Math.ceil((scrollTop + shown * rowPx) / rowPx) + overscan) : sorted.length;
  const span = columns.length + (Array.isArray(lead) ? lead.length : lead ? 1 : 0);
  const table = (
    <table class={`${className}${windowed ? ' windowed' : ''}`} id={id} data-rows={sorted.length}>
      <thead><tr>{lead}{columns.map((c) => <SortHeader key={c.id} column={c} sort={sort} onSort={onSort} />)}</tr></thead>
      <tbody>
        {first > 0 && <tr aria-hidden="true" class="spacer" style={`height: ${first * rowPx}px`}><td colSpan={span} /></tr>}
        {sorted.slice(first, last).map((item, i) => row(item, first + i))}
        {last < sorted.length && <tr aria-hidden="true" class="spacer" style={`height: ${(sorted.length - last) * rowPx}px`}><td colSpan={span} /></tr>}
      </tbody>
    </table>
  );
  if (!windowed) return table;
  return (
    <div class="table-window" style={`max-height: ${(shown + 1) * rowPx + 4}px`} onScroll={(e) => setScrollTop(e.currentTarget.scrollTop)}>
      {table}
    </div>
  );
}
