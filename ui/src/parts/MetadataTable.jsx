// The Metadata screen's table: one row per file, one editable cell per shown field, drawn only
// where it is in view so a folder of thousands stays quick. A cell keeps what is typed as a draft
// until Enter, Tab or leaving it; Escape gives the draft up. A value typed into a picked row goes
// into every picked row. Text pasted from a spreadsheet fills the cells from the one pasted into,
// rightwards and downwards. Changed cells are marked, and cells with problems say what is wrong.
import { useRef, useState } from 'preact/hooks';
import { PlayButton } from './PlayButton.jsx';
import { SortTable } from './SortTable.jsx';
import { fieldLabel, isChanged, parseGrid, valueOf } from './MetadataModel.js';

const multiLine = 'This value has more than one line, which a table cell can\'t show: change it through a spreadsheet or a preset so that no line is lost.';

const rowPx = 32;
// Rows the scrolling box shows at once.
const shownRows = 14;

// What a row says of where its values came from, or why they couldn't be read or written.
export function readFrom(row, refusal) {
  if (row.error) return row.error;
  if (refusal) return refusal;
  if (!row.sources?.length) return 'No tags yet';
  return `Read from ${row.sources.join(', ')}`;
}

export function MetadataTable({
  rows, shown, table, picked, onPick, onPickAll, problems, refused = {}, draftProblems, onDraft, onFocusCell, focus, sort, onSort,
}) {
  const { edits } = table;
  const [draft, setDraftState] = useState(null);
  // The draft as of now: a blur that follows Escape or Enter must see it already gone.
  const draftNow = useRef(null);
  const setDraft = (d) => {
    draftNow.current = d;
    setDraftState(d);
  };
  const box = useRef(null);
  const height = shownRows * rowPx;

  // The rows a change to one cell reaches: every picked row when the cell's row is picked.
  const reach = (row) => (picked.has(row.relPath) && picked.size > 1 ? rows.filter((r) => picked.has(r.relPath)) : [row]);
  const commit = () => {
    const d = draftNow.current;
    if (!d) return;
    const row = rows.find((r) => r.relPath === d.rel);
    setDraft(null);
    onDraft(null);
    if (!row) return;
    table.change(reach(row).map((r) => ({ row: r, field: d.field, value: d.text })));
  };
  const cellValue = (row, field) =>
    (draft && draft.rel === row.relPath && draft.field === field ? draft.text : valueOf(edits, row, field));
  const moveTo = (index, field) => {
    const target = rows[index];
    if (!target || !box.current) return;
    const top = index * rowPx;
    if (top < box.current.scrollTop + rowPx || top > box.current.scrollTop + height - 2 * rowPx) {
      box.current.scrollTop = Math.max(0, top - height / 2);
    }
    requestAnimationFrame(() => {
      const el = box.current?.querySelector(`input.cell[data-index="${index}"][data-field="${field}"]`);
      el?.focus();
    });
  };
  const paste = (e, index, field) => {
    const text = e.clipboardData?.getData('text/plain') ?? '';
    if (!/[\t\n]/.test(text.replace(/\r?\n$/, ''))) return; // one value: the input takes it as typed
    e.preventDefault();
    const grid = parseGrid(text);
    const from = shown.indexOf(field);
    const list = [];
    grid.forEach((cells, i) => {
      const row = rows[index + i];
      if (!row) return;
      cells.forEach((value, j) => {
        const f = shown[from + j];
        if (f) list.push({ row, field: f, value: value.trim() });
      });
    });
    setDraft(null);
    onDraft(null);
    table.change(list);
  };
  const key = (e, index, field) => {
    if (e.key === 'Escape') {
      setDraft(null);
      onDraft(null);
      e.currentTarget.blur();
    } else if (e.key === 'Enter') {
      e.preventDefault();
      commit();
      moveTo(e.shiftKey ? index - 1 : index + 1, field);
    }
  };

  const allPicked = rows.length > 0 && rows.every((r) => picked.has(r.relPath));
  const lead = [
    <th key="pick" class="pick-col">
      <input type="checkbox" id="meta-pick-all" aria-label="Pick every row shown" checked={allPicked}
        onChange={() => onPickAll(!allPicked)} />
    </th>,
    <th key="play" class="play-col"><span class="visually-hidden">Play</span></th>,
  ];
  const columns = [
    { id: 'file', label: 'File' },
    { id: 'from', label: 'Read from', fixed: true, head: 'from-col' },
    ...shown.map((f) => ({ id: f, label: fieldLabel[f] })),
  ];
  const drawRow = (row, index) => {
    const rowProblems = problems[row.relPath] ?? [];
    return (
      <tr key={row.relPath} data-rel={row.relPath} class={[picked.has(row.relPath) ? 'picked' : '', row.error ? 'unreadable' : ''].join(' ')}>
        <td class="pick-col">
          <input type="checkbox" class="pick" aria-label={`Pick ${row.relPath}`} checked={picked.has(row.relPath)}
            onClick={(e) => onPick(row, e.shiftKey)} />
        </td>
        <td class="play-col">{!row.error && <PlayButton path={row.absPath} label={row.fileName} />}</td>
        <td class="file-col" title={row.relPath}>{row.relPath}</td>
        <td class={row.error || refused[row.relPath] ? 'from-col problem' : 'from-col'} data-refused={refused[row.relPath] ? 'true' : undefined}
          title={readFrom(row, refused[row.relPath])}>{readFrom(row, refused[row.relPath])}</td>
        {shown.map((f) => {
          const drafting = draft && draft.rel === row.relPath && draft.field === f;
          const found = (drafting ? draftProblems ?? [] : rowProblems).filter((p) => p.field === f);
          const changed = isChanged(edits, row, f);
          const focused = focus && focus.rel === row.relPath && focus.field === f;
          // A one-line field would drop a value's line breaks the moment it is edited.
          const lines = String(cellValue(row, f) ?? '').includes('\n');
          return (
            <td key={f} data-field={f} class={['cell-td', changed ? 'changed' : '', found.length ? 'has-problem' : '', focused ? 'focused' : ''].join(' ')}>
              <input type="text" class="cell" data-index={index} data-field={f} value={cellValue(row, f)}
                aria-label={`${fieldLabel[f]} of ${row.relPath}`}
                aria-invalid={found.length ? 'true' : undefined}
                readOnly={lines}
                title={found.length ? found.map((p) => p.message).join(' ') : lines ? multiLine : changed ? 'Changed, not written yet' : undefined}
                onFocus={() => onFocusCell({ rel: row.relPath, field: f, index })}
                onInput={(e) => {
                  const next = { rel: row.relPath, field: f, text: e.currentTarget.value };
                  setDraft(next);
                  onDraft(next, row);
                }}
                onBlur={commit}
                onKeyDown={(e) => key(e, index, f)}
                onPaste={(e) => paste(e, index, f)} />
            </td>
          );
        })}
      </tr>
    );
  };
  return (
    <SortTable id="meta-table" class="meta-table" columns={columns} sorting={{ sorted: rows, sort, onSort }} lead={lead}
      row={drawRow} rowPx={rowPx} shown={shownRows} windowFrom={0} box={{ id: 'meta-scroll', class: 'meta-scroll', ref: box }} />
  );
}
