// "Metadata": a folder's embedded tags as a table, edited in place (one cell, many picked rows at
// once, fill down, find and replace, paste from a spreadsheet), with Undo and Redo; then written
// into tagged copies or into the files themselves, and taken back. Spreadsheets in and out,
// presets with rights text, suggestions, the user's own learnt tags and delivery folders sit in
// the panels under the table. Everything from files is inserted as text.
import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { chooseFolder, invoke } from '../bridge.js';
import { useAttempt } from '../parts/attempt.js';
import { ProgressLine } from '../parts/ProgressLine.jsx';
import { InlineAsk } from '../parts/InlineAsk.jsx';
import { MetadataCsv } from '../parts/MetadataCsv.jsx';
import {
  addedValue, fieldIds, fieldLabel, fields, loadShownFields, metaOf, plural, rowCap, saveShownFields, useMetaJobRunning, useMetaTable,
  valueOf,
} from '../parts/MetadataModel.js';
import { MetadataPackage } from '../parts/MetadataPackage.jsx';
import { MetadataPresets } from '../parts/MetadataPresets.jsx';
import { MetadataSuggest } from '../parts/MetadataSuggest.jsx';
import { MetadataTable } from '../parts/MetadataTable.jsx';
import { MetadataWrite } from '../parts/MetadataWrite.jsx';
import { askBeforeLeaving, keptValue, useKept } from '../store.js';
import { useWorkspace } from '../workspace.js';

const folderName = (p) => (p ? p.split('/').filter(Boolean).pop() ?? p : null);

function FieldChooser({ shown, onShown }) {
  const [open, setOpen] = useState(false);
  const toggle = (id) => {
    const next = shown.includes(id) ? shown.filter((f) => f !== id) : fieldIds.filter((f) => f === id || shown.includes(f));
    onShown(next);
  };
  return (
    <div class="meta-fields">
      <button type="button" class="secondary" id="meta-fields-button" aria-expanded={open} onClick={() => setOpen(!open)}>
        Fields ({shown.length} of {fields.length})
      </button>
      {open && (
        <fieldset class="meta-fields-list" id="meta-fields-list" onKeyDown={(e) => {
          if (e.key !== 'Escape') return;
          // The list closes under the focus: it goes back to the button that opened it.
          setOpen(false);
          document.getElementById('meta-fields-button')?.focus();
        }}>
          <legend class="visually-hidden">Fields shown in the table</legend>
          {fields.map(([id, label]) => (
            <label key={id}>
              <input type="checkbox" data-field={id} checked={shown.includes(id)} onChange={() => toggle(id)} /> {label}
            </label>
          ))}
        </fieldset>
      )}
    </div>
  );
}

// Find and replace over the shown rows (or the picked ones), in one field or every shown field.
function FindReplace({ rows, shown, table, picked, onLine }) {
  const [find, setFind] = useState('');
  const [put, setPut] = useState('');
  const [field, setField] = useState('');
  const [matchCase, setMatchCase] = useState(false);
  const run = () => {
    if (!find) return;
    const scope = picked.size ? rows.filter((r) => picked.has(r.relPath)) : rows;
    const inFields = field ? [field] : shown;
    const flags = matchCase ? 'g' : 'gi';
    const pattern = new RegExp(find.replace(/[.*+?^${}()|[\]\\]/g, '\\$&'), flags);
    const list = [];
    for (const row of scope) {
      for (const f of inFields) {
        const v = valueOf(table.edits, row, f);
        pattern.lastIndex = 0;
        if (pattern.test(v)) list.push({ row, field: f, value: v.replace(pattern, () => put) });
      }
    }
    table.change(list);
    onLine(list.length ? `Replaced in ${plural(list.length, 'cell', 'cells')}.` : `No cell holds “${find}”.`);
  };
  return (
    <div class="meta-find" id="meta-find">
      <input type="text" id="meta-find-text" placeholder="Find" value={find} onInput={(e) => setFind(e.currentTarget.value)} />
      <input type="text" id="meta-replace-text" placeholder="Replace with" value={put} onInput={(e) => setPut(e.currentTarget.value)} />
      <select id="meta-find-field" value={field} onChange={(e) => setField(e.currentTarget.value)} aria-label="In which field">
        <option value="">In every shown field</option>
        {fields.map(([id, label]) => <option key={id} value={id}>In {label}</option>)}
      </select>
      <label><input type="checkbox" id="meta-find-case" checked={matchCase} onChange={() => setMatchCase(!matchCase)} /> Match case</label>
      <button type="button" class="secondary" id="meta-replace" disabled={!find} onClick={run}>
        {picked.size ? `Replace in the ${plural(picked.size, 'picked row', 'picked rows')}` : 'Replace in the rows shown'}
      </button>
    </div>
  );
}

