// Spreadsheets in and out. An import shows a preview first: a menu per column for what it means,
// each row's file and how it was matched, the notes and the files no row named; its values are
// poured into the table as one step that Undo takes back. The preview's columns can be kept as a
// layout. An export writes the table in Zelv's layout, a saved layout or the imported sheet.
import { useState } from 'preact/hooks';
import { invoke, shell } from '../bridge.js';
import { useAttempt } from './attempt.js';
import { fieldIds, fieldLabel, fields, loadLayouts, plural, saveLayout, tableFiles } from './MetadataModel.js';

// The column menu's choices, in the words the menu uses.
const targets = [
  [{ kind: 'fileName' }, 'File name (to match files)'],
  [{ kind: 'path' }, 'Path in the folder (to match files)'],
  ...fields.map(([id, label]) => [{ kind: 'field', field: id }, label]),
  [{ kind: 'relation' }, 'Main, alternate or stem (export only)'],
  [{ kind: 'parentTitle' }, 'Parent track (export only)'],
  [{ kind: 'parentFile' }, 'Parent file (export only)'],
  [{ kind: 'versionOf' }, 'Which version (export only)'],
  [{ kind: 'ignore' }, 'Not used'],
];
const targetKey = (t) => (t.kind === 'field' ? `field:${t.field}` : t.kind);
const targetOf = Object.fromEntries(targets.map(([t]) => [targetKey(t), t]));

const baseName = (p) => p.split('/').filter(Boolean).pop() ?? p;

function valuesText(values) {
  return fieldIds.filter((f) => values[f] != null).map((f) => `${fieldLabel[f]}: ${values[f]}`).join(' · ');
}

function Preview({ preview, layouts, onColumns, onPour, onCancel, onSaveLayout, busy }) {
  const [layoutName, setLayoutName] = useState('');
  const matched = preview.rows.filter((r) => r.relPath != null).length;
  return (
    <div class="meta-import" id="meta-import">
      <h2>{preview.fileName}</h2>
      <p id="meta-import-counts">
        {plural(preview.rows.length, 'row', 'rows')}, {matched.toLocaleString('en-GB')} matched to files in the table.
      </p>
      {preview.notes.length > 0 && (
        <ul class="meta-notes" id="meta-import-notes">{preview.notes.map((n, i) => <li key={i}>{n}</li>)}</ul>
      )}
      <table class="meta-columns" id="meta-import-columns">
        <thead><tr><th>Column</th><th>Means</th></tr></thead>
        <tbody>
          {preview.columns.map((c, i) => (
            <tr key={i}>
              <td>{c.header}</td>
              <td>
                <select data-column={i} aria-label={`What ${c.header} means`} value={targetKey(c.target)} disabled={busy}
                  onChange={(e) => onColumns(preview.columns.map((col, j) => (j === i ? { ...col, target: targetOf[e.currentTarget.value] } : col)))}>
                  {targets.map(([t, label]) => <option key={targetKey(t)} value={targetKey(t)}>{label}</option>)}
                </select>
              </td>
            </tr>
          ))}
        </tbody>
      </table>
      <div class="chooser">
        <input type="text" id="meta-layout-name" placeholder="Layout name" value={layoutName}
          onInput={(e) => setLayoutName(e.currentTarget.value)} />
        <button type="button" class="secondary" id="meta-layout-save" disabled={!layoutName.trim()}
          onClick={() => { onSaveLayout(layoutName.trim(), preview.columns); setLayoutName(''); }}>
          Keep these columns as a layout
        </button>
        {layouts.length > 0 && (
          <select id="meta-layout-use" aria-label="Read the columns as a saved layout" value="" disabled={busy}
            onChange={(e) => {
              const l = layouts.find((x) => x.name === e.currentTarget.value);
              if (l) onColumns(l.columns);
            }}>
            <option value="">Use a saved layout…</option>
            {layouts.map((l) => <option key={l.name} value={l.name}>{l.name}</option>)}
          </select>
        )}
      </div>
      <div class="meta-import-rows">
        <table id="meta-import-rows">
          <thead><tr><th>Row</th><th>File</th><th>Matched by</th><th>Values</th></tr></thead>
          <tbody>
            {preview.rows.slice(0, 300).map((r) => (
              <tr key={r.row} class={r.relPath == null ? 'unmatched' : ''}>
                <td class="number">{r.row}</td>
                <td>{r.relPath ?? 'No file in the table'}</td>
                <td>{r.matchedBy ?? ''}</td>
                <td>{valuesText(r.values)}</td>
              </tr>
            ))}
          </tbody>
        </table>
        {preview.rows.length > 300 && <p class="muted">and {plural(preview.rows.length - 300, 'more row', 'more rows')}</p>}
      </div>
      {preview.filesWithoutRow.length > 0 && (
        <details class="skipped" id="meta-import-without">
          <summary>{plural(preview.filesWithoutRow.length, 'file has', 'files have')} no row in the sheet</summary>
          <ul>{preview.filesWithoutRow.slice(0, 300).map((rel) => <li key={rel}>{rel}</li>)}</ul>
        </details>
      )}
      <div class="run-line">
        <button type="button" class="primary" id="meta-import-pour" disabled={!matched || busy} onClick={onPour}>
          Put the values into the table
        </button>
        <button type="button" class="secondary" id="meta-import-cancel" onClick={onCancel}>Cancel</button>
      </div>
    </div>
  );
}

