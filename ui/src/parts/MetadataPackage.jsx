// A delivery folder: tagged copies of the picked files (or all) with one preset applied and the
// spreadsheet "Metadata.csv" beside them. A preview shows what each file will carry; the writing
// has progress and Stop; the folder can be taken back afterwards.
import { useState } from 'preact/hooks';
import { channel, chooseFolder, invoke } from '../bridge.js';
import { useAttempt } from './attempt.js';
import { fieldIds, fieldLabel, loadLayouts, metaOf, plural, useMetaJobRunning } from './MetadataModel.js';
import { emptyRights, RightsDialog, usePresets, usesRights } from './MetadataPresets.jsx';
import { ProgressLine, ofTotal } from './ProgressLine.jsx';
import { OpenButton } from './OpenButton.jsx';
import { useKept } from '../store.js';

// `made` (the last delivery folder, which can be taken back) is kept by the screen, so it outlives a
// look at another panel. So are the choices, the rights typed, the preview and a running write's
// progress: the panel is made anew each time it is shown.
export function MetadataPackage({ rows, root, table, pickedRows, mapping, made, setMade }) {
  const { line, setLine, problem, setProblem, busy, attempt } = useAttempt(null, 'metadata.package');
  const presets = usePresets((s) => attempt(() => Promise.reject(s)));
  const [chosen, setChosen] = useKept('metadata.package.preset', null);
  const [rights, setRights] = useKept('metadata.package.rights', emptyRights);
  const [editingRights, setEditingRights] = useState(false);
  const [destination, setDestination] = useKept('metadata.package.destination', null);
  const [layout, setLayout] = useKept('metadata.package.layout', 'zelv');
  const [preview, setPreview] = useKept('metadata.package.preview', null);
  const [running, setRunning] = useKept('metadata.package.running', false);
  const [progress, setProgress] = useKept('metadata.package.progress', null);
  const jobRunning = useMetaJobRunning();
  const preset = presets.find((p) => p.name === chosen) ?? presets[0];
  const layouts = loadLayouts();
  const scope = pickedRows.length ? pickedRows : rows;

  const request = () => ({
    items: scope.map((r) => ({ relPath: r.relPath, meta: metaOf(table.edits, r), ...(r.seen ? { seen: r.seen } : {}) })),
    destination: destination ?? '',
    preset,
    rights,
    columns: layouts.find((l) => l.name === layout)?.columns ?? mapping?.columns ?? [],
    template: null,
  });
  const choose = () => attempt(async () => {
    const folder = await chooseFolder('Choose where the delivery folder goes');
    if (folder) setDestination(folder);
  });
  const showPreview = () => attempt(async () => {
    setPreview(await invoke('meta_package_preview', { request: request() }));
  });
  const make = () => attempt(async () => {
    setRunning(true);
    setProgress(null);
    setMade(null);
    const events = channel((m) => setProgress(m));
    try {
      setMade(await invoke('meta_package', { root, request: request(), onEvent: events }));
      setPreview(null);
    } finally {
      events.close();
      setRunning(false);
    }
  });
  const undo = () => attempt(async () => {
    const undone = await invoke('meta_package_undo', { folder: made.folder });
    setLine(`Delivery folder taken back: ${plural(undone.removed, 'file', 'files')} removed${undone.folderKept ? '; the folder stays because it holds other files' : ''}.`);
    setMade(null);
  });
  // Only what the preset changes is listed, per file.
  const changes = (item) => {
    const row = rows.find((r) => r.relPath === item.relPath);
    const before = row ? metaOf(table.edits, row) : {};
    return fieldIds.filter((f) => (before[f] ?? '') !== (item.meta[f] ?? '')).map((f) => [f, item.meta[f] ?? '']);
  };

  return (
    <div class="meta-package" id="meta-package">
      <p class="muted">
        {pickedRows.length ? `The ${plural(pickedRows.length, 'picked file', 'picked files')}` : `Every file of the table (${plural(rows.length, 'file', 'files')})`}
        {' '}as tagged copies in a new folder, with Metadata.csv listing them.
      </p>
      <div class="run-line">
        <label>
          Preset{' '}
          <select id="meta-package-preset" value={preset?.name ?? ''} onChange={(e) => { setChosen(e.currentTarget.value); setPreview(null); }}>
            {presets.map((p) => <option key={p.name} value={p.name}>{p.name}</option>)}
          </select>
        </label>
        {usesRights(preset) && (
          <button type="button" class="secondary" id="meta-package-rights" onClick={() => setEditingRights(true)}>Rights details…</button>
        )}
        <label>
          Columns{' '}
          <select id="meta-package-columns" value={layout} onChange={(e) => setLayout(e.currentTarget.value)}>
            <option value="zelv">{mapping?.name ?? 'Zelv (every field)'}</option>
            {layouts.map((l) => <option key={l.name} value={l.name}>{l.name}</option>)}
          </select>
        </label>
      </div>
      {editingRights && scope.length > 0 && (
        <RightsDialog meta={metaOf(table.edits, scope[0])} rights={rights} onRights={setRights}
          onDone={() => { setEditingRights(false); setPreview(null); }} onCancel={() => setEditingRights(false)} doneLabel="Use these details"
          returnTo="meta-package-rights" />
      )}
      <div class="chooser">
        <button type="button" class="secondary" id="meta-package-destination" disabled={running} onClick={choose}>
          Choose where it goes…
        </button>
        <span class="chosen" id="meta-package-destination-path">{destination ?? 'No folder chosen'}</span>
      </div>
      <div class="run-line">
        <button type="button" class="secondary" id="meta-package-preview" disabled={!preset || jobRunning || busy} onClick={showPreview}>
          Preview
        </button>
        <button type="button" class="primary" id="meta-package-make" disabled={!preset || !destination || jobRunning || busy} onClick={make}>
          Make the delivery folder
        </button>
      </div>
      {preview && (
        <ul class="meta-plan-items" id="meta-package-preview-list">
          {preview.slice(0, 300).map((item) => {
            const list = changes(item);
            return (
              <li key={item.relPath}>
                <div class="plan-file">{item.relPath}</div>
                {list.length === 0 && <div class="muted">Embedded as the table shows it.</div>}
                {list.map(([f, v]) => <div key={f} class="plan-change"><span class="plan-field">{fieldLabel[f]}</span>: {v || '(none)'}</div>)}
              </li>
            );
          })}
        </ul>
      )}
      <ProgressLine id="meta-package-progress" running={running}
        doing={progress?.name ? ofTotal(`Writing ${progress.name}`, progress.done + 1, progress.total) : 'Making the delivery folder…'}
        done={progress?.done} total={progress?.total} onStop={() => invoke('meta_cancel').catch((sentence) => setProblem(String(sentence)))} stopId="meta-package-stop"
        problem={problem} problemId="meta-package-problem" />
      {line && <p class="notice" id="meta-package-line">{line}</p>}
      {made && (
        <div class="meta-outcome" id="meta-package-made">
          <p>{plural(made.written, 'tagged file', 'tagged files')} and Metadata.csv in {made.folder}</p>
          {made.skipped.length > 0 && (
            <div class="skipped">
              <strong>{plural(made.skipped.length, 'file', 'files')} skipped</strong>
              <ul>{made.skipped.map(([rel, why], i) => <li key={i}>{rel}: {why}</li>)}</ul>
            </div>
          )}
          <div class="buttons">
            <OpenButton id="meta-package-show" path={made.folder}>Show the folder</OpenButton>
            <button type="button" class="secondary" id="meta-package-undo" disabled={busy} onClick={undo}>Take the folder back</button>
          </div>
        </div>
      )}
    </div>
  );
}