// One value typed once for every picked row.
function SetPicked({ rows, table, picked }) {
  const [field, setField] = useState('title');
  const [value, setValue] = useState('');
  const targets = rows.filter((r) => picked.has(r.relPath));
  const set = () => table.change(targets.map((row) => ({ row, field, value: value.trim() })));
  return (
    <div class="meta-set" id="meta-set">
      <select id="meta-set-field" value={field} onChange={(e) => setField(e.currentTarget.value)} aria-label="Field to set">
        {fields.map(([id, label]) => <option key={id} value={id}>{label}</option>)}
      </select>
      <input type="text" id="meta-set-value" placeholder="Value for the picked rows" value={value}
        onInput={(e) => setValue(e.currentTarget.value)} onKeyDown={(e) => e.key === 'Enter' && targets.length && set()} />
      <button type="button" class="secondary" id="meta-set-button" disabled={!targets.length} onClick={set}>
        {targets.length ? `Set in ${plural(targets.length, 'picked row', 'picked rows')}` : 'Pick rows to set a value in all of them'}
      </button>
    </div>
  );
}

// Edits typed into the table and not yet written are asked about before another screen shows.
askBeforeLeaving('metadata', () => {
  const changed = Object.keys(keptValue('metadata.table')?.edits ?? {}).length;
  return changed ? `${plural(changed, 'file has', 'files have')} tag changes not yet written.` : null;
});

const panels = [
  ['write', 'Write tags'],
  ['csv', 'Spreadsheet'],
  ['presets', 'Presets'],
  ['suggest', 'Suggestions'],
  ['package', 'Delivery folder'],
];