export function MetadataCsv({ root, rows, table, mapping }) {
  const [preview, setPreview] = useState(null);
  const [imported, setImported] = useState(null);
  const [layouts, setLayouts] = useState(loadLayouts);
  const [exportAs, setExportAs] = useState('zelv');
  const { line, setLine, problem, busy, attempt } = useAttempt();

  const ask = async (path, columns) => {
    const answer = await invoke('meta_import_csv', { path, files: tableFiles(rows, table.edits), columns: columns ?? null });
    setPreview({ ...answer, path, fileName: baseName(path) });
  };
  const choose = () => attempt(async () => {
    const chosen = await shell('open_dialog', {
      title: 'Choose a metadata spreadsheet (CSV)',
      filters: [{ name: 'Spreadsheets', extensions: ['csv', 'txt', 'tsv'] }],
    });
    const path = Array.isArray(chosen) ? chosen[0] : chosen;
    if (path) await ask(path, null);
  });
  const pour = () => {
    const byRel = new Map(rows.map((r) => [r.relPath, r]));
    const list = [];
    // In row order, so that of two rows for one file the later one wins.
    for (const r of preview.rows) {
      const row = r.relPath != null ? byRel.get(r.relPath) : null;
      if (!row) continue;
      for (const f of fieldIds) if (r.values[f] != null) list.push({ row, field: f, value: r.values[f] });
    }
    table.change(list);
    setImported({ fileName: preview.fileName, columns: preview.columns, template: preview.template });
    setExportAs('sheet');
    setLine(`The values of ${preview.fileName} are in the table. Undo takes them out again.`);
    setPreview(null);
  };

  const folder = root ? baseName(root) : null;
  const exportChoice = () => {
    if (exportAs === 'sheet' && imported) return { columns: imported.columns, template: imported.template, name: imported.fileName };
    const layout = layouts.find((l) => `layout:${l.name}` === exportAs);
    if (layout) return { columns: layout.columns, template: null, name: folder ? `${folder} metadata (${layout.name}).csv` : 'metadata.csv' };
    return { columns: mapping?.columns ?? [], template: null, name: folder ? `${folder} metadata.csv` : 'metadata.csv' };
  };
  const exportCsv = () => attempt(async () => {
    const choice = exportChoice();
    const path = await shell('save_dialog', {
      title: 'Export the metadata as CSV',
      defaultPath: choice.name,
      filters: [{ name: 'CSV', extensions: ['csv'] }],
    });
    if (!path) return;
    const contents = await invoke('meta_export_csv', { files: tableFiles(rows, table.edits), columns: choice.columns, template: choice.template });
    await invoke('export_text', { path, contents });
    setLine(`Saved ${baseName(path)}.`);
  });

  return (
    <div class="meta-csv" id="meta-csv">
      <div class="run-line">
        <button type="button" class="secondary" id="meta-import-button" disabled={busy} onClick={choose}>
          Import a spreadsheet…
        </button>
        <label>
          Export in{' '}
          <select id="meta-export-as" value={exportAs} onChange={(e) => setExportAs(e.currentTarget.value)}>
            <option value="zelv">{mapping?.name ?? 'Zelv (every field)'}</option>
            {layouts.map((l) => <option key={l.name} value={`layout:${l.name}`}>{l.name}</option>)}
            {imported && <option value="sheet">The imported sheet ({imported.fileName})</option>}
          </select>
        </label>
        <button type="button" class="secondary" id="meta-export-button" disabled={busy || (!mapping && exportAs === 'zelv')}
          onClick={exportCsv}>
          Export as CSV…
        </button>
      </div>
      {problem && <p class="problem" id="meta-csv-problem">{problem}</p>}
      {line && <p class="notice" id="meta-csv-line">{line}</p>}
      {preview && (
        <Preview preview={preview} layouts={layouts} busy={busy}
          onColumns={(columns) => attempt(() => ask(preview.path, columns))}
          onPour={pour} onCancel={() => setPreview(null)}
          onSaveLayout={(name, columns) => {
            setLayouts(saveLayout(name, columns));
            setLine(`Kept the columns as “${name}”.`);
          }} />
      )}
    </div>
  );
}