export function Metadata() {
  const { folder: opened } = useWorkspace();
  const [root, setRoot] = useKept('metadata.root', null);
  const [reading, setReading] = useKept('metadata.reading', false);
  const [canUndo, setCanUndo] = useKept('metadata.canUndo', false);
  const [mapping, setMapping] = useKept('metadata.mapping', null);
  const [shown, setShownState] = useKept('metadata.shown', loadShownFields);
  const [filter, setFilter] = useKept('metadata.filter', '');
  const [sort, setSort] = useKept('metadata.sort', { by: 'file', up: true });
  const [picked, setPicked] = useKept('metadata.picked', new Set());
  const [lastPick, setLastPick] = useKept('metadata.lastPick', null);
  const [focus, setFocus] = useKept('metadata.focus', null);
  const [problems, setProblems] = useKept('metadata.problems', {});
  // Why the last plan or write refused a file, by its relative path; shown in its row.
  const [refused, setRefused] = useKept('metadata.refused', {});
  const [draftProblems, setDraftProblems] = useKept('metadata.draftProblems', null);
  const [panel, setPanel] = useKept('metadata.panel', 'write');
  const [findOpen, setFindOpen] = useKept('metadata.findOpen', false);
  // What can still be taken back from the last write into copies and the last delivery folder;
  // kept here because the panels are made anew each time they are shown.
  const [copies, setCopies] = useKept('metadata.copies', null);
  const [made, setMade] = useKept('metadata.made', null);
  const table = useMetaTable('metadata.table');
  const jobRunning = useMetaJobRunning();
  const { line, setLine, problem, setProblem, attempt } = useAttempt(null, 'metadata');
  const validated = useRef(new Map());

  const setShown = (next) => {
    setShownState(next);
    saveShownFields(next);
  };

  const read = (folder) => attempt(async () => {
    setReading(true);
    try {
      const rows = await invoke('meta_read_folder', { root: folder });
      table.load(rows);
      setRoot(folder);
      setPicked(new Set());
      setProblems({});
      setRefused({});
      setFocus(null);
      setCanUndo(await invoke('meta_can_undo', { root: folder }));
      if (!mapping) setMapping(await invoke('meta_zelv_mapping'));
    } finally {
      setReading(false);
    }
  });
  const choose = () => attempt(async () => {
    const chosen = await chooseFolder('Open a folder of audio to tag');
    if (chosen) await read(chosen);
  });
  // Another folder read in replaces the table, so edits not yet written are asked about first:
  // `switching` holds the folder to read (or true to choose one) until the user answers.
  const [switching, setSwitching] = useState(null);
  const openOther = (folder) => {
    if (Object.keys(table.edits).length) setSwitching(folder);
    else if (folder === true) choose();
    else read(folder);
  };
  const switchAnyway = () => {
    const folder = switching;
    setSwitching(null);
    if (folder === true) choose();
    else read(folder);
  };
  const refreshUndo = async () => {
    if (root) setCanUndo(await invoke('meta_can_undo', { root }).catch(() => false));
  };

  // The problems of every edited row, asked again whenever the edits change; the same values are
  // asked once.
  const ask = async (meta) => {
    const key = JSON.stringify(meta);
    if (!validated.current.has(key)) validated.current.set(key, await invoke('meta_validate', { meta }).catch(() => []));
    return validated.current.get(key);
  };
  useEffect(() => {
    let live = true;
    (async () => {
      const next = {};
      for (const rel of Object.keys(table.edits)) {
        const row = table.rows.find((r) => r.relPath === rel);
        if (!row) continue;
        const found = await ask(metaOf(table.edits, row));
        if (found.length) next[rel] = found;
      }
      if (live) setProblems(next);
    })();
    return () => { live = false; };
  }, [table.edits]);
  // Problems of the value being typed, before it is committed.
  const draftTimer = useRef(null);
  const onDraft = (draft, row) => {
    clearTimeout(draftTimer.current);
    if (!draft) {
      setDraftProblems(null);
      return;
    }
    draftTimer.current = setTimeout(async () => {
      const meta = { ...metaOf(table.edits, row) };
      if (draft.text.trim()) meta[draft.field] = draft.text;
      else delete meta[draft.field];
      const found = await ask(meta);
      setDraftProblems(found);
    }, 120);
  };

  const words = filter.trim().toLowerCase().split(/\s+/).filter(Boolean);
  const rows = useMemo(() => {
    const list = table.rows.filter((r) => {
      if (!words.length) return true;
      const hay = [r.relPath, ...fieldIds.map((f) => valueOf(table.edits, r, f))].join(' ').toLowerCase();
      return words.every((w) => hay.includes(w));
    });
    const value = (r) => (sort.by === 'file' ? r.relPath : valueOf(table.edits, r, sort.by));
    const numeric = sort.by === 'bpm';
    return list
      .map((r, i) => ({ r, i }))
      .sort((a, b) => {
        const x = value(a.r);
        const y = value(b.r);
        if (x === '' || y === '') return (x === '') - (y === '') || a.i - b.i; // empty cells last
        // Letters compare without regard to case, whatever the web view's collation.
        const c = numeric ? Number(x) - Number(y) : x.toLowerCase().localeCompare(y.toLowerCase(), undefined, { numeric: true });
        return (sort.up ? c : -c) || a.i - b.i;
      })
      .map(({ r }) => r);
  }, [table.rows, table.edits, filter, sort]);

  const pick = (row, range) => {
    setPicked((p) => {
      const next = new Set(p);
      if (range && lastPick) {
        const a = rows.findIndex((r) => r.relPath === lastPick);
        const b = rows.findIndex((r) => r.relPath === row.relPath);
        if (a >= 0 && b >= 0) {
          for (let i = Math.min(a, b); i <= Math.max(a, b); i += 1) next.add(rows[i].relPath);
          return next;
        }
      }
      if (next.has(row.relPath)) next.delete(row.relPath);
      else next.add(row.relPath);
      return next;
    });
    setLastPick(row.relPath);
  };
  const pickAll = (on) => setPicked(on ? new Set(rows.map((r) => r.relPath)) : new Set());

  // Fill down: the first picked row's value into the other picked rows; with nothing picked, the
  // value of the row above into the cell in focus.
  const fillDown = () => {
    if (!focus) return;
    const field = focus.field;
    const targets = rows.filter((r) => picked.has(r.relPath));
    if (targets.length > 1) {
      const value = valueOf(table.edits, targets[0], field);
      table.change(targets.slice(1).map((row) => ({ row, field, value })));
    } else {
      const index = rows.findIndex((r) => r.relPath === focus.rel);
      if (index > 0) table.change([{ row: rows[index], field, value: valueOf(table.edits, rows[index - 1], field) }]);
    }
  };
  const onKeys = (e) => {
    const mod = e.ctrlKey || e.metaKey;
    if (!mod) return;
    const k = e.key.toLowerCase();
    if (k === 'd') {
      e.preventDefault();
      fillDown();
    } else if (k === 'z' || k === 'y') {
      // Inside a cell the user's own typing is undone first; once the cell holds its value, the table's.
      const cell = e.target?.classList?.contains('cell') ? e.target : null;
      const committed = cell ? valueOf(table.edits, table.rows.find((r) => r.relPath === focus?.rel) ?? { meta: {} }, cell.dataset.field) : null;
      if (cell && cell.value !== committed) return;
      e.preventDefault();
      if (k === 'y' || e.shiftKey) table.redo();
      else table.undo();
    }
  };
  // Accepting a suggestion: a list field gains the value, any other field takes it.
  const accept = (row, field, value) => table.change([{ row, field, value: addedValue(valueOf(table.edits, row, field), field, value) }]);

  const changedRows = Object.keys(table.edits).length;
  const focusRow = focus ? table.rows.find((r) => r.relPath === focus.rel) : null;
  const pickedRows = table.rows.filter((r) => picked.has(r.relPath));
  const focusProblems = focusRow ? problems[focusRow.relPath] ?? [] : [];
  const shared = { root, rows: table.rows, table, picked, pickedRows, focusRow, attempt, setLine };

  return (
    <div class="metadata" id="metadata" onKeyDown={onKeys}>
      <div class="chooser">
        <button type="button" class="primary" id="meta-open" disabled={jobRunning} onClick={() => openOther(true)}>Open a folder…</button>
        {opened && opened !== root && (
          <button type="button" class="secondary" id="meta-open-workspace" disabled={jobRunning} onClick={() => openOther(opened)}>
            Open {folderName(opened)}
          </button>
        )}
        {root && <span class="chosen" id="meta-root" title={root}>{root}</span>}
        {root && (
          <button type="button" class="secondary" id="meta-reread" disabled={jobRunning}
            onClick={() => (changedRows ? setLine('Write or undo the changes before reading the folder again.') : read(root))}>
            Read again
          </button>
        )}
      </div>
      {switching && (
        <InlineAsk class="confirm" id="meta-open-ask" returnTo="meta-open" onCancel={() => setSwitching(null)}>
          <p>{plural(changedRows, 'file has', 'files have')} tag changes not yet written. Open another folder and drop them?</p>
          <button type="button" class="primary" id="meta-open-anyway" onClick={switchAnyway}>Open another folder</button>{' '}
          <button type="button" class="secondary" id="meta-open-keep" onClick={() => setSwitching(null)}>Keep the changes</button>
        </InlineAsk>
      )}
      <ProgressLine id="meta-reading" running={reading} doing="Reading the folder's tags…"
        onStop={() => invoke('meta_cancel').catch((sentence) => setProblem(String(sentence)))} stopId="meta-stop-reading" />
      {problem && <p class="problem" id="meta-problem">{problem}</p>}
      {line && <p class="notice" id="meta-line">{line}</p>}
      {!root && !reading && <p class="line" id="meta-empty">Open a folder to see the tags of its audio files.</p>}
      {root && (
        <>
          {table.rows.length >= rowCap && <p class="notice" id="meta-cap">Only the first 5,000 files are shown.</p>}
          <div class="meta-toolbar">
            <button type="button" class="secondary" id="meta-undo" disabled={!table.past.length} onClick={table.undo}
              title="Ctrl+Z">Undo</button>
            <button type="button" class="secondary" id="meta-redo" disabled={!table.future.length} onClick={table.redo}
              title="Ctrl+Shift+Z">Redo</button>
            <button type="button" class="secondary" id="meta-fill-down" disabled={!focus} onClick={fillDown}
              title="Ctrl+D">Fill down{focus ? ` ${fieldLabel[focus.field]}` : ''}</button>
            <button type="button" class="secondary" id="meta-find-toggle" aria-expanded={findOpen}
              onClick={() => setFindOpen(!findOpen)}>Find and replace</button>
            <FieldChooser shown={shown} onShown={setShown} />
            <input type="search" id="meta-filter" placeholder="Filter by name or value" value={filter}
              onInput={(e) => setFilter(e.currentTarget.value)} />
            <span class="muted" id="meta-count">
              {rows.length === table.rows.length ? plural(rows.length, 'file', 'files') : `${rows.length.toLocaleString('en-GB')} of ${plural(table.rows.length, 'file', 'files')}`}
              {picked.size ? ` · ${picked.size.toLocaleString('en-GB')} picked` : ''}
              {changedRows ? ` · ${plural(changedRows, 'file', 'files')} changed` : ''}
            </span>
          </div>
          {findOpen && <FindReplace rows={rows} shown={shown} table={table} picked={picked} onLine={setLine} />}
          {picked.size > 0 && <SetPicked rows={rows} table={table} picked={picked} />}
          <MetadataTable rows={rows} shown={shown} table={table} picked={picked} onPick={pick} onPickAll={pickAll}
            problems={problems} refused={refused} draftProblems={draftProblems} onDraft={onDraft} onFocusCell={setFocus} focus={focus}
            sort={sort} onSort={(by) => setSort({ by, up: sort.by === by ? !sort.up : true })} />
          <div class="meta-focus" id="meta-focus">
            {focusRow && (draftProblems ?? focusProblems).length > 0 && (
              <ul class="meta-problems" id="meta-problems">
                {(draftProblems ?? focusProblems).map((p, i) => (
                  <li key={i} class="problem">{fieldLabel[p.field] ?? p.field}: {p.message}</li>
                ))}
              </ul>
            )}
          </div>
          <div class="tabs meta-panels" role="tablist">
            {panels.map(([id, label]) => (
              <button key={id} type="button" role="tab" id={`meta-tab-${id}`} aria-selected={panel === id}
                class={panel === id ? 'tab current' : 'tab'} onClick={() => setPanel(id)}>{label}</button>
            ))}
          </div>
          <section class="meta-panel" role="tabpanel" aria-labelledby={`meta-tab-${panel}`}>
            {panel === 'write' && (
              <MetadataWrite {...shared} canUndo={canUndo} copies={copies} setCopies={setCopies} onRefused={setRefused} onWritten={async (inPlace) => {
                if (inPlace) await read(root);
                await refreshUndo();
              }} onUndone={async () => {
                await read(root);
              }} />
            )}
            {panel === 'csv' && <MetadataCsv {...shared} mapping={mapping} />}
            {panel === 'presets' && <MetadataPresets {...shared} />}
            {panel === 'suggest' && <MetadataSuggest {...shared} onAccept={accept} />}
            {panel === 'package' && <MetadataPackage {...shared} mapping={mapping} made={made} setMade={setMade} />}
          </section>
        </>
      )}
    </div>
  );
}
